// The desktop edition's manager against the web stand-in over HTTPS, with the scripted user interface:
// the login and logoff states, the time limits of the login, the sync objects' creation values, the
// logoff's questions, the call wrappers, and where the password never goes.
#include "manager/core/HVXManagerForHVXE.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/MessageFraming.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/tests/TestSupport.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/Settings.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/NoticeReader.h"
#include "manager/core/tests/StandInManager.h"
#include "platform/Clock.h"
#include "sync/simplesync/FileState.h"
#include "sync/simplesync/UploadListFile.h"
#include "testing/WebStandIn.h"
#include "testing/support/Eventually.h"
#include "testing/support/ShiftedClock.h"
#include "testing/support/UserFolders.h"
#include "webapi/transport/ClientExceptions.h"

namespace {

using namespace std::chrono_literals;
using Api = HVXClient::API<wchar_t>;
using HVXUiTesting::ScriptedUserInterface;
using TestSupport::OffsetClock;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kPatience = 20s;
// Texts no log may hold. Distinct, so a hit names the login it came from.
constexpr const char* kPassword = "Pw-Zq7!corr3ct-\xc3\xa4";
constexpr const char* kWrongPassword = "Pw-Xk9!wr0ng-\xc3\xb6";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An upload that runs until the cache stops.
class StandingUpload final : public SimpleSync::Action {
 public:
  explicit StandingUpload(SimpleSync::SimpleSync& engine) : Action(engine, engine.GetQueue()) {}
  void Abort() override {}
};

// Cache work that does nothing but the uploads of the upload list: they stand until the cache stops. Once
// the cache has taken them as running, `uploadsListed` is set.
class StandingCacheActions final : public SimpleSync::CacheActions {
 public:
  explicit StandingCacheActions(std::shared_ptr<std::atomic<bool>> uploadsListed)
      : m_uploadsListed(std::move(uploadsListed)) {}

  void StartCheck(SimpleSync::SimpleSync&, const std::shared_ptr<SimpleSync::FileState>&, bool) override {}
  void StartListing(SimpleSync::SimpleSync&, const SimpleSync::FileKey&, bool) override {}
  void EnsurePlaceholder(SimpleSync::SimpleSync&, const SimpleSync::FileKey&) override {}
  void EnsureFolder(SimpleSync::SimpleSync&, const SimpleSync::FileKey&) override {}
  void StartListedUpload(SimpleSync::SimpleSync& engine, const std::shared_ptr<SimpleSync::FileState>& state) override {
    state->upload = std::make_shared<StandingUpload>(engine);
    // Timers run after the worker's next look at its uploads.
    m_signal = engine.AddTimer([flag = m_uploadsListed] { *flag = true; }, 0);
  }
  void HandleChanges(SimpleSync::SimpleSync&, const std::vector<Common::DirectoryChanges::Notification>&) override {}

 private:
  const std::shared_ptr<std::atomic<bool>> m_uploadsListed;
  SimpleSync::TimerTable::Timer m_signal;
};

// An observed operation that only exists: while the main event handler knows it, a transfer runs.
class StandingOperation final : public Common::Operation {
 public:
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 4711; }
  Common::Progress GetProgress() const override { return {}; }
  std::wstring GetDescription() const override { return L"standing"; }
};

class DesktopManagerTest : public ::testing::Test {
 protected:
  DesktopManagerTest() {
    Testing::OrganizationSeed acme;
    acme.orgId = "org-1";
    acme.shortname = "acme";
    acme.title = "Acme";
    acme.maxSyncFolders = 7;
    m_service.Model().AddOrganization(acme);
    Testing::MemberSeed alice;
    alice.memberId = "alice";
    alice.orgShortname = "acme";
    alice.password = kPassword;
    alice.sessionLimit = 5;
    m_service.Model().AddMember(alice);

    ManagerTesting::UseStandIn(m_service);
    ManagerTesting::StoreTestSettings(RequestLogPath().wstring());
  }

  ~DesktopManagerTest() override {
    if (m_manager) {
      m_manager->Stop();
    }
    m_manager.reset();
    CHVXManager::Release();
    m_notices.Close();
    ManagerTesting::StoreTestSettings();
    ClientRequestLog::Process().Reopen(L"");
  }

