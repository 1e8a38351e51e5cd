#pragma once
// What the main form's tests share: a test desktop on a virtual clock with a 1920 by 1040 work area, the
// fake manager, a login host over it, and recording doubles of the parts the form drives (login dialog,
// tray icon, status list rows, Synchronized Folders and log windows).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/MainForm.h"
#include "manager/ui/MainThread.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"
#include "ui/kit/Desktop.h"
#include "ui/kit/Dialog.h"
#include "ui/kit/MessageBox.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"
#include "webapi/transport/ClientExceptions.h"

namespace HVXUiTests {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kWait = 20s;

// Counts what the form asks of it, from any thread.
class Counter {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_counts.push_back(what);
  }
  std::size_t Count(const std::string& what) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<std::size_t>(std::count(m_counts.begin(), m_counts.end(), what));
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_counts;  // guarded by m_lock
};

// The login host the dialog reports to: a login succeeds (the fake manager is then logged in) unless the
// test made it fail; every login is recorded.
class TestLoginHost final : public HVXUi::ILoginHost {
 public:
  struct Attempt {
    std::wstring memberId;
    std::wstring organization;
    std::wstring password;
    bool force = false;
    friend bool operator==(const Attempt&, const Attempt&) = default;
  };

  explicit TestLoginHost(HVXUiTesting::FakeManager& manager) : m_manager(manager) {}

  void FailLogins() { m_fail = true; }
  // Logins fail as the service fails a wrong password (until told otherwise).
  void RefuseLogins(bool refuse = true) { m_refuse = refuse; }
  std::vector<Attempt> Attempts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_attempts;
  }

  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool force) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_attempts.push_back({memberId, organization, password, force});
    }
    if (m_refuse) {
      throw HVXClient::ExLoginFailed(L"wrong password", Common::ToUtf8(memberId), Common::ToUtf8(organization));
    }
    if (m_fail) {
      throw std::runtime_error("the service cannot be reached");
    }
    m_manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
  }
  bool AbortLogin(bool silent) override { return m_manager.AbortLogin(silent); }
  void RequestLogin(bool flag) override { m_manager.RequestLogin(flag); }
  void ReleaseLoginWaiters() override { m_manager.ReleaseLoginWaiters(); }

 private:
  HVXUiTesting::FakeManager& m_manager;
  std::atomic<bool> m_fail{false};
  std::atomic<bool> m_refuse{false};
  mutable std::mutex m_lock;
  std::vector<Attempt> m_attempts;  // guarded by m_lock
};

// The login dialog: remembers what the test says; run modal it asks a message box titled "Login", which
// the scripted user answers (or the test holds open).
class FakeLoginDialog final : public HVXUi::ILoginDialog {
 public:
  struct Remembered {
    bool remember = false;
    std::wstring memberId;
    std::wstring organization;
    std::wstring password;
  };

  FakeLoginDialog(UiKit::Desktop& desktop, Remembered remembered, Counter& counter)
      : m_desktop(desktop), m_remembered(std::move(remembered)), m_counter(counter) {}

  bool IsRememberPassword() const override { return m_remembered.remember; }
  std::wstring GetMemberId() const override { return m_remembered.memberId; }
  std::wstring GetOrganization() const override { return m_remembered.organization; }
  std::wstring GetPassword() const override { return m_remembered.password; }
  int DoModal() override {
    m_counter.Add("DoModal");
    return UiKit::MessageBox(m_desktop, UiKit::kNoWindowId, L"Member ID, organization and password", L"Login",
                             UiKit::kBoxOkCancel);
  }
  void ShowModeless() override {
    m_counter.Add("ShowModeless");
    m_hasWindow = true;
  }
  bool HasWindow() const override { return m_hasWindow; }
  void ForgetRememberedPassword() override { m_counter.Add("ForgetPassword"); }

 private:
  UiKit::Desktop& m_desktop;
  const Remembered m_remembered;
  Counter& m_counter;
  bool m_hasWindow = false;
};

class FakeTray final : public HVXUi::ITrayIcon {
 public:
  FakeTray(Counter& counter, HVXUi::CHVXMainForm& form) : m_counter(counter), m_form(form) {}
  ~FakeTray() override { m_counter.Add("TrayGone"); }
  void UpdateTrayState(const HVXUi::TransferActivity&) override { m_counter.Add("UpdateTrayState"); }
  void ShowLoggedInState() override { m_counter.Add("TrayLoggedIn"); }
  void ShowLoggedOffState() override { m_counter.Add("TrayLoggedOff"); }
  // Records the menu published anew with the modal step as it is then.
  void MenuChanged() override { m_counter.Add(m_form.IsInModalStep() ? "MenuInModalStep" : "MenuOutOfModalStep"); }

 private:
  Counter& m_counter;
  HVXUi::CHVXMainForm& m_form;
};

class FakeStatusList final : public HVXUi::ITransferStatusList {
 public:
  FakeStatusList(Counter& counter, std::vector<int> operations, std::vector<int>& counted)
      : m_counter(counter), m_operations(std::move(operations)), m_counted(counted) {}
  void CountStatusEvent(const CHVXReqLogEvent::Event& event) override { m_counted.push_back(event.m_code); }
  HVXUi::TransferActivity Refresh() override {
    m_counter.Add("RefreshList");
    return {};
  }
  std::optional<int> GetRowOperationId(std::size_t row) const override {
    return row < m_operations.size() ? std::optional<int>(m_operations[row]) : std::nullopt;
  }

 private:
  Counter& m_counter;
  const std::vector<int> m_operations;
  std::vector<int>& m_counted;  // the form's thread only
};

