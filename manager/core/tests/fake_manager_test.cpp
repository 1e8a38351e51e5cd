// The fake manager the window tests drive: logins with waiters, scripted mirrors and transfers read back
// through the manager's interface, the real log behind it, and its own settings store.

#include "manager/core/testing/FakeManager.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "manager/core/Settings.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using HVXSync::IMirror;
using HVXUiTesting::FakeManager;
using HVXUiTesting::FakeMirror;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Scripts the fake on one side and observes it on the other. Both fixture names reach one object:
// m_kit sets login state, mirrors and transfers and hands back the recorded calls, while m_manager
// makes the calls a window would make. The login tests block real threads inside the manager, so
// they wait for those threads to be counted as waiters before ending the login. The remaining
// tests run mostly on one thread and compare what was scripted with what the interface, the log or
// the settings store returns.
class FakeManagerTest : public ::testing::Test {
 protected:
  // Declared before m_kit because the kit is built from this path; reverse destruction order also
  // keeps the folder until the kit is gone.
  TestSupport::TempFolder m_folder;
  FakeManager m_kit{m_folder.path()};
  // The windows see only the interface.
  IHVXManager& m_manager = m_kit;
};

// ---- logins ----

TEST_F(FakeManagerTest, CallersWaitForTheLoginInProgressUntilTheTestEndsIt) {
  // The login has to be in progress before the two threads start, since both calls are expected to
  // join it and block.
  m_manager.RequestLogin(true);
  auto isLogged = std::async(std::launch::async, [&] { return m_manager.IsLogged(); });
  auto login = std::async(std::launch::async, [&] { return m_manager.Login(); });
  // Both threads must be waiting before the login ends; a thread arriving later would find it
  // already settled and prove nothing about waiting. If this assertion fails, the async futures'
  // destructors still block until their calls return.
  ASSERT_TRUE(m_kit.WaitForLoginWaiters(2, 30s));
  // A zero wait only polls: timeout means the call has not returned yet.
  EXPECT_EQ(isLogged.wait_for(0ms), std::future_status::timeout);

  std::thread([&] { m_kit.EndLogin(true); }).join();

  EXPECT_TRUE(isLogged.get());
  EXPECT_TRUE(login.get());
  EXPECT_TRUE(m_manager.IsLoggedNoWait());
}

TEST_F(FakeManagerTest, ReleasingOrAbortingTheLoginAnswersItsWaitersNotLoggedIn) {
  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "AbortLogin" : "ReleaseLoginWaiters");
    // Both rounds share one fixture, so the state is reset before each.
    m_kit.SetLoginState(FakeManager::LoginState::LoggedOff);
    // No RequestLogin here: Login itself moves the state from LoggedOff to LoggingIn and then
    // waits.
    auto login = std::async(std::launch::async, [&] { return m_manager.Login(); });
    ASSERT_TRUE(m_kit.WaitForLoginWaiters(1, 30s));
    EXPECT_EQ(m_kit.GetLoginState(), FakeManager::LoginState::LoggingIn);

    // The cast discards AbortLogin's result so that both branches of the conditional have type
    // void.
    std::thread([&] { abort ? (void)m_manager.AbortLogin(true) : m_manager.ReleaseLoginWaiters(); }).join();

    EXPECT_FALSE(login.get());
    EXPECT_EQ(m_kit.GetLoginState(), FakeManager::LoginState::LoggedOff);
  }
}

TEST(FakeManagerLogin, AWaiterGivesUpAfterTheLoginWaitWhileTheLoginStaysInProgress) {
  TestSupport::TempFolder folder;
  // The second argument shortens the login wait to 20 ms. Nothing ends this login, so IsLogged can
  // return only by giving up, and that leaves the shared state untouched.
  FakeManager kit(folder.path(), 20ms);
  kit.SetLoginState(FakeManager::LoginState::LoggingIn);
  EXPECT_FALSE(kit.IsLogged());
  EXPECT_EQ(kit.GetLoginState(), FakeManager::LoginState::LoggingIn);
}