  // The process's manager with the desktop edition, as the start-up builds it.
  CHVXManagerForHVXE& Manager() {
    CHVXManagerForHVXE::Parts parts;
    parts.clientSettings = ManagerTesting::TrustingStandIn(m_service);
    parts.createSync = [this](HVXSync::ISync::NotifyHandler* handler, HVXSync::IServiceCalls* calls,
                              std::shared_ptr<Common::Observer> observer, const std::wstring& folder,
                              const HVXSync::SyncSettings& settings) {
      {
        std::lock_guard<std::mutex> lock(m_createdLock);
        m_syncSettings.push_back(settings);
        m_syncFolders.push_back(folder);
      }
      if (m_onCreateSync) {
        m_onCreateSync(calls);
      }
      return HVXSync::CreateSync(handler, calls, std::move(observer), folder, settings);
    };
    parts.cacheActions = [listed = m_uploadsListed] { return std::make_unique<StandingCacheActions>(listed); };
    m_manager =
        CHVXManager::Create(CHVXManager::Editions{[this, parts]() -> std::shared_ptr<IHVXManager> {
                                                    return std::make_shared<CHVXManagerForHVXE>(m_ui, m_timing, parts);
                                                  },
                                                  {}},
                            m_ui);
    m_manager->AddNotificationClient(m_notices.Server());
    return dynamic_cast<CHVXManagerForHVXE&>(*m_manager->GetEdition());
  }

  // Logs alice in through the login dialog, as a pipe client's request does, and waits for the end of
  // the login (its notice).
  void LogIn() {
    const std::size_t before = m_notices.Count("login");
    m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});
    ASSERT_TRUE(m_manager->Login());
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_notices.Count("login") > before; }));
  }
  // A new login asked for while logged in or logged off, answered by the dialog.
  void LogInAgain(CHVXManagerForHVXE& manager) {
    const std::size_t before = m_notices.Count("login");
    manager.RequestLogin(false);
    m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});
    ASSERT_TRUE(manager.IsLogged());
    ASSERT_TRUE(TestSupport::Eventually([&] { return m_notices.Count("login") > before; }));
  }

  std::filesystem::path DataFolder() const { return m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1"; }
  std::filesystem::path RequestLogPath() const { return m_home.path() / "requests.log"; }

  std::vector<std::string> MethodsCalled() {
    std::vector<std::string> methods;
    for (const auto& request : m_service.Requests().All()) {
      methods.push_back(request.method);
    }
    return methods;
  }

  std::vector<std::string> States() { return m_ui->GetForm()->States(); }

  std::vector<HVXSync::SyncSettings> CreatedSyncSettings() {
    std::lock_guard<std::mutex> lock(m_createdLock);
    return m_syncSettings;
  }

  IpcTest::ScopedPipeRoot m_pipes;
  TestSupport::ScopedUserFolders m_home;
  ScopedQuillonEditionForTest m_edition{false};
  Testing::WebStandIn m_service;
  std::shared_ptr<ScriptedUserInterface> m_ui = std::make_shared<ScriptedUserInterface>();
  CHVXManagerForHVXE::Timing m_timing;
  ManagerTesting::NoticeReader m_notices{L"\\\\.\\pipe\\desktop-notices"};
  std::shared_ptr<CHVXManager> m_manager;

  const std::shared_ptr<std::atomic<bool>> m_uploadsListed = std::make_shared<std::atomic<bool>>(false);
  // Runs where the sync set is created, on the login's thread, before the set loads its mirrors.
  std::function<void(HVXSync::IServiceCalls*)> m_onCreateSync;
  std::mutex m_createdLock;
  std::vector<HVXSync::SyncSettings> m_syncSettings;
  std::vector<std::wstring> m_syncFolders;
};

