#pragma once
// What the login dialogs' tests share: a test desktop, the fake manager with its registry hives in a
// temporary folder, the user's configuration folder there too (the start-up entry), an in-memory keyring,
// and a login host that records every attempt and fails the ones the test scripts.

#include <deque>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "manager/core/Settings.h"
#include "manager/core/testing/FakeManager.h"
#include "manager/ui/LoginDialog.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/testing/MemorySecretStore.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace HVXUiTests {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kLoginPatience = 20s;

// The manager's login as the dialogs see it: each attempt is recorded; a scripted failure is thrown by
// the next attempt, else the fake manager is logged in.
class ScriptedLoginHost final : public HVXUi::ILoginHost {
 public:
  struct Attempt {
    std::wstring memberId;
    std::wstring organization;
    std::wstring password;
    bool force = false;
    friend bool operator==(const Attempt&, const Attempt&) = default;
  };

  explicit ScriptedLoginHost(HVXUiTesting::FakeManager& manager) : m_manager(manager) {}

  // The next attempt throws what `raise` throws.
  void FailNext(std::function<void()> raise) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.push_back(std::move(raise));
  }
  std::vector<Attempt> Attempts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_attempts;
  }

  void Login(const std::wstring& memberId, const std::wstring& organization, const std::wstring& password,
             bool force) override {
    std::function<void()> failure;
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_attempts.push_back({memberId, organization, password, force});
      if (!m_failures.empty()) {
        failure = std::move(m_failures.front());
        m_failures.pop_front();
      }
    }
    if (failure) {
      failure();
    }
    m_manager.SetLoginState(HVXUiTesting::FakeManager::LoginState::LoggedIn);
  }
  bool AbortLogin(bool silent) override { return m_manager.AbortLogin(silent); }
  void RequestLogin(bool flag) override { m_manager.RequestLogin(flag); }
  void ReleaseLoginWaiters() override { m_manager.ReleaseLoginWaiters(); }

 private:
  HVXUiTesting::FakeManager& m_manager;
  mutable std::mutex m_lock;
  std::deque<std::function<void()>> m_failures;  // guarded by m_lock
  std::vector<Attempt> m_attempts;               // guarded by m_lock
};

// Whether any file under `folder` holds `secret`, as UTF-8 or as UTF-16LE.
inline bool AnyFileHolds(const std::filesystem::path& folder, const std::wstring& secret) {
  const std::string utf8 = Common::ToUtf8(secret);
  std::string utf16;
  for (const wchar_t c : secret) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    std::ifstream file(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.find(utf8) != std::string::npos || bytes.find(utf16) != std::string::npos) {
      ADD_FAILURE() << entry.path() << " holds the password";
      return true;
    }
  }
  return false;
}

class LoginFixture : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  static constexpr const wchar_t* kServiceAddress = L"https://quorlane.test/";

  LoginFixture() : m_config("XDG_CONFIG_HOME", (folder.path() / "config").string()) {}

  HVXUi::LoginStores Stores() {
    return {manager.Registry(), secrets, settings, kServiceAddress, [this](const std::wstring& address) {
              std::lock_guard<std::mutex> lock(m_openedLock);
              m_opened.push_back(address);
            }};
  }
  std::vector<std::wstring> Opened() const {
    std::lock_guard<std::mutex> lock(m_openedLock);
    return m_opened;
  }
  Common::SecretName LoginSecret(const std::wstring& member, const std::wstring& organization) const {
    return {L"login", kServiceAddress, organization, member};
  }
  // What a previous OK left in the settings store and the keyring.
  void Remembered(const std::wstring& member, const std::wstring& organization, DWORD remember,
                  const std::wstring& password) {
    manager.Registry()->WriteUserString(L"UserData1", member);
    manager.Registry()->WriteUserString(L"UserData2", organization);
    manager.Registry()->WriteUserDword(L"UserData3", remember);
    if (!password.empty()) {
      secrets->Store(LoginSecret(member, organization), password);
    }
  }

  // Runs `dialog` modal on the test's user-interface thread; returns once it shows.
  std::future<int> ShowModal(const std::shared_ptr<UiKit::Dialog>& dialog,
                             std::function<int(UiKit::Dialog&)> run = nullptr) {
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> future = result->get_future();
    ui.Run([dialog, result, run] { result->set_value(run ? run(*dialog) : dialog->DoModal()); });
    EXPECT_TRUE(TestSupport::Eventually([&] { return dialog->ReadSnapshot()->visible; }, kLoginPatience));
    return future;
  }
  int Answer(std::future<int>& answer) {
    EXPECT_EQ(answer.wait_for(kLoginPatience), std::future_status::ready);
    return answer.valid() ? answer.get() : -1;
  }
  std::shared_ptr<const UiKit::WindowSnapshot> Control(const UiKit::Window& dialog, int id) {
    return user.ReadControl(desktop, dialog.GetId(), id);
  }
  // The texts of the message boxes asked so far.
  std::vector<std::wstring> BoxTexts() const {
    std::vector<std::wstring> texts;
    for (const auto& box : user.Boxes()) {
      texts.push_back(box->GetText());
    }
    return texts;
  }
  // Waits until the desktop shows a top-level window with template `templateId`.
  std::shared_ptr<UiKit::Dialog> WaitForDialog(int templateId) {
    std::shared_ptr<UiKit::Dialog> found = TestDesktop::WaitForDialog(templateId, kLoginPatience);
    EXPECT_NE(found, nullptr) << "no dialog " << templateId;
    return found;
  }
  std::vector<std::wstring> CallNames() const {
    std::vector<std::wstring> names;
    for (const auto& call : manager.Calls()) {
      names.push_back(call.name + L"(" + std::to_wstring(call.number) + L")");
    }
    return names;
  }

  TestSupport::TempFolder folder;

 private:
  // Set before the fake manager starts its threads, which read the environment.
  TestSupport::ScopedEnv m_config;

 protected:
  HVXUiTesting::FakeManager manager{folder.path()};
  ScriptedLoginHost host{manager};
  std::shared_ptr<UiKitTesting::MemorySecretStore> secrets = std::make_shared<UiKitTesting::MemorySecretStore>();
  std::shared_ptr<Settings> settings = std::make_shared<Settings>(manager.Registry(), Settings::Edition::Desktop);
  UiKitTesting::TaskThread ui;

 private:
  mutable std::mutex m_openedLock;
  std::vector<std::wstring> m_opened;  // guarded by m_openedLock
};

}  // namespace HVXUiTests