TEST_F(FakeManagerTest, LogoffFollowsTheScriptedAnswerAndALoginJustAfterItIsRefused) {
  m_kit.SetLoginState(FakeManager::LoginState::LoggedIn);
  // The scripted refusal holds for Logoff(false) only: Logoff(true) below succeeds with the same
  // script still in place.
  m_kit.SetLogoffAnswer(false);
  EXPECT_FALSE(m_manager.Logoff(false));
  EXPECT_FALSE(m_manager.AbortLogin(false));
  EXPECT_TRUE(m_manager.IsLoggedNoWait());

  EXPECT_TRUE(m_manager.Logoff(true));
  EXPECT_EQ(m_kit.GetLoginState(), FakeManager::LoginState::JustLoggedOff);
  EXPECT_FALSE(m_manager.Login());
  // Refused calls are recorded as well, in call order, with the bool argument as 0 or 1.
  // IsLoggedNoWait leaves no entry.
  EXPECT_THAT(m_kit.Calls(), ElementsAre(FakeManager::Call{L"Logoff", L"", 0}, FakeManager::Call{L"AbortLogin", L"", 0},
                                         FakeManager::Call{L"Logoff", L"", 1}, FakeManager::Call{L"Login", L"", 0}));
}

TEST_F(FakeManagerTest, MemberAndOrganizationFactsAreGivenWhileLoggedIn) {
  auto member = std::make_shared<HVXClient::Records::MemberInformation>();
  member->shortname = L"ann";
  m_kit.SetMember(member);
  m_kit.SetOrganization(true, {L"sync", L"share"});

  std::shared_ptr<HVXClient::Records::MemberInformation> seen;
  m_manager.GetMemberInfo(seen);
  EXPECT_EQ(seen, nullptr);
  m_kit.SetLoginState(FakeManager::LoginState::LoggedIn);
  m_manager.GetMemberInfo(seen);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->shortname, L"ann");

  EXPECT_TRUE(m_manager.IsCurrentOrganizationReadOnly());
  EXPECT_TRUE(m_manager.HasFeature(L"share"));
  // Feature names match whole and case-sensitively, so neither a different capital nor a prefix of
  // "share" counts.
  EXPECT_FALSE(m_manager.HasFeature(L"Share"));
  EXPECT_FALSE(m_manager.HasFeature(L"shar"));
}

// ---- mirrors and transfers ----

TEST_F(FakeManagerTest, ScriptedMirrorsAreReadBackThroughTheManagerWhileLoggedIn) {
  auto home = std::make_shared<FakeMirror>(L"/home/ann/Sync");
  // The dash, colon and backslash must come back unchanged, as the path is looked up by the same
  // text further down.
  auto work = std::make_shared<FakeMirror>(L"/home/ann/-work:\\x");
  m_kit.AddFakeMirror(home);
  m_kit.AddFakeMirror(work);

  std::vector<std::shared_ptr<IMirror>> mirrors;
  // Both mirrors are already added, yet the list stays empty until the state is LoggedIn.
  m_manager.GetMirrors(mirrors);
  EXPECT_TRUE(mirrors.empty());

  m_kit.SetLoginState(FakeManager::LoginState::LoggedIn);
  IMirror::ProgressInfo progress;
  progress.done = 300;
  progress.total = 1000;
  progress.rate = 50;
  progress.phase = IMirror::ProgressInfo::kTransferring;
  // The mirror is scripted after being added; the kit shares the object, so later changes show
  // through the manager.
  work->SetProgressInfo(progress);
  HVXSync::TransferStatistic statistic;
  statistic.filesChangedRemotely = 4;
  statistic.errors = 1;
  work->SetTransferStatistic(statistic);
  work->SetState(IMirror::kOperationFailed);
  work->SetPathState(L"/home/ann/-work:\\x", IMirror::kPathNeedsAttention);

  m_manager.GetMirrors(mirrors);
  ASSERT_EQ(mirrors.size(), 2u);
  EXPECT_EQ(mirrors[0]->GetLocalPath(), L"/home/ann/Sync");
  const IMirror::ProgressInfo seen = mirrors[1]->GetProgressInfo();
  EXPECT_EQ(seen.done, 300);
  EXPECT_EQ(seen.total, 1000);
  EXPECT_EQ(seen.phase, IMirror::ProgressInfo::kTransferring);
  // The scripted statistic is returned for true only; false yields a default-constructed one.
  EXPECT_EQ(mirrors[1]->GetTransferStatistic(true), statistic);
  EXPECT_EQ(mirrors[1]->GetTransferStatistic(false), HVXSync::TransferStatistic{});

  SyncStateSummary summary;
  m_manager.GetSyncStateSummary(summary);
  // Trouble was scripted on the second mirror alone, which is enough to put the whole summary in
  // error.
  EXPECT_TRUE(summary.errorState);
  EXPECT_TRUE(summary.loggedIn);

  CHVXResIsPathInMirror answer;
  m_manager.IsPathInMirror(answer, L"/home/ann/-work:\\x");
  // The state comes from SetPathState for this exact path, and the path counts as root because it
  // is the mirror's own local path.
  EXPECT_EQ(answer.m_state, IMirror::kPathNeedsAttention);
  EXPECT_TRUE(answer.m_isRoot);
}