TEST_F(DesktopManagerTest, ALoginCreatesTheClientTheMemberAndTheEnginesThenTellsTheClients) {
  CHVXManagerForHVXE& manager = Manager();
  EXPECT_FALSE(manager.IsLoggedNoWait());
  LogIn();

  EXPECT_TRUE(manager.IsLoggedNoWait());
  EXPECT_TRUE(manager.IsLogged());
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  manager.GetMemberInfo(member);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->orgId, L"org-1");
  EXPECT_EQ(States(), std::vector<std::string>{"in"});
  EXPECT_EQ(MethodsCalled(), (std::vector<std::string>{"login", "getmember", "getorganization", "getfeatures"}));
  ASSERT_TRUE(m_notices.WaitForCount(1));
  EXPECT_EQ(m_notices.Notices(), std::vector<std::string>{"login"});
  EXPECT_FALSE(manager.IsCurrentOrganizationReadOnly());

  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  manager.GetMirrors(mirrors);
  EXPECT_TRUE(mirrors.empty());
  ASSERT_EQ(m_syncFolders.size(), 1u);
  EXPECT_EQ(m_syncFolders[0], DataFolder().wstring());

  // The steps reach the log through the display.
  m_manager->Stop();
  m_manager.reset();
  CHVXManager::Release();
  const std::string log = ReadFile(DataFolder() / "sync.log");
  for (unsigned step : {1307u, 1308u, 1309u, 1310u, 1311u}) {
    EXPECT_NE(log.find(Common::ToUtf8(LoadAppString(step))), std::string::npos) << step;
  }
}

