// The manager's shared operations: the login request and its guard, the synchronized folders, the path
// states and the summary, the event dispatch, the confirmations, and the singleton's edition switch.
#include "manager/core/HVXManager.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/FileUtils.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/tests/RecordingDesktopServices.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/Settings.h"
#include "manager/core/testing/FakeMirror.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "platform/Clock.h"
#include "platform/TextCodec.h"
#include "testing/support/Eventually.h"

namespace {

using namespace std::chrono_literals;
using Event = CHVXReqLogEvent::Event;
using HVXUiTesting::FakeMirror;
using HVXUiTesting::ScriptedUserInterface;
using MirrorPtr = std::shared_ptr<HVXSync::IMirror>;

// The time limit handed to the two Eventually polls here, WaitForThreadMessage and the lock probe
// of the break-sync case. Waits for a dialog use their own limit of 20 s.
constexpr auto kPatience = 10s;

// The sync set: its mirrors, and every mirror it was asked to add.
class TestSync final : public HVXSync::ISync {
 public:
  // One AddMirror call. AddMirror fills it as an aggregate, so the fields must stay in the order
  // of its parameters. The three leading texts share a type: swapping two of them here would still
  // compile and silently exchange the recorded values.
  struct Added {
    std::wstring localPath;
    std::wstring filespaceId;
    std::wstring remotePath;
    HVXSync::IMirror::Info info;
    int mode;
    bool automatic;
    bool batchDeletion;
  };

  // Records the call before it makes the mirror, because the fake is given only the two paths and
  // the state kNew. Mode, info and the two flags can therefore be checked in `added` alone. The
  // new mirror goes to the end of `mirrors`, behind those a test placed there itself.
  MirrorPtr AddMirror(const std::wstring& localPath, const std::wstring& filespaceId, const std::wstring& remotePath,
                      const HVXSync::IMirror::Info& info, int syncMode, bool isAutomaticSync,
                      bool batchDeletion) override {
    added.push_back({localPath, filespaceId, remotePath, info, syncMode, isAutomaticSync, batchDeletion});
    auto mirror = std::make_shared<FakeMirror>(localPath, HVXSync::IMirror::kNew, remotePath);
    mirrors.push_back(mirror);
    return mirror;
  }
  // A vector of FakeMirror pointers does not convert to a vector of MirrorPtr, so a new one is
  // built from the range. The mirrors themselves are shared: a state set by a test afterwards is
  // seen through the returned pointers.
  std::vector<MirrorPtr> GetMirrors() override { return {mirrors.begin(), mirrors.end()}; }

  std::vector<std::shared_ptr<FakeMirror>> mirrors;
  std::vector<Added> added;
};

// The log as the manager sees it: every event written, with its issuer's name.
class RecordingLog final : public LogManager {
 public:
  // Start and StopWriter are called from this class, not left to the base, because the writer runs
  // the overrides below. The members exist by the time this body runs, and StopWriter runs before
  // they are destroyed.
  RecordingLog() : LogManager(L"") { Start(); }
  ~RecordingLog() override { StopWriter(); }

  std::vector<LogQueueRecord> Records() {
    std::lock_guard<std::mutex> lock(m_recordsLock);
    return m_records;
  }

 private:
  // Stores the record directly instead of putting it on the base's queue. Records can then be read
  // without waiting for a pass of the writer.
  void Enqueue(LogQueueRecord record) override {
    std::lock_guard<std::mutex> lock(m_recordsLock);
    m_records.push_back(std::move(record));
  }
  void Open() override {}
  // There is nothing to write, as Enqueue bypasses the queue, so the writer is parked here until
  // m_stop is set. The predicate keeps a spurious or unrelated wake-up from ending the wait.
  void WritePending() override {
    std::unique_lock<std::mutex> lock(m_queueLock);
    m_queueCondition.wait(lock, [this] { return m_stop; });
  }

  std::mutex m_recordsLock;
  std::vector<LogQueueRecord> m_records;
};

// An edition as small as the shared part allows: its login dialog sets a client, its logoff drops it.
class TestManager final : public CommonHVXManager, public HVXUi::ILoginHost {
 public:
  // The pointer is copied for the base and only then moved into m_scripted. Bases are initialized
  // before members, so the base does not receive an emptied pointer.
  TestManager(std::shared_ptr<ScriptedUserInterface> ui, Timing timing)
      : CommonHVXManager(ui, timing), m_scripted(std::move(ui)) {}

  // ILoginHost, as the login dialog calls it.
  void Login(const std::wstring&, const std::wstring&, const std::wstring&, bool) override {
    // The credentials are ignored, so whatever the dialog passes succeeds. One hold of the manager
    // lock covers the client flag and both state changes: another thread that takes the lock sees
    // either none of them or the finished login.
    std::lock_guard<std::mutex> lock(GetLock());
    m_client = true;
    SetLoggedIn();
    EndLoginInProgress();
  }
  // Ends the login without setting m_client, so callers that waited for it are answered with
  // false.
  bool AbortLogin(bool) override {
    std::lock_guard<std::mutex> lock(GetLock());
    EndLoginInProgress();
    return true;
  }
  // The login is marked as in progress before the message is posted, and the lock covers both
  // steps. Login and AbortLogin take the same lock, so the dialog cannot end a login that has not
  // been marked yet.
  void RequestLogin(bool) override {
    std::lock_guard<std::mutex> lock(GetLock());
    SetLoginInProgress();
    PostToMainThread(HVXUi::kShowLogin, 0, 0);
  }
  void ReleaseLoginWaiters() override {
    std::lock_guard<std::mutex> lock(GetLock());
    EndLoginInProgress();
  }
  using CommonHVXManager::GetOpenDialogs;
  using CommonHVXManager::Login;