TEST_F(FakeManagerTest, WindowCallsAreRecordedAndACanceledTransferLeavesTheList) {
  Common::Observer::Stat first;
  first.id = 7;
  first.progress.done = 10;
  Common::Observer::Stat second;
  second.id = 9;
  m_kit.SetTransfers({first, second});
  auto mirror = std::make_shared<FakeMirror>(L"/home/ann/Sync");

  m_manager.AddMirror(L"/home/ann/new", 2);
  // This mirror was never added to the kit; the record takes its local path from the object passed
  // in.
  m_manager.BreakSync(mirror);
  m_manager.RemoveMirror(L"/home/ann/old");
  m_manager.CancelTransfer(7);
  m_manager.Shutdown();

  std::vector<Common::Observer::Stat> transfers;
  // Unlike the mirrors, transfers are listed without a login. Of ids 7 and 9, cancelling 7 leaves
  // only 9.
  m_manager.GetProgressInfo(transfers);
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].id, 9u);
  EXPECT_THAT(m_kit.Calls(),
              ElementsAre(FakeManager::Call{L"AddMirror", L"/home/ann/new", 2},
                          FakeManager::Call{L"BreakSync", L"/home/ann/Sync", 0},
                          FakeManager::Call{L"RemoveMirror", L"/home/ann/old", 0},
                          FakeManager::Call{L"CancelTransfer", L"", 7}, FakeManager::Call{L"Shutdown", L"", 0}));
}

// ---- the log ----

TEST_F(FakeManagerTest, LoggedEventsReachTheListenersAndTheLogWindow) {
  // A promise accepts one value, so the test relies on the listener hearing a single event.
  std::promise<std::wstring> heard;
  m_kit.AddLogListener([&heard](const Common::LogIssuer& issuer, const CHVXReqLogEvent::Event& event) {
    heard.set_value(issuer.GetInformation() + L": " + event.GetPath());
  });

  m_manager.LogEvent(Common::LogIssuerInformation(L"Mirror", L"/home/ann/Sync"),
                     CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Information, L"/home/ann/Sync/a.txt", L"",
                                            L"a line of the test"));

  EXPECT_EQ(heard.get_future().get(), L"/home/ann/Sync: /home/ann/Sync/a.txt");
  std::wstring text;
  // The log text is polled because it may lag behind the listener; each try refreshes text, and
  // the last one is checked below.
  TestSupport::Eventually(
      [&] {
        m_manager.GetLog()->GetText(text);
        return text.find(L"a line of the test") != std::wstring::npos;
      },
      30s);
  EXPECT_THAT(text, HasSubstr(L"[Mirror] [/home/ann/Sync] a line of the test"));
}

// ---- the settings store ----

TEST_F(FakeManagerTest, SettingsSavedInTheKitsStoreAreReadBackFromIt) {
  {
    // The inner scope destroys this object before the next is built, so the values read later must
    // come from the store.
    Settings settings(m_kit.Registry(), Settings::Edition::Desktop);
    settings.Load();
    settings.SetValue(Settings::Numeric::SyncInternal, 17);
    settings.SetRequestLogPath(L"/tmp/-requests:\\log");
    settings.Save();
  }
  Settings again(m_kit.Registry(), Settings::Edition::Desktop);
  again.Load();
  EXPECT_EQ(again.GetValue(Settings::Numeric::SyncInternal).value, 17);
  EXPECT_EQ(again.GetRequestLogPath(), L"/tmp/-requests:\\log");
  // Reads the raw entry, bypassing Settings, to pin the name and number type it is saved under.
  EXPECT_EQ(m_kit.Registry()->ReadUserDword(L"SyncInternal"), 17u);

  // The kit's store is its own: another kit starts empty.
  TestSupport::TempFolder otherFolder;
  FakeManager other(otherFolder.path());
  // The second argument is returned when the entry is missing; the first kit has saved a path
  // under this name, so "none" shows nothing is shared.
  EXPECT_EQ(other.Registry()->ReadUserString(L"RequestLogPath", L"none"), L"none");
}

}  // namespace