TEST_F(DesktopManagerTest, TheLoginAndLogoffStates) {
  CHVXManagerForHVXE& manager = Manager();
  const std::uint64_t logoffAt = Platform::GetTickCount64();
  {
    // Stopped while nothing goes to the service.
    Platform::ManualClock stopped(logoffAt, Platform::CurrentClock().SystemTimeTicks());
    Platform::ScopedClockOverrideForTest useClock(stopped);
    // Logged off without a login: still the logged-off state and its notice, no call to the service.
    EXPECT_TRUE(manager.Logoff(true));
    EXPECT_EQ(m_service.Requests().Count("logoff"), 0u);
    ASSERT_TRUE(m_notices.WaitForCount(1));
    EXPECT_TRUE(States().empty());
    // Refused for 2000 ms after a logoff.
    stopped.Advance(2000);
    EXPECT_FALSE(m_manager->Login());
    EXPECT_EQ(m_ui->CountCalls("login"), 0u);
  }
  // Then the dialog again.
  OffsetClock later(static_cast<std::int64_t>(logoffAt + 2001) - static_cast<std::int64_t>(Platform::GetTickCount64()));
  Platform::ScopedClockOverrideForTest useClock(later);
  LogIn();
  EXPECT_EQ(States(), std::vector<std::string>{"in"});

  // A new login asked for while logged in: the client goes, the state stays, waiters wait.
  manager.RequestLogin(true);
  EXPECT_FALSE(manager.HasApiClient());
  EXPECT_FALSE(manager.IsLoggedNoWait());
  EXPECT_TRUE(TestSupport::Eventually([&] {
    for (const auto& message : m_ui->ThreadMessages()) {
      if (message == HVXUi::ThreadMessage{HVXUi::kShowLogin, 1, 0}) {
        return true;
      }
    }
    return false;
  }));
  std::future<bool> waiter = std::async(std::launch::async, [&] { return manager.IsLogged(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  const std::size_t loginNotices = m_notices.Count("login");
  m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});
  EXPECT_TRUE(waiter.get());
  ASSERT_TRUE(TestSupport::Eventually([&] { return m_notices.Count("login") > loginNotices; }));
  EXPECT_EQ(States(), std::vector<std::string>{"in"}) << "the logged-in display is shown once";
  EXPECT_EQ(CreatedSyncSettings().size(), 2u);

  // A logoff: the service hears of it, the display switches, a notice goes out.
  const std::size_t noticesBefore = m_notices.Notices().size();
  EXPECT_TRUE(manager.Logoff(true));
  EXPECT_FALSE(manager.IsLoggedNoWait());
  EXPECT_FALSE(manager.IsLogged());
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  manager.GetMemberInfo(member);
  EXPECT_EQ(member, nullptr);
  EXPECT_EQ(m_service.Requests().Count("logoff"), 1u);
  EXPECT_EQ(States(), (std::vector<std::string>{"in", "off"}));
  ASSERT_TRUE(m_notices.WaitForCount(noticesBefore + 1));
  EXPECT_EQ(m_notices.Notices().back(), "logoff");
}

// The login dialog calls Login on its own thread; a failure leaves the login in progress until the
// dialog gives up.
TEST_F(DesktopManagerTest, AFailedLoginDropsItsClientAndKeepsTheLoginInProgressUntilAborted) {
  CHVXManagerForHVXE& manager = Manager();
  EXPECT_THROW(manager.Login(L"alice", L"acme", Common::FromUtf8(kWrongPassword), false), HVXClient::ExLoginFailed);
  EXPECT_FALSE(manager.HasApiClient());
  EXPECT_EQ(m_service.Requests().Count("logoff"), 0u) << "the service never accepted the credentials";

  std::future<bool> waiter = std::async(std::launch::async, [&] { return manager.IsLogged(); });
  EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(manager.AbortLogin(false));
  EXPECT_FALSE(waiter.get());
  EXPECT_TRUE(States().empty());
}

// A call of the login that passes its time limit aborts the login; "logoff" follows only once the service
// had accepted the credentials.
TEST_F(DesktopManagerTest, ALoginCallBeyondItsLimitAbortsTheLoginAndLogsOffOnceTheServiceAcceptedIt) {
  // Far below the stall, and long enough for the call to reach the service on a loaded machine.
  m_timing.login = 2000ms;
  m_timing.getMember = 2000ms;
  CHVXManagerForHVXE& manager = Manager();
  const std::pair<const char*, std::vector<std::string>> cases[] = {{"login", {"login"}},
                                                                    {"getmember", {"login", "getmember", "logoff"}}};
  for (const auto& [stalled, calls] : cases) {
    SCOPED_TRACE(stalled);
    m_service.Requests().Clear();
    m_service.Faults().Add(stalled, Testing::Fault::Delayed(Testing::Fault::Kind::Stall, 60s));
    EXPECT_THROW(manager.Login(L"alice", L"acme", Common::FromUtf8(kPassword), false), Common::ExAbort);
    EXPECT_FALSE(manager.HasApiClient());
    EXPECT_EQ(MethodsCalled(), calls);
    EXPECT_TRUE(CreatedSyncSettings().empty());
    EXPECT_TRUE(manager.AbortLogin(true));
  }
}

TEST_F(DesktopManagerTest, ALogoffOnADeadNetworkReturnsWithinItsBound) {
  m_timing.logoffCall = 500ms;
  CHVXManagerForHVXE& manager = Manager();
  LogIn();
  m_service.Faults().Add("logoff", Testing::Fault::Delayed(Testing::Fault::Kind::Stall, 120s));
  const auto start = SteadyClock::now();
  EXPECT_TRUE(manager.Logoff(true));
  // Far below the stall: the logoff does not wait for the service.
  EXPECT_LT(SteadyClock::now() - start, 60s);
  EXPECT_FALSE(manager.IsLoggedNoWait());
  EXPECT_EQ(m_service.Requests().Count("logoff"), 1u);
}

TEST_F(DesktopManagerTest, TheFirstSynchronizationWaitsOnlyAfterTheFirstLoginOfTheRun) {
  struct Case {
    int intervalMinutes;
    int syncInterval;
    int firstDelay;
  };
  const Case cases[] = {{1, 60000, 60000}, {2, 120000, 60000}, {3, 180000, 180000}, {10, 600000, 180000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intervalMinutes);
    Settings settings;
    settings.Load();
    settings.SetValue(Settings::Numeric::SyncInternal, c.intervalMinutes);
    settings.Save();
    Manager();
    LogIn();
    ASSERT_TRUE(m_manager->AbortLogin(true));
    OffsetClock later(10000);
    Platform::ScopedClockOverrideForTest useClock(later);
    LogIn();
    const std::vector<HVXSync::SyncSettings> created = CreatedSyncSettings();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0].syncInterval, c.syncInterval);
    EXPECT_EQ(created[0].firstSyncDelay, c.firstDelay);
    EXPECT_EQ(created[1].syncInterval, c.syncInterval);
    EXPECT_EQ(created[1].firstSyncDelay, 0) << "a later login of the run synchronizes at once";
    m_manager->Stop();
    m_manager.reset();
    CHVXManager::Release();
    std::lock_guard<std::mutex> lock(m_createdLock);
    m_syncSettings.clear();
  }
}