  void GetZavidaziExtension(std::shared_ptr<IHVXZavidaziExtension>& extension) override { extension.reset(); }
  void GetQuillonExtension(std::shared_ptr<IQuillonExtension>& extension) override { extension.reset(); }
  // Drops the client and the sync set and marks the logoff in one hold of the lock, so no other
  // thread that takes the lock finds a sync set without a client. The mark matters to the next
  // Login, which is refused for 2000 ms. The argument is kept so that a test can tell how often,
  // and how silently, it was called.
  bool Logoff(bool silent) override {
    std::lock_guard<std::mutex> lock(GetLock());
    logoffs.push_back(silent);
    m_client = false;
    SetSync(nullptr);
    SetJustLoggedOff();
    return true;
  }
  // Needs a unique_lock, not a lock_guard: WaitLogin takes the lock object so that it can give the
  // lock up while it waits. The login dialog's thread needs the same lock in Login to end that
  // wait.
  bool IsLogged() override {
    std::unique_lock<std::mutex> lock(GetLock());
    return WaitLogin(lock);
  }
  // Both conditions are needed for true. While a login is in progress the state is not kLoggedIn,
  // and the answer is false at once instead of after a wait.
  bool IsLoggedNoWait() override {
    std::lock_guard<std::mutex> lock(GetLock());
    return m_client && GetLoginState() == kLoggedIn;
  }
  void GetMemberInfo(std::shared_ptr<HVXClient::Records::MemberInformation>& member) override { member.reset(); }
  int GetMaxSyncFolders() override { return maxSyncFolders; }
  std::shared_ptr<LogManager> GetLog() override { return log; }
  void CancelTransfer(int) override {}
  HVXClient::Settings GetClientSettings() override { return {}; }
  void GetProgressInfo(std::vector<Common::Observer::Stat>& transfers) override { transfers.clear(); }
  bool HasApiClient() override { return m_client; }
  // Scripted by id: "unreachable" raises before the output is touched, "archive" is read-only, and
  // other ids are writable. The read-only checks of FeaturesAndTheOrganizationsReadOnlyFlag rest
  // on these three answers.
  void GetOrganization(HVXClient::Records::OrganizationInfo& organization, const std::wstring& orgId) override {
    if (orgId == L"unreachable") {
      throw Common::ExAbort();
    }
    organization.orgId = orgId;
    organization.readonly = orgId == L"archive";
  }
  void GetFeatures(std::vector<std::wstring>& features) override { features = {L"BatchDeletion"}; }
  // The returned pointer shares an empty shared_ptr, so it refers to this manager without owning
  // it. That also works for the managers that tests create on the stack, where no shared_ptr
  // exists to share. The manager has to outlive the handler's calls.
  void GetMainEventHandler(std::shared_ptr<CHVXMainEventHandler>& handler) override {
    handler = std::make_shared<CHVXMainEventHandler>([this]() -> std::shared_ptr<IManagerEvents> {
      return {std::shared_ptr<void>(), this};
    });
  }
  // The notice is copied into the list first, because the base call then moves the pointer away.
  // m_noticesLock is released before that call, so the base runs without it and may itself lead to
  // Notices being read.
  void NotifyClients(std::shared_ptr<CHVXRequestBase> notification) override {
    {
      std::lock_guard<std::mutex> lock(m_noticesLock);
      m_notices.push_back(notification);
    }
    CommonHVXManager::NotifyClients(std::move(notification));
  }

  // Logged in with the sync set, as after a finished login.
  void LogInWith(std::shared_ptr<TestSync> sync) {
    // Unlike Login above, this also hands over a sync set, under the same hold of the lock as the
    // login state. No dialog and no user-interface thread are involved, so it works on a manager
    // whose main thread was not started.
    std::lock_guard<std::mutex> lock(GetLock());
    m_client = true;
    SetLoggedIn();
    SetSync(std::move(sync));
  }
  // The first argument is the read-only fact of the current organization, which is why
  // IsCurrentOrganizationReadOnly turns from true to false once this has been called.
  void SetFeatures(std::vector<std::wstring> features) { SetOrganizationFacts(false, std::move(features)); }

  std::vector<std::shared_ptr<CHVXRequestBase>> Notices() {
    std::lock_guard<std::mutex> lock(m_noticesLock);
    return m_notices;
  }
  // Counts by dynamic type over a copy of the list, so m_noticesLock is not held while the casts
  // run.
  std::size_t ForegroundNotices() {
    std::size_t count = 0;
    for (const auto& notice : Notices()) {
      count += dynamic_cast<const CHVXReqNotifyAllowSetForegroundWindow*>(notice.get()) != nullptr ? 1 : 0;
    }
    return count;
  }
  // Returns copies of the notices, in the order they were sent. The caller can compare fields
  // without keeping the original requests alive.
  std::vector<CHVXReqNotifySyncFolderChanged> FolderNotices() {
    std::vector<CHVXReqNotifySyncFolderChanged> found;
    for (const auto& notice : Notices()) {
      if (const auto* changed = dynamic_cast<const CHVXReqNotifySyncFolderChanged*>(notice.get())) {
        found.push_back(*changed);
      }
    }
    return found;
  }

  // The answer of GetMaxSyncFolders. Tests change it between calls; a negative value means no
  // limit, and 0 means the limit is reached without a single mirror.
  int maxSyncFolders = 10;
  // One entry for each Logoff call, holding its `silent` argument.
  std::vector<bool> logoffs;
  const std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();

 private:
  const std::shared_ptr<ScriptedUserInterface> m_scripted;
  bool m_client = false;  // guarded by the manager lock
  std::mutex m_noticesLock;
  std::vector<std::shared_ptr<CHVXRequestBase>> m_notices;
};

// Gives each test its own folder on disk, because the path checks follow real directories and
// symbolic links. It also replaces the process-wide desktop services with a recording one, so
// error boxes end up in a list instead of on the screen. Tests that need the user-interface thread
// call Manager(); the others build a TestManager on the stack.
class ManagerInterfaceTest : public ::testing::Test {
 protected:
  // mkdtemp writes the generated name over the X characters, so the pattern must be a writable
  // array and not a pointer to a literal. The previous desktop services are remembered here for
  // TearDown to restore.
  void SetUp() override {
    char pattern[] = "/tmp/hvx-manager-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = Platform::FileNameFromBytes(pattern);
    m_previousDesktop = SetDesktopServices(m_desktop);
  }
  // The manager stops first: its user-interface thread may still use the recording desktop
  // services and the folder, which go away next. m_manager is null when a test used only stack
  // managers. Stopping a manager that the test already stopped does nothing more.
  void TearDown() override {
    if (m_manager) {
      m_manager->Stop();
    }
    SetDesktopServices(m_previousDesktop);
    std::filesystem::remove_all(Platform::FileNameToBytes(m_root));
  }

  // The manager with its user-interface thread started.
  TestManager& Manager(CommonHVXManager::Timing timing = {}) {
    // Replaces the manager of an earlier call, so tests that loop stop the old one before they
    // come here again. The manager is passed to StartMainThread as the login host, which is how
    // credentials queued in m_ui reach TestManager::Login.
    m_manager = std::make_shared<TestManager>(m_ui, timing);
    m_manager->StartMainThread(*m_manager);
    return *m_manager;
  }

  // Joins the texts without resolving links and returns the path without a trailing separator. It
  // is also called for folders that already exist, such as "m0" in the folder-limit cases.
  std::wstring Folder(const std::wstring& relative) {
    const std::wstring path = m_root + L"/" + relative;
    Common::FileUtils::CreateDirectory(path);
    return path;
  }

  // Puts the mirror straight into the set without going through AddMirror, so `added` stays empty
  // until the manager itself creates one. The mirror runs with automatic sync off, and its remote
  // path "/docs" comes back as m_path2 in the removal event.
  std::shared_ptr<FakeMirror> AddMirrorTo(TestSync& sync, const std::wstring& path) {
    auto mirror = std::make_shared<FakeMirror>(path, HVXSync::IMirror::kRunning, L"/docs");
    mirror->SetAutomaticSync(false);
    sync.mirrors.push_back(mirror);
    return mirror;
  }

  // Answers the folder chooser with OK and the choice.
  void ChooseFolder(const std::wstring& permission = L"EDITOR", std::wstring filespaceId = L"fs1",
                    std::wstring remoteFolder = L"/Reports") {
    // The three fixed texts after the folder are the ones
    // AddMirrorCreatesTheChosenMirrorAndTellsIt finds again in the mirror's Info. An empty
    // filespace or folder makes an answer that was confirmed with OK but names no target.
    HVXUi::FolderChoice choice{
        std::move(filespaceId), std::move(remoteFolder), L"Acme", L"reports", L"Reports", permission, true};
    m_ui->QueueAnswer(HVXUi::kSelectFilespaceFolderDialog, {HVXUi::kIdOk, choice, false});
  }