// A top-level window that records the refreshes it gets (message 32778 and its wParam).
class RefreshRecorder final : public UiKit::Dialog {
 public:
  RefreshRecorder() : UiKit::Dialog(L"SyncList") {}
  std::vector<std::uintptr_t> Refreshes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_refreshes;
  }
  std::size_t Count(std::uintptr_t wParam) const {
    const std::vector<std::uintptr_t> refreshes = Refreshes();
    return static_cast<std::size_t>(std::count(refreshes.begin(), refreshes.end(), wParam));
  }

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    if (message.message == HVXUi::CHVXMainForm::kRefreshMessage) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_refreshes.push_back(message.wParam);
      return 0;
    }
    return UiKit::Dialog::WindowProc(message);
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::uintptr_t> m_refreshes;  // guarded by m_lock
};

// A log event as the fake manager's listener saw it.
struct LoggedEvent {
  std::wstring issuer;
  std::wstring text;
};

class MainFormTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  MainFormTest() {
    desktop.SetWorkArea(UiKit::PixelRect{0, 0, 1920, 1040});
    manager.AddLogListener([this](const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
      std::lock_guard<std::mutex> lock(m_logLock);
      m_logged.push_back({issuer.GetName(), event.m_text});
    });
  }
  ~MainFormTest() override { thread.reset(); }

  // The parts, recording into the fixture.
  HVXUi::MainFormParts Parts() {
    HVXUi::MainFormParts parts;
    parts.makeLoginDialog = [this](HVXUi::ILoginHost&) {
      counter.Add("MakeLoginDialog");
      return std::make_shared<FakeLoginDialog>(desktop, remembered, counter);
    };
    if (withTray) {
      // The tray icon's menu gives the form its "Open Folders" and "Recently changed" entries.
      parts.makeTrayIcon = [this](HVXUi::CHVXMainForm& form) {
        counter.Add("MakeTray");
        form.SetFolderCommands(folderCommands);
        form.SetRecentCommands(recentCommands);
        return std::make_unique<FakeTray>(counter, form);
      };
    }
    parts.makeStatusList = [this](HVXUi::CHVXMainForm&) {
      return std::make_unique<FakeStatusList>(counter, rowOperations, counted);
    };
    parts.makeSyncListWindow = [this] {
      auto window = desktop.Create<RefreshRecorder>(nullptr, 0);
      std::lock_guard<std::mutex> lock(m_logLock);
      syncLists.push_back(window);
      return window;
    };
    parts.openPath = [this](const std::wstring& path) {
      if (openGate.valid()) {
        openGate.wait();  // holds the form's thread, so that what is posted meanwhile waits in its queue
      }
      std::lock_guard<std::mutex> lock(m_logLock);
      opened.push_back(path);
    };
    parts.stopManager = [this] { counter.Add("StopManager"); };
    parts.runSettings = [this](HVXUi::CHVXMainForm&) { counter.Add("RunSettings"); };
    parts.readLogPaths = [this] { return logPaths; };
    parts.checkSyncIntervalChanged = [this] {
      counter.Add("CheckSyncInterval");
      return intervalAnswer;
    };
    parts.checkUpgradeAtStart = checkUpgradeAtStart;
    return parts;
  }

  // Starts the user-interface thread and waits for its form to finish its start.
  void StartThread(bool waitForStart = true) {
    HVXUi::CHVXMainThread::Options options;
    options.parts = Parts();
    options.publishedTitle = publishedTitle;
    thread = HVXUi::CHVXMainThread::Start(desktop, manager, host, std::move(options));
    ASSERT_TRUE(TestSupport::Eventually([&] { return thread->GetForm() != nullptr; }));
    form = thread->GetForm();
    if (waitForStart) {
      Settle();
    }
  }
  void Settle() { ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait)); }
  std::vector<LoggedEvent> Logged() const {
    std::lock_guard<std::mutex> lock(m_logLock);
    return m_logged;
  }
  std::vector<LoggedEvent> LoggedBy(const std::wstring& issuer) const {
    std::vector<LoggedEvent> found;
    for (const LoggedEvent& event : Logged()) {
      if (event.issuer == issuer) {
        found.push_back(event);
      }
    }
    return found;
  }
  void LogIn() {
    auto member = std::make_shared<HVXClient::Records::MemberInformation>();
    member->shortname = L"bob";
    member->orgShortname = L"acme";
    manager.SetMember(member);
    manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
  }

  TestSupport::TempFolder folder;
  HVXUiTesting::FakeManager manager{folder.path(), 5s};
  TestLoginHost host{manager};
  Counter counter;
  FakeLoginDialog::Remembered remembered;
  std::vector<int> rowOperations;
  bool withTray = true;
  std::function<void(HVXUi::CHVXMainForm&)> checkUpgradeAtStart;             // none by default
  HVXUi::LogPaths logPaths{L"/var/log/requests.log", L"/var/log/detector"};  // as the settings hold them
  int intervalAnswer = 0;             // CheckSyncIntervalChanged: 0 unchanged, 1 log in again, 2 not now
  std::wstring publishedTitle;        // "": the form is not published
  std::shared_future<void> openGate;  // opening a path waits for it while set
  std::map<int, std::wstring> folderCommands;
  std::map<int, std::wstring> recentCommands;
  std::vector<int> counted;  // the status list's events: the form's thread, read once it is idle
  mutable std::mutex m_logLock;
  std::vector<LoggedEvent> m_logged;                        // guarded by m_logLock
  std::vector<std::shared_ptr<RefreshRecorder>> syncLists;  // guarded by m_logLock
  std::vector<std::wstring> opened;                         // guarded by m_logLock
  std::shared_ptr<HVXUi::CHVXMainThread> thread;
  std::shared_ptr<HVXUi::CHVXMainForm> form;
};

}  // namespace HVXUiTests