// The user value "FirstSyncDelay" replaces the wait of the run's first login, whatever the interval; 0: none.
TEST_F(DesktopManagerTest, TheUserValueFirstSyncDelayReplacesTheWait) {
  struct Case {
    int intervalMinutes;
    DWORD configured;
  };
  const Case cases[] = {{1, 0}, {10, 0}, {3, 2500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.intervalMinutes << " minutes, FirstSyncDelay " << c.configured);
    Settings settings;
    settings.Load();
    settings.SetValue(Settings::Numeric::SyncInternal, c.intervalMinutes);
    settings.Save();
    CRegistryAccessor::instance()->WriteUserDword(L"FirstSyncDelay", c.configured);
    Manager();
    LogIn();
    const std::vector<HVXSync::SyncSettings> created = CreatedSyncSettings();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].syncInterval, c.intervalMinutes * 60000);
    EXPECT_EQ(created[0].firstSyncDelay, static_cast<int>(c.configured));
    m_manager->Stop();
    m_manager.reset();
    CHVXManager::Release();
    std::lock_guard<std::mutex> lock(m_createdLock);
    m_syncSettings.clear();
  }
  CRegistryAccessor::instance()->TryDeleteUserValue(L"FirstSyncDelay");
}

TEST_F(DesktopManagerTest, OnlyAnExistingFolderBecomesTheChangeLogFolder) {
  const std::filesystem::path existing = m_home.path() / "changes";
  std::filesystem::create_directory(existing);
  std::ofstream(m_home.path() / "a-file") << "x";
  struct Case {
    std::wstring setting;
    std::wstring changeLogFolder;
  };
  const Case cases[] = {{L"", L""},
                        {(m_home.path() / "missing").wstring(), L""},
                        {(m_home.path() / "a-file").wstring(), L""},
                        {existing.wstring(), existing.wstring()}};
  CHVXManagerForHVXE& manager = Manager();
  for (const Case& c : cases) {
    SCOPED_TRACE(Common::ToUtf8(c.setting));
    Settings settings;
    settings.Load();
    settings.SetDetectorLogPath(c.setting);
    settings.Save();
    LogInAgain(manager);
    EXPECT_EQ(CreatedSyncSettings().back().changeLogFolder, c.changeLogFolder);
  }
}

TEST_F(DesktopManagerTest, ALogoffEmptiesTheUsersOwnTemporaryFolder) {
  CHVXManagerForHVXE& manager = Manager();
  LogIn();
  const std::filesystem::path copy(Common::ToUtf8(MakeTempFilePath(L"fs-1", L"/docs", L"report.txt")));
  std::ofstream(copy) << "a temporary copy";
  // The user's private folder, not a name in /tmp that another user could have made first.
  const std::filesystem::path temp(Common::ToUtf8(GetTempFolder()));
  EXPECT_EQ(temp, m_home.path() / ("hvx-" + std::to_string(::geteuid())) / "Orvane" / "HVX");
  EXPECT_EQ(std::filesystem::status(temp.parent_path().parent_path()).permissions(), std::filesystem::perms::owner_all);
  ASSERT_TRUE(std::filesystem::exists(copy));

  EXPECT_TRUE(manager.Logoff(true));
  EXPECT_FALSE(std::filesystem::exists(copy));
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_TRUE(std::filesystem::exists(temp.parent_path().parent_path())) << "only the product's folder goes";
}