  // The kinds asked for here are "dialog", "messagebox" and "recent". Calls add up in m_ui over a
  // whole test, so tests with several cases take the size beforehand and compare against that size
  // plus the expected growth.
  std::vector<ScriptedUserInterface::Call> CallsOf(const std::string& kind) {
    std::vector<ScriptedUserInterface::Call> found;
    for (const auto& call : m_ui->Calls()) {
      if (call.kind == kind) {
        found.push_back(call);
      }
    }
    return found;
  }

  std::wstring m_root;
  std::shared_ptr<ScriptedUserInterface> m_ui = std::make_shared<ScriptedUserInterface>();
  const std::shared_ptr<IpcTest::RecordingDesktopServices> m_desktop =
      std::make_shared<IpcTest::RecordingDesktopServices>();
  std::shared_ptr<IDesktopServices> m_previousDesktop;
  std::shared_ptr<TestManager> m_manager;
};

// Looks once, without waiting. That is enough after Login has returned; when another thread is
// still to post the message, WaitForThreadMessage is used instead.
bool PostedShowLogin(ScriptedUserInterface& ui) {
  for (const auto& message : ui.ThreadMessages()) {
    if (message.message == HVXUi::kShowLogin) {
      return true;
    }
  }
  return false;
}

TEST_F(ManagerInterfaceTest, ALoginIsRefusedFor2000MillisecondsAfterALogoffAcrossATickWrap) {
  struct Case {
    std::uint64_t logoffAt;  // the steady count at the logoff; the tick is its low 32 bits
    std::uint64_t after;     // milliseconds from the logoff to the login request
    bool attempted;
  };
  // The value is 4294966296, which is 1000 below 2^32. A request 2001 ms later sees the tick 1001,
  // and the unsigned 32-bit difference 1001 - 4294966296 is again 2001, so the login is attempted.
  // At 2000 ms the tick is 1000, the difference is 2000 and the login is refused: the limit itself
  // still counts as refused.
  constexpr std::uint64_t kBeforeWrap = 0xFFFFFFFFull - 999;  // the tick wraps 1000 ms after the logoff
  const Case cases[] = {
      {5000, 0, false},        {5000, 2000, false},        {5000, 2001, true},        {5000, 60000, true},
      {kBeforeWrap, 0, false}, {kBeforeWrap, 2000, false}, {kBeforeWrap, 2001, true}, {kBeforeWrap, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.logoffAt << " + " << c.after);
    Platform::ManualClock clock(c.logoffAt, 0);
    Platform::ScopedClockOverrideForTest useClock(clock);
    // The manager of the previous case goes before its user interface is replaced. A new
    // ScriptedUserInterface starts with an empty message list; otherwise a kShowLogin from an
    // earlier case would satisfy PostedShowLogin in a refused one.
    m_manager.reset();
    m_ui = std::make_shared<ScriptedUserInterface>();
    TestManager& manager = Manager();
    manager.LogInWith(std::make_shared<TestSync>());
    ASSERT_TRUE(manager.Logoff(true));
    clock.Advance(c.after);
    // Credentials are queued only when a dialog is expected. A refused request has to return false
    // without posting anything, so there is nobody to answer.
    if (c.attempted) {
      m_ui->QueueLogin({L"member", L"acme", L"secret"});
    }
    EXPECT_EQ(manager.Login(), c.attempted);
    EXPECT_EQ(PostedShowLogin(*m_ui), c.attempted);
    // Stopped inside the loop because the clock and its override are locals of this round. The
    // user-interface thread must have ended before they are destroyed.
    manager.Stop();
  }
}

// Reads the message list anew on each poll, since the message is posted by a request running on
// another thread.
bool WaitForThreadMessage(ScriptedUserInterface& ui, unsigned message) {
  return TestSupport::Eventually(
      [&] {
        for (const auto& handled : ui.ThreadMessages()) {
          if (handled.message == message) {
            return true;
          }
        }
        return false;
      },
      kPatience);
}

TEST_F(ManagerInterfaceTest, ALoginInEffectAnswersAtOnceAndOtherCallersWaitForARunningOne) {
  Platform::ManualClock clock(100000, 0);
  Platform::ScopedClockOverrideForTest useClock(clock);
  TestManager& manager = Manager();
  manager.LogInWith(std::make_shared<TestSync>());
  EXPECT_TRUE(manager.Login());
  EXPECT_TRUE(m_ui->ThreadMessages().empty());

  ASSERT_TRUE(manager.Logoff(true));
  // 5000 ms is beyond the 2000 ms in which a login is refused after the logoff, so the next
  // request really opens the dialog.
  clock.Advance(5000);
  bool first = false;
  std::thread firstRequest([&] { first = manager.Login(); });
  // Fixes the order of events: once kShowLogin was seen, the first request has its login in
  // progress, so the second thread has one to wait for. Credentials are queued only after that, so
  // the login cannot finish before the second thread is started.
  ASSERT_TRUE(WaitForThreadMessage(*m_ui, HVXUi::kShowLogin));
  bool second = false;
  std::thread secondRequest([&] { second = manager.IsLogged(); });
  m_ui->QueueLogin({L"member", L"acme", L"secret"});
  // Both results are plain bools written by the threads; they may be read only after the joins.
  // The single queued login has to answer both requests.
  firstRequest.join();
  secondRequest.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
}

TEST_F(ManagerInterfaceTest, AWaitForALoginThatNeverEndsIsBounded) {
  CommonHVXManager::Timing timing;
  // Bounds the wait inside Login and IsLogged. The clock is not overridden in this test, so real
  // time passes while each of them runs into the limit.
  timing.loginWait = 200ms;
  TestManager& manager = Manager(timing);
  // No credentials are ever queued: the login dialog stays open.
  EXPECT_FALSE(manager.Login());
  EXPECT_FALSE(manager.IsLogged());
  // A later request finds the login still in progress and asks for the dialog again.
  EXPECT_FALSE(manager.Login());
  // The wait timed out, but the login is still marked as in progress. The second Login therefore
  // posts kShowLoginWhileWaiting rather than starting a login of its own.
  EXPECT_TRUE(WaitForThreadMessage(*m_ui, HVXUi::kShowLoginWhileWaiting));
}

TEST_F(ManagerInterfaceTest, ALoginWithoutAUserInterfaceThreadEndsAtOnce) {
  // StartMainThread is not called, so there is no thread to show a dialog and the posted request
  // reaches nobody. Login has to end the login it marked, or its caller would sit out the whole
  // wait.
  TestManager manager(m_ui, {});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(manager.Login());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  // WaitLogin expects the caller to hold the manager lock already, as IsLogged does.
  std::unique_lock<std::mutex> lock(manager.GetLock());
  EXPECT_FALSE(manager.WaitLogin(lock));
}

TEST_F(ManagerInterfaceTest, CanSyncShowsAFolderThatIsNeitherInNorAroundAMirror) {
  const std::wstring synced = Folder(L"Synced");
  Folder(L"Synced/inner");
  Folder(L"Other");
  // The link points at the mirror's folder. Its text does not begin with the text of the synced
  // path, so only a comparison of the resolved folders recognizes it.
  ASSERT_EQ(::symlink(Platform::FileNameToBytes(synced).c_str(), Platform::FileNameToBytes(m_root + L"/link").c_str()),
            0);
  auto sync = std::make_shared<TestSync>();
  AddMirrorTo(*sync, synced);
  TestManager& manager = Manager();
  manager.LogInWith(sync);

  struct Case {
    std::wstring path;
    bool show;
  };
  // The mirror's own folder is shown here, in each spelling, although AddMirror refuses it.
  // Folders inside or around the mirror and paths that are not a folder are not shown.
  const Case cases[] = {
      {synced, true},                    // the mirror's own folder
      {synced + L"/", true},             // the same, spelt with a trailing separator
      {m_root + L"/link", true},         // the same, through a symbolic link
      {synced + L"/inner", false},       // inside the mirror
      {m_root, false},                   // holds the mirror
      {m_root + L"/Other", true},        // beside it
      {m_root + L"/missing", false},     // no folder
      {m_root + L"/SyncedMore", false},  // missing, and only a prefix of the name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::FileNameToBytes(c.path));
    const auto answer = manager.CanSync(c.path);
    EXPECT_EQ(answer->m_canSync, c.show);
  }
  // The same path was refused above only because it did not exist. Now that it does, it must be
  // accepted: "Synced" is a prefix of "SyncedMore" as text, but not as a path, so the comparison
  // has to respect the separator.
  Folder(L"SyncedMore");
  EXPECT_TRUE(manager.CanSync(m_root + L"/SyncedMore")->m_canSync);
  const auto answer = manager.CanSync(m_root + L"/Other");
  EXPECT_FALSE(answer->m_accessDenied);
}

TEST_F(ManagerInterfaceTest, TheFolderLimitCountsMirrorsAndANegativeLimitIsNeverReached) {
  struct Case {
    int limit;
    int mirrors;
    bool reached;
  };
  // The limit is reached when it is not negative and the number of mirrors is at least as large: 2
  // of 2 and 3 of 2 are reached, 2 of 3 is not. With 0 it is reached at once, and with -1 five
  // mirrors do not reach it.
  const Case cases[] = {{2, 2, true}, {2, 3, true}, {3, 2, false}, {0, 0, true}, {-1, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " / " << c.mirrors);
    auto sync = std::make_shared<TestSync>();
    for (int i = 0; i < c.mirrors; ++i) {
      AddMirrorTo(*sync, Folder(L"m" + std::to_wstring(i)));
    }
    TestManager manager(m_ui, {});
    manager.LogInWith(sync);
    manager.maxSyncFolders = c.limit;
    EXPECT_EQ(manager.CanSync(m_root)->m_limitReached, c.reached);
  }
}

TEST_F(ManagerInterfaceTest, AddMirrorRefusesEveryFolderThatIsInOrAroundOrTheSameAsAMirror) {
  const std::wstring synced = Folder(L"Synced");
  Folder(L"Synced/inner");
  ASSERT_EQ(::symlink(Platform::FileNameToBytes(synced).c_str(), Platform::FileNameToBytes(m_root + L"/link").c_str()),
            0);
  struct Case {
    std::wstring path;
    const wchar_t* why;
  };
  const Case cases[] = {
      {synced, L"the same folder"},
      {synced + L"/", L"the same folder with a trailing separator"},
      {m_root + L"/link", L"the same folder through a symbolic link"},
      {m_root + L"/link/inner", L"inside, through a symbolic link"},
      {synced + L"/inner", L"inside"},
      {m_root, L"around"},
  };
  auto sync = std::make_shared<TestSync>();
  AddMirrorTo(*sync, synced);
  TestManager& manager = Manager();
  manager.LogInWith(sync);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // errorBoxes grows over the cases, so each one is checked against the count before it.
    const std::size_t boxes = m_desktop->errorBoxes.size();
    // A complete choice is queued for each case. A missing mirror can then come only from the
    // check of the local path, not from a cancelled dialog.
    ChooseFolder();
    manager.AddMirror(c.path, CHVXReqAddMirror::BothWays);
    EXPECT_TRUE(sync->added.empty());
    ASSERT_EQ(m_desktop->errorBoxes.size(), boxes + 1);
    EXPECT_EQ(m_desktop->errorBoxes.back().text, L"This folder is already synced");
    EXPECT_EQ(m_desktop->errorBoxes.back().owner, 1005);
  }
}