// Who is asked what before a logoff, and what a refusal leaves.
TEST_F(DesktopManagerTest, ANonSilentLogoffAsksAboutRunningWorkFirst) {
  struct Case {
    const char* name;
    bool transferRuns;
    bool callRuns;
    bool uploads;  // the open-file cache has an upload to do
    int answer;
    std::vector<std::string> asked;  // "dialog 1048", "box 1044", "box 1043"
    bool loggedOff;
  };
  const Case cases[] = {
      {"transfer, call and uploads, refused", true, true, true, HVXUi::kIdNo, {"dialog 1048"}, false},
      {"transfer, call and uploads, confirmed", true, true, true, HVXUi::kIdYes, {"dialog 1048"}, true},
      {"call and uploads, refused", false, true, true, HVXUi::kIdNo, {"box 1044"}, false},
      {"call and uploads, confirmed", false, true, true, HVXUi::kIdYes, {"box 1044"}, true},
      {"uploads, refused", false, false, true, HVXUi::kIdNo, {"box 1043"}, false},
      {"uploads, confirmed", false, false, true, HVXUi::kIdYes, {"box 1043"}, true},
      {"nothing runs", false, false, false, HVXUi::kIdNo, {}, true},
  };
  CHVXManagerForHVXE& manager = Manager();
  const std::filesystem::path uploadList = DataFolder() / "uploadlist";
  const std::string listed = SimpleSync::EncodeUploadList({{L"fs-1", L"/report.txt"}});
  std::shared_ptr<CHVXMainEventHandler> handler;
  manager.GetMainEventHandler(handler);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *m_uploadsListed = false;
    if (c.uploads) {
      std::ofstream(uploadList, std::ios::binary) << listed;
    } else {
      std::filesystem::remove(uploadList);
    }
    LogInAgain(manager);
    ASSERT_TRUE(!c.uploads || TestSupport::Eventually([&] { return m_uploadsListed->load(); }));
    const std::size_t callsBefore = m_ui->Calls().size();

    StandingOperation transfer;
    if (c.transferRuns) {
      handler->OnBegin(&transfer, boost::any());
    }
    if (c.callRuns) {
      ++*manager.GetRunningCallCounter();
    }
    // Only the question expected is answered: a question asked besides it gets the default No.
    if (c.transferRuns) {
      m_ui->QueueAnswer(HVXUi::kTransferExistsDialog, {c.answer, std::nullopt, false});
    } else {
      m_ui->QueueAnswer(0, {c.answer, std::nullopt, false});
    }
    EXPECT_EQ(manager.Logoff(false), c.loggedOff);
    EXPECT_EQ(manager.IsLoggedNoWait(), !c.loggedOff);

    std::vector<std::string> asked;
    const auto calls = m_ui->Calls();
    for (std::size_t i = callsBefore; i < calls.size(); ++i) {
      if (calls[i].kind == "dialog") {
        asked.push_back("dialog " + std::to_string(calls[i].id));
      } else if (calls[i].kind == "messagebox") {
        const std::wstring& text = calls[i].texts[0];
        asked.push_back(text == LoadAppString(1044)   ? "box 1044"
                        : text == LoadAppString(1043) ? "box 1043"
                                                      : "box other");
        EXPECT_EQ(calls[i].texts[1], LoadAppString(2001));
        EXPECT_EQ(calls[i].style, HVXUi::kMbYesNo | HVXUi::kMbIconQuestion);
      }
    }
    EXPECT_EQ(asked, c.asked);

    if (c.callRuns) {
      --*manager.GetRunningCallCounter();
    }
    if (c.transferRuns) {
      handler->OnEnd(&transfer, boost::any(), Common::ExAbort());
    }
    EXPECT_TRUE(manager.Logoff(true));
  }
}

TEST_F(DesktopManagerTest, TheCallWrappersRaiseExAbortWhileNotLoggedIn) {
  CHVXManagerForHVXE& manager = Manager();
  EXPECT_THROW(manager.CreateAPIMethod<Api::GetFeaturesImpl>({}), Common::ExAbort);
  EXPECT_THROW(manager.RunAPIMethod<Api::GetFeaturesImpl>({}), Common::ExAbort);
  EXPECT_THROW(manager.RunCountedAPIMethod<Api::GetFeaturesImpl>({}), Common::ExAbort);
  EXPECT_EQ(*manager.GetRunningCallCounter(), 0);
  EXPECT_TRUE(m_service.Requests().All().empty());

  LogIn();
  EXPECT_EQ(manager.RunCountedAPIMethod<Api::GetOrganizationImpl>({L"org-1"})->GetResult().maxsyncfolders, 7);
  EXPECT_THROW(manager.RunCountedAPIMethod<Api::GetOrganizationImpl>({L"no-such-org"}), HVXClient::ExAPIFailure);
  EXPECT_EQ(*manager.GetRunningCallCounter(), 0) << "the counted wrapper counts back on every path";

  // A call made before the logoff keeps its client: it runs to its end after the logoff.
  const auto early = manager.CreateAPIMethod<Api::GetFeaturesImpl>({});
  EXPECT_TRUE(manager.Logoff(true));
  EXPECT_THROW(manager.RunAPIMethod<Api::GetFeaturesImpl>({}), Common::ExAbort);
  try {
    Common::RunSync(*early);
  } catch (const std::exception&) {
    // Whatever the service answers a ticket that was logged off, the call ends.
  }
}