TEST_F(ManagerInterfaceTest, AddMirrorCreatesTheChosenMirrorAndTellsIt) {
  const std::wstring folder = Folder(L"New");
  auto sync = std::make_shared<TestSync>();
  AddMirrorTo(*sync, Folder(L"Synced"));
  TestManager& manager = Manager();
  manager.LogInWith(sync);
  // Makes HasFeature(L"BatchDeletion") true before the mirror is created; the batchDeletion flag
  // checked below is expected to follow it.
  manager.SetFeatures({L"BatchDeletion"});
  ChooseFolder();
  manager.AddMirror(folder, CHVXReqAddMirror::BothWays);

  ASSERT_EQ(sync->added.size(), 1u);
  const TestSync::Added& added = sync->added[0];
  EXPECT_EQ(added.localPath, folder);
  EXPECT_EQ(added.filespaceId, L"fs1");
  EXPECT_EQ(added.remotePath, L"/Reports");
  EXPECT_EQ(added.info, (HVXSync::IMirror::Info{L"Acme", L"reports", L"Reports", {}, {}}));
  EXPECT_EQ(added.mode, CHVXReqAddMirror::BothWays);
  EXPECT_TRUE(added.automatic);
  EXPECT_TRUE(added.batchDeletion);
  // The mirror set up by the test is at the front and AddMirror appends, so the last one is the
  // new one. It is told of its creation by an event of its own, code 13, with the local path first
  // and the remote path second.
  const auto& created = sync->mirrors.back();
  ASSERT_EQ(created->Events().size(), 1u);
  EXPECT_EQ(created->Events()[0].m_code, 13);
  EXPECT_EQ(created->Events()[0].m_path, folder);
  EXPECT_EQ(created->Events()[0].m_path2, L"/Reports");
  EXPECT_EQ(manager.ForegroundNotices(), 1u);
  const auto dialogs = CallsOf("dialog");
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].id, HVXUi::kSelectFilespaceFolderDialog);
  // The chooser is opened with the local folder as its only text, so the user sees which folder
  // the choice is for.
  EXPECT_EQ(dialogs[0].texts, std::vector<std::wstring>{folder});
  EXPECT_TRUE(m_desktop->errorBoxes.empty());
}

TEST_F(ManagerInterfaceTest, AddMirrorStopsWithoutAChoiceOrAtTheLimit) {
  const std::wstring folder = Folder(L"New");
  struct Case {
    const wchar_t* why;
    std::function<void()> answer;
    int limit;
    const wchar_t* errorBox;  // null: none
  };
  // The answers are functions, run when their case starts. Queued all at once, the first choice
  // would be taken by the "cancelled" case, which relies on there being no answer in the queue.
  const Case cases[] = {
      {L"cancelled", [] {}, 10, nullptr},
      {L"no filespace", [this] { ChooseFolder(L"EDITOR", L""); }, 10, nullptr},
      {L"no remote folder", [this] { ChooseFolder(L"EDITOR", L"fs1", L""); }, 10, nullptr},
      {L"at the limit", [this] { ChooseFolder(); }, 1, L"You cannot sync more folders"},
  };
  auto sync = std::make_shared<TestSync>();
  AddMirrorTo(*sync, Folder(L"Synced"));
  TestManager& manager = Manager();
  manager.LogInWith(sync);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    m_desktop->errorBoxes.clear();
    c.answer();
    // One mirror is already in the set, so a limit of 1 is reached while 10 leaves room. Only the
    // limit is reported to the user; a missing choice ends without an error box.
    manager.maxSyncFolders = c.limit;
    manager.AddMirror(folder, CHVXReqAddMirror::BothWays);
    EXPECT_TRUE(sync->added.empty());
    ASSERT_EQ(m_desktop->errorBoxes.size(), c.errorBox ? 1u : 0u);
    if (c.errorBox) {
      EXPECT_EQ(m_desktop->errorBoxes[0].text, c.errorBox);
    }
  }

  // Logged off: nothing is asked at all.
  ASSERT_TRUE(manager.Logoff(true));
  // The count is taken after the logoff, so that the comparison covers only the last AddMirror:
  // without a sync set it has to return before the folder chooser opens.
  const std::size_t dialogs = CallsOf("dialog").size();
  manager.AddMirror(folder, CHVXReqAddMirror::BothWays);
  EXPECT_EQ(CallsOf("dialog").size(), dialogs);
}

TEST_F(ManagerInterfaceTest, AViewerIsAskedBeforeATwoWayMirror) {
  struct Case {
    const wchar_t* permission;
    int mode;
    std::optional<int> answer;  // to dialog 1122; none: it must not show
    int createdMode;
  };
  // The question appears only for the exact permission "VIEWER" combined with BothWays. Yes keeps
  // the two-way mode; No and Cancel both still create a mirror, but with RemoteToLocal. "viewer"
  // in lower case is not asked, as the text is compared with its case.
  const Case cases[] = {
      {L"VIEWER", CHVXReqAddMirror::BothWays, HVXUi::kIdYes, CHVXReqAddMirror::BothWays},
      {L"VIEWER", CHVXReqAddMirror::BothWays, HVXUi::kIdNo, CHVXReqAddMirror::RemoteToLocal},
      {L"VIEWER", CHVXReqAddMirror::BothWays, HVXUi::kIdCancel, CHVXReqAddMirror::RemoteToLocal},
      {L"VIEWER", CHVXReqAddMirror::RemoteToLocal, std::nullopt, CHVXReqAddMirror::RemoteToLocal},
      {L"viewer", CHVXReqAddMirror::BothWays, std::nullopt, CHVXReqAddMirror::BothWays},
      {L"EDITOR", CHVXReqAddMirror::BothWays, std::nullopt, CHVXReqAddMirror::BothWays},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    auto sync = std::make_shared<TestSync>();
    TestManager manager(m_ui, {});
    manager.LogInWith(sync);
    ChooseFolder(c.permission);
    if (c.answer) {
      m_ui->QueueAnswer(HVXUi::kRestrictedPermissionsDialog, {*c.answer, std::nullopt, false});
    }
    const std::size_t asked = CallsOf("dialog").size();
    // The index gives each case a folder of its own, and its increment here also numbers the trace
    // of the next case.
    manager.AddMirror(Folder(L"New" + std::to_wstring(index++)), c.mode);
    ASSERT_EQ(sync->added.size(), 1u);
    EXPECT_EQ(sync->added[0].mode, c.createdMode);
    const auto dialogs = CallsOf("dialog");
    // The folder chooser accounts for one dialog and the question for a second, so a viewer case
    // adds two. The last one shown tells which of them ended the exchange.
    ASSERT_EQ(dialogs.size(), asked + (c.answer ? 2 : 1));
    EXPECT_EQ(dialogs.back().id, c.answer ? HVXUi::kRestrictedPermissionsDialog : HVXUi::kSelectFilespaceFolderDialog);
  }
}

TEST_F(ManagerInterfaceTest, ALogoffThatEndsTheViewerQuestionCreatesNoMirror) {
  auto sync = std::make_shared<TestSync>();
  TestManager manager(m_ui, {});
  manager.LogInWith(sync);
  ChooseFolder(L"VIEWER");
  // This answer keeps the dialog open until something closes it, so the logoff can happen while
  // AddMirror is waiting inside the question.
  m_ui->QueueAnswer(HVXUi::kRestrictedPermissionsDialog, ScriptedUserInterface::WaitUntilClosed());
  std::thread adding([&] { manager.AddMirror(Folder(L"Viewed"), CHVXReqAddMirror::BothWays); });
  ASSERT_NE(m_ui->WaitForDialog(HVXUi::kRestrictedPermissionsDialog, 20s), nullptr);
  // As the log-off does: the engine is dropped, then the open dialogs end with Cancel.
  ASSERT_TRUE(manager.Logoff(true));
  // The logoff has to come before the closing. The Cancel from CloseAll reads like a user's
  // Cancel, which means a RemoteToLocal mirror; AddMirror can tell them apart only because the
  // login and the sync set are already gone when it resumes.
  manager.GetOpenDialogs().CloseAll();
  adding.join();
  EXPECT_TRUE(sync->added.empty()) << "a Cancel by the log-off would otherwise make a one-way mirror";
}

TEST_F(ManagerInterfaceTest, RemoveMirrorBreaksTheExactlyNamedMirrorOnlyWhenConfirmed) {
  struct Case {
    std::wstring path;
    std::optional<int> confirm;  // the answer to dialog 1071; none: it must not show
    bool removed;
    bool notFound;
  };
  // The third path differs from the mirror's only in the case of one letter and must not be found.
  // The confirmation is asked only after a mirror was found, so the last two cases queue no
  // answer.
  const Case cases[] = {
      {L"/home/u/Sync", HVXUi::kIdOk, true, false},
      {L"/home/u/Sync", HVXUi::kIdCancel, false, false},
      {L"/home/u/sync", std::nullopt, false, true},
      {L"/home/u/Other", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::FileNameToBytes(c.path));
    auto sync = std::make_shared<TestSync>();
    auto mirror = AddMirrorTo(*sync, L"/home/u/Sync");
    m_manager.reset();
    TestManager& manager = Manager();
    manager.LogInWith(sync);
    if (c.confirm) {
      m_ui->QueueAnswer(HVXUi::kBreakSyncConfirmDialog, {*c.confirm, std::nullopt, false});
    }
    const std::size_t boxes = CallsOf("messagebox").size();
    manager.RemoveMirror(c.path);
    EXPECT_EQ(mirror->GetStatus().state == HVXSync::IMirror::kRemoved, c.removed);
    // The mirror gets its event, code 14 with its local and remote path, only if it is really
    // removed. A cancelled confirmation leaves it without any event.
    ASSERT_EQ(mirror->Events().size(), c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_EQ(mirror->Events()[0].m_code, 14);
      EXPECT_EQ(mirror->Events()[0].m_path, L"/home/u/Sync");
      EXPECT_EQ(mirror->Events()[0].m_path2, L"/docs");
    }
    const auto messageBoxes = CallsOf("messagebox");
    ASSERT_EQ(messageBoxes.size(), boxes + (c.notFound ? 1 : 0));
    if (c.notFound) {
      EXPECT_EQ(messageBoxes.back().texts[0], L"Mirror is not found");
      EXPECT_EQ(messageBoxes.back().style, HVXUi::kMbOk);
    }
    // Each case has a fresh manager, so the count is not carried over. The notice is sent once
    // whatever the outcome, since either the confirmation or the "not found" box has to come to
    // the front.
    EXPECT_EQ(manager.ForegroundNotices(), 1u);
    manager.Stop();
  }
}