// The sync set a login creates loads its mirrors, and each asks the service for its names at once, on the
// login's own thread: such a call must not wait for the login it is part of (it would, for the whole
// login wait, with every stored mirror).
TEST_F(DesktopManagerTest, TheLoginsOwnServiceCallsDoNotWaitForTheLogin) {
  m_timing.common.loginWait = 60s;
  std::atomic<bool> called{false};
  m_onCreateSync = [&called](HVXSync::IServiceCalls* calls) {
    try {
      calls->GetFileSpace(L"fs-1");
    } catch (const std::exception&) {
      // What the call answers does not matter here, only that it returns.
    }
    called = true;
  };
  CHVXManagerForHVXE& manager = Manager();
  const auto start = SteadyClock::now();
  LogIn();
  EXPECT_TRUE(called);
  EXPECT_TRUE(manager.IsLoggedNoWait());
  EXPECT_LT(SteadyClock::now() - start, m_timing.common.loginWait) << "the login waited for itself";
}

TEST_F(DesktopManagerTest, TheFolderLimitIsReadOncePerLoginAndAFailureIsTriedAgain) {
  CHVXManagerForHVXE& manager = Manager();
  EXPECT_EQ(manager.GetMaxSyncFolders(), -1);
  EXPECT_TRUE(m_service.Requests().All().empty()) << "no member, no call";

  LogIn();
  const std::size_t before = m_service.Requests().Count("getorganization");
  m_service.Faults().Add("getorganization", Testing::Fault::WithStatus(503));
  EXPECT_EQ(manager.GetMaxSyncFolders(), -1);
  EXPECT_EQ(manager.GetMaxSyncFolders(), 7);
  EXPECT_EQ(manager.GetMaxSyncFolders(), 7);
  EXPECT_EQ(m_service.Requests().Count("getorganization"), before + 2);

  EXPECT_TRUE(manager.Logoff(true));
  EXPECT_EQ(manager.GetMaxSyncFolders(), -1);
}

// No log the manager or its client writes holds a password, after a login and after a refused one.
TEST_F(DesktopManagerTest, NoPasswordInTheSyncLogTheDebugLogOrTheRequestLog) {
  CHVXManagerForHVXE& manager = Manager();
  LogIn();
  EXPECT_TRUE(manager.Logoff(true));
  OffsetClock later(10000);
  Platform::ScopedClockOverrideForTest useClock(later);
  m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kWrongPassword)});
  EXPECT_FALSE(m_manager->Login());
  ASSERT_TRUE(m_ui->WaitForCalls("loginfailed", 1, kPatience));

  // The logs are written whole once the manager has gone.
  m_manager->Stop();
  m_manager.reset();
  CHVXManager::Release();
  ClientRequestLog::Process().Reopen(L"");
  const std::string requestLog = ReadFile(RequestLogPath());
  ASSERT_NE(requestLog.find("login"), std::string::npos) << "the request log was written";
  for (const char* file : {"sync.log", "debug.log"}) {
    ASSERT_TRUE(std::filesystem::exists(DataFolder() / file)) << file;
  }
  for (const auto& [name, text] :
       {std::pair{"sync.log", ReadFile(DataFolder() / "sync.log")},
        std::pair{"debug.log", ReadFile(DataFolder() / "debug.log")}, std::pair{"request log", requestLog}}) {
    for (const char* secret : {kPassword, kWrongPassword}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << name;
      // Nor in the log's wide form.
      const std::wstring wide = Common::FromUtf8(secret);
      EXPECT_EQ(text.find(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t))),
                std::string::npos)
          << name;
    }
  }
}

}  // namespace