TEST_F(ManagerInterfaceTest, BreakingASyncLetsTheMirrorsThreadsTakeTheManagerLockWhileItIsRemoved) {
  auto sync = std::make_shared<TestSync>();
  auto mirror = AddMirrorTo(*sync, L"/home/u/Sync");
  TestManager& manager = Manager();
  manager.LogInWith(sync);
  bool acquired = false;
  // A mirror's thread that creates a service call while the removal waits for it.
  mirror->SetRemoveHook([&] {
    // The probe needs a thread of its own: the hook may run on the thread that holds the manager
    // lock, and calling try_lock on a std::mutex one already owns is undefined.
    std::thread worker([&] {
      acquired = TestSupport::Eventually(
          [&] {
            // try_lock instead of lock, so that a manager that kept its lock during the removal
            // would make the test fail after kPatience rather than hang. The polling also covers a
            // short hold by another thread and the spurious failure that try_lock is allowed.
            if (!manager.GetLock().try_lock()) return false;
            manager.GetLock().unlock();
            return true;
          },
          kPatience);
    });
    // The hook waits for the worker, so `acquired` is written before the removal goes on and can
    // be read once BreakSync has returned.
    worker.join();
  });
  m_ui->QueueAnswer(HVXUi::kBreakSyncConfirmDialog, {HVXUi::kIdOk, std::nullopt, false});
  manager.BreakSync(mirror);
  EXPECT_TRUE(acquired);
  EXPECT_EQ(mirror->GetStatus().state, HVXSync::IMirror::kRemoved);
}

TEST_F(ManagerInterfaceTest, IsPathInMirrorTakesTheFirstMirrorThatKnowsThePath) {
  auto sync = std::make_shared<TestSync>();
  auto first = AddMirrorTo(*sync, L"/home/u/A");
  // "/home/u/a" is given the state 2 although the mirror's folder is "/home/u/A". It shows below
  // that m_isRoot follows the mirror's state 2, not a comparison of the path with the mirror's
  // own.
  for (const auto& [path, state] : {std::pair{L"/home/u/A/x", 5}, {L"/home/u/A", 2}, {L"/home/u/a", 2}}) {
    first->SetPathState(path, state);
  }
  auto second = AddMirrorTo(*sync, L"/home/u/B");
  second->SetAutomaticSync(true);
  // The second mirror also knows "/home/u/A/x", with state 8. The expected answer stays 5, as the
  // first mirror in the set that knows the path decides, and m_automaticSync is taken from that
  // same mirror.
  for (const auto& [path, state] : {std::pair{L"/home/u/A/x", 8}, {L"/home/u/B", 2}, {L"/home/u/B/y", 3}}) {
    second->SetPathState(path, state);
  }
  TestManager manager(m_ui, {});
  manager.LogInWith(sync);

  struct Case {
    std::wstring path;
    int state;
    bool isRoot;
    bool automatic;
  };
  // A path no mirror knows is answered with state 1, not as root and not automatic.
  const Case cases[] = {
      {L"/home/u/A/x", 5, false, false}, {L"/home/u/A", 2, true, false},   {L"/home/u/a", 2, true, false},
      {L"/home/u/B", 2, true, true},     {L"/home/u/B/y", 3, false, true}, {L"/elsewhere", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::FileNameToBytes(c.path));
    CHVXResIsPathInMirror answer;
    manager.IsPathInMirror(answer, c.path);
    EXPECT_EQ(answer.m_state, c.state);
    EXPECT_EQ(answer.m_isRoot, c.isRoot);
    EXPECT_EQ(answer.m_automaticSync, c.automatic);
  }
}

TEST_F(ManagerInterfaceTest, TheSummaryCombinesEveryMirror) {
  // The later moment has the smaller time of day, 07:00 against 08:00 the day before. A comparison
  // that looked at the time before the date would pick the wrong one.
  const Common::DateTime early(Common::Date(2026, 3, 1), Common::Time(8, 0, 0, 0));
  const Common::DateTime late(Common::Date(2026, 3, 2), Common::Time(7, 0, 0, 0));
  struct MirrorFacts {
    int state;
    bool automatic;
    bool canceled;
    Common::DateTime lastSuccess;
  };
  struct Case {
    std::vector<MirrorFacts> mirrors;
    bool loggedIn;
    SyncStateSummary expected;
  };
  using M = HVXSync::IMirror;
  // One mirror is enough to set a flag, and the latest successful sync wins wherever it stands: in
  // the fourth case it belongs to the first mirror, and a later `early` must not overwrite it.
  // kOperationFailed and kFailedToOpen count as errors; kStopped and kRemoved do not. Without any
  // successful sync the time stays at its default.
  const Case cases[] = {
      {{}, false, {false, false, false, false, {}}},
      {{{M::kRunning, false, false, early}}, true, {false, false, false, true, early}},
      {{{M::kOperationFailed, false, false, {}}, {M::kRunning, true, false, late}},
       true,
       {true, false, true, true, late}},
      {{{M::kFailedToOpen, false, true, late}, {M::kRunning, false, false, early}},
       true,
       {true, true, false, true, late}},
      {{{M::kStopped, false, false, {}}, {M::kRemoved, false, false, {}}}, true, {false, false, false, true, {}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    auto sync = std::make_shared<TestSync>();
    for (const MirrorFacts& facts : c.mirrors) {
      auto mirror = AddMirrorTo(*sync, L"/m" + std::to_wstring(sync->mirrors.size()));
      mirror->SetState(facts.state);
      mirror->SetAutomaticSync(facts.automatic);
      mirror->SetCanceledOperations(facts.canceled);
      mirror->SetLastSuccessfulSyncTime(facts.lastSuccess);
    }
    TestManager manager(m_ui, {});
    manager.LogInWith(sync);
    if (!c.loggedIn) {
      manager.Logoff(true);
    }
    SyncStateSummary summary;
    // Starts with values that are wrong for the logged-off case. If GetSyncStateSummary only set
    // flags and did not clear them first, these two would survive.
    summary.errorState = summary.loggedIn = true;  // cleared first
    manager.GetSyncStateSummary(summary);
    EXPECT_EQ(summary.errorState, c.expected.errorState);
    EXPECT_EQ(summary.canceledOperations, c.expected.canceledOperations);
    EXPECT_EQ(summary.automaticSync, c.expected.automaticSync);
    EXPECT_EQ(summary.loggedIn, c.expected.loggedIn);
    EXPECT_EQ(summary.lastSuccessfulSync, c.expected.lastSuccessfulSync);
  }
}

TEST_F(ManagerInterfaceTest, EventsGoToTheLogTheStatusWindowTheRecentListAndTheShell) {
  struct Case {
    int code;
    int level;
    std::wstring path;
    bool fromMirror;
    bool recent;
    std::optional<CHVXReqNotifySyncFolderChanged> notice;
  };
  const std::wstring root = L"/home/u/Sync";
  // Expected for an event about one item: the mirror's folder, the item's full path, and false.
  // Code 43 instead reports the folder itself in both paths, with true.
  const CHVXReqNotifySyncFolderChanged itemChanged(root, root + L"/docs/a.txt", false);
  // Of these codes only 3 and 8 reach the recent list, while 9, 12, 15 and 17 just notify the
  // shell and 4 does neither. A relative path is put behind the mirror's folder, and one that
  // already starts with it is taken as it is, so both give root + "/docs/a.txt". Codes 12 and 43
  // from another issuer notify nobody: there is no folder to name.
  const Case cases[] = {
      {3, Event::Information, L"/docs/a.txt", true, true, itemChanged},
      {8, Event::Information, L"/docs/a.txt", true, true, itemChanged},
      {8, Event::Information, root + L"/docs/a.txt", true, true, itemChanged},  // a full path
      {9, Event::Information, L"/docs/a.txt", true, false, itemChanged},
      {12, Event::Information, L"/docs/a.txt", true, false, itemChanged},
      {15, Event::Information, L"/docs/a.txt", true, false, itemChanged},
      {17, Event::Debug, L"/docs/a.txt", true, false, itemChanged},
      {43, Event::Information, L"", true, false, CHVXReqNotifySyncFolderChanged(root, root, true)},
      {4, Event::Information, L"/docs/a.txt", true, false, std::nullopt},
      {12, Event::Information, L"/docs/a.txt", false, false, std::nullopt},
      {43, Event::Error, L"", false, false, std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    m_manager.reset();
    TestManager& manager = Manager();
    const FakeMirror mirror(root);
    const Common::LogIssuerInformation other(L"PipeServer", L"pipe");
    // The two objects have different types, so one is cast to the common base. Both sides are then
    // lvalues and the reference binds to the object itself, not to a sliced copy.
    const Common::LogIssuer& issuer = c.fromMirror ? static_cast<const Common::LogIssuer&>(mirror) : other;
    // The recent list and the status window's events live in m_ui, which all cases share, hence
    // the counts taken beforehand. The log and the folder notices belong to the manager, which is
    // new in each case, so those are checked as absolute numbers.
    const std::size_t recent = CallsOf("recent").size();
    const std::size_t posted = m_ui->GetForm()->PostedEvents().size();

    manager.LogEvent(issuer, Event(c.code, c.level, c.path, L"", L""));

    const auto logged = manager.log->Records();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].event.m_code, c.code);
    EXPECT_EQ(logged[0].issuerName, c.fromMirror ? L"Mirror" : L"PipeServer");
    const auto recentCalls = CallsOf("recent");
    ASSERT_EQ(recentCalls.size(), recent + (c.recent ? 1 : 0));
    if (c.recent) {
      EXPECT_EQ(recentCalls.back().texts, std::vector<std::wstring>{root + L"/docs/a.txt"});
    }
    const auto notices = manager.FolderNotices();
    ASSERT_EQ(notices.size(), c.notice ? 1u : 0u);
    if (c.notice) {
      EXPECT_EQ(notices[0].m_path, c.notice->m_path);
      EXPECT_EQ(notices[0].m_path2, c.notice->m_path2);
      EXPECT_EQ(notices[0].m_flag, c.notice->m_flag);
    }
    // A Debug event is left out of the status window but is still logged and still notifies the
    // shell, as the case with code 17 shows.
    EXPECT_EQ(m_ui->GetForm()->PostedEvents().size(), posted + (c.level == Event::Debug ? 0 : 1));
    manager.Stop();
  }
}

TEST_F(ManagerInterfaceTest, FeaturesAndTheOrganizationsReadOnlyFlag) {
  TestManager manager(m_ui, {});
  // Before any facts about the organization have arrived it counts as read-only, and no feature is
  // present.
  EXPECT_TRUE(manager.IsCurrentOrganizationReadOnly());
  EXPECT_FALSE(manager.HasFeature(L"BatchDeletion"));
  manager.SetFeatures({L"BatchDeletion", L"Versions"});
  EXPECT_FALSE(manager.IsCurrentOrganizationReadOnly());
  EXPECT_TRUE(manager.HasFeature(L"BatchDeletion"));
  // A feature has to match as a whole name and with its case, so neither another spelling nor a
  // prefix is enough.
  EXPECT_FALSE(manager.HasFeature(L"batchdeletion"));
  EXPECT_FALSE(manager.HasFeature(L"Batch"));

  EXPECT_TRUE(manager.IsOrganizationReadOnly(L"archive"));
  EXPECT_FALSE(manager.IsOrganizationReadOnly(L"acme"));
  // GetOrganization raises for this id. The failure is turned into the answer false and one Error
  // event, code 76, under the issuer name "MainEventHandler". The other two ids log nothing, so
  // exactly one record is expected.
  EXPECT_FALSE(manager.IsOrganizationReadOnly(L"unreachable"));
  const auto logged = manager.log->Records();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].event.m_code, 76);
  EXPECT_EQ(logged[0].event.m_level, Event::Error);
  EXPECT_EQ(logged[0].issuerName, L"MainEventHandler");
  EXPECT_FALSE(logged[0].event.m_text.empty());
}

TEST_F(ManagerInterfaceTest, ChangedLogPathsAreConfirmedOnlyWhileLoggedIn) {
  // The store outlives the test, so the values compared against are saved before a manager exists,
  // and the request log path is emptied again at the end.
  Settings settings;  // the process's store, which the manager reads
  settings.Load();
  settings.SetRequestLogPath(L"/var/log/hvx/requests.log");
  settings.SetDetectorLogPath(L"");
  settings.Save();
  struct Case {
    bool loggedIn;
    std::wstring requestLog;
    std::wstring detectorLog;
    std::optional<int> answer;  // to the question; none: it must not be asked
    bool confirmed;
  };
  // Paths that differ only in case count as unchanged, and a change of either path is enough for
  // the question. The result is true only for a change answered with Yes: false also covers
  // "nothing changed" and "logged off", where the user is not asked at all.
  const Case cases[] = {
      {true, L"/var/log/hvx/requests.log", L"", std::nullopt, false},
      {true, L"/VAR/log/hvx/Requests.log", L"", std::nullopt, false},
      {true, L"/tmp/other.log", L"", HVXUi::kIdYes, true},
      {true, L"/var/log/hvx/requests.log", L"/tmp/detector.log", HVXUi::kIdNo, false},
      {true, L"/var/log/hvx/requests.log", L"/tmp/detector.log", HVXUi::kIdYes, true},
      {false, L"/tmp/other.log", L"", std::nullopt, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    TestManager manager(m_ui, {});
    if (c.loggedIn) {
      manager.LogInWith(std::make_shared<TestSync>());
    }
    if (c.answer) {
      // Message boxes take their answers from the queue under id 0, since they have no dialog id.
      m_ui->QueueAnswer(0, {*c.answer, std::nullopt, false});
    }
    const std::size_t asked = CallsOf("messagebox").size();
    EXPECT_EQ(manager.ConfirmLogPathsChange(c.requestLog, c.detectorLog), c.confirmed);
    const auto boxes = CallsOf("messagebox");
    ASSERT_EQ(boxes.size(), asked + (c.answer ? 1 : 0));
    if (c.answer) {
      EXPECT_EQ(boxes.back().texts[0], LoadAppString(1315));
      EXPECT_EQ(boxes.back().style, HVXUi::kMbYesNo | HVXUi::kMbIconQuestion);
    }
  }
  settings.SetRequestLogPath(L"");
  settings.Save();
}

TEST_F(ManagerInterfaceTest, ShutdownLogsOffSilentlyAndEndsTheAcceptLoop) {
  TestManager& manager = Manager();
  manager.LogInWith(std::make_shared<TestSync>());
  manager.Shutdown();  // no stopper yet: only the logoff
  int stops = 0;
  // Set between the two calls, so the first Shutdown has to manage without a stopper and the
  // counter ends at 1, while both calls log off with silent true.
  manager.SetAcceptLoopStopper([&] { ++stops; });
  manager.Shutdown();
  EXPECT_EQ(manager.logoffs, (std::vector<bool>{true, true}));
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(manager.IsLoggedNoWait());
}

TEST_F(ManagerInterfaceTest, StopEndsTheUserInterfaceThreadAndFallsBackToThePlaceholderForm) {
  TestManager& manager = Manager();
  EXPECT_EQ(manager.GetMainForm(), m_ui->GetForm());
  // The thread object is held here beyond Stop, to show that a caller with an old pointer gets
  // false from Post instead of queueing a message that no thread would handle.
  const auto thread = manager.GetMainThread();
  ASSERT_NE(thread, nullptr);
  manager.Stop();
  EXPECT_EQ(manager.GetMainThread(), nullptr);
  EXPECT_EQ(manager.GetMainForm(), HVXUi::PlaceholderMainForm());
  EXPECT_FALSE(thread->Post({HVXUi::kShowLogin, 0, 0}));
  EXPECT_FALSE(manager.PostToMainThread(HVXUi::kShowLogin, 0, 0));
  manager.Stop();  // a second stop does nothing more
}

// ---- the singleton ----

class ManagerSingletonTest : public ManagerInterfaceTest {
 protected:
  // The singleton goes first, while the recording desktop services and the folder are still in
  // place; the base class then takes those away.
  void TearDown() override {
    CHVXManager::Release();
    ManagerInterfaceTest::TearDown();
  }

  // The factories hold `built` by reference, so it must outlive the Editions object. Each one
  // notes its name and keeps the concrete manager in the fixture, because the singleton gives out
  // only the interface and the tests need LogInWith and logoffs.
  CHVXManager::Editions Editions(std::string& built) {
    return CHVXManager::Editions{
        [this, &built]() -> std::shared_ptr<IHVXManager> {
          built = "desktop";
          return m_desktopEdition = std::make_shared<TestManager>(m_ui, CommonHVXManager::Timing{});
        },
        [this, &built]() -> std::shared_ptr<IHVXManager> {
          built = "server";
          return m_serverEdition = std::make_shared<TestManager>(m_ui, CommonHVXManager::Timing{});
        }};
  }

  std::shared_ptr<TestManager> m_desktopEdition;
  std::shared_ptr<TestManager> m_serverEdition;
};

TEST_F(ManagerSingletonTest, TheEditionOnDiskChoosesTheManagerAndCallsReachIt) {
  for (const bool server : {false, true}) {
    SCOPED_TRACE(server);
    ScopedQuillonEditionForTest edition(server);
    std::string built;
    const auto manager = CHVXManager::Create(Editions(built), m_ui);
    EXPECT_EQ(built, server ? "server" : "desktop");
    EXPECT_EQ(CHVXManager::Instance(), manager);
    TestManager& chosen = server ? *m_serverEdition : *m_desktopEdition;
    // Compares addresses: the singleton has to forward to the very object the factory made, which
    // is then driven directly through `chosen`.
    EXPECT_EQ(manager->GetEdition().get(), &chosen);
    chosen.LogInWith(std::make_shared<TestSync>());
    EXPECT_TRUE(manager->IsLoggedNoWait());
    EXPECT_TRUE(manager->Logoff(true));
    EXPECT_EQ(chosen.logoffs, std::vector<bool>{true});
    EXPECT_FALSE(manager->IsLogged());
    // Ends the round's singleton, so that the next Create builds the other edition under the new
    // override.
    CHVXManager::Release();
  }
}

TEST_F(ManagerSingletonTest, AChangedSyncIntervalAsksToLogInAgainWhenMirrorsExist) {
  Settings settings;  // the process's store, which the manager reads
  settings.Load();
  // Saved before Create, so that 5 is the interval the manager starts with and the first check
  // finds no change.
  settings.SetValue(Settings::Numeric::SyncInternal, 5);
  settings.Save();
  std::string built;
  const auto manager = CHVXManager::Create(Editions(built), m_ui);
  auto sync = std::make_shared<TestSync>();
  m_desktopEdition->LogInWith(sync);

  // The results are 0 for no change, 1 for a change after which the user agrees to log in again,
  // and 2 for a change without a new login, either because there is no mirror to ask about or
  // because the user said No.
  EXPECT_EQ(manager->CheckSyncIntervalChanged(), 0);
  settings.SetValue(Settings::Numeric::SyncInternal, 10);
  settings.Save();
  EXPECT_EQ(manager->CheckSyncIntervalChanged(), 2);  // no mirror: not asked
  EXPECT_TRUE(CallsOf("messagebox").empty());
  EXPECT_EQ(manager->CheckSyncIntervalChanged(), 0);  // the new value is kept

  AddMirrorTo(*sync, L"/home/u/Sync");
  // The interval goes from 10 to 1 and then to 5. Each check compares with the value seen by the
  // previous one, so the second round counts as a change although 5 was also the starting value.
  for (const auto& [interval, answer, result] : {std::tuple{1, HVXUi::kIdYes, 1}, std::tuple{5, HVXUi::kIdNo, 2}}) {
    settings.SetValue(Settings::Numeric::SyncInternal, interval);
    settings.Save();
    m_ui->QueueAnswer(0, {answer, std::nullopt, false});
    EXPECT_EQ(manager->CheckSyncIntervalChanged(), result);
  }
  const auto boxes = CallsOf("messagebox");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].texts[0], LoadAppString(1306));
  EXPECT_EQ(boxes[0].style, HVXUi::kMbYesNo | HVXUi::kMbIconQuestion);
  // The store is shared by the whole process, so the default is put back for tests that run later.
  settings.SetValueToDefault(Settings::Numeric::SyncInternal);
  settings.Save();
}

}  // namespace
