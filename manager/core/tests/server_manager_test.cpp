// The server edition's manager against the double of the sync service, with the scripted user interface
// and a service manager double: the login through the service at start (starting a stopped service), its
// refusal, an absent service, the service's events as folder-change notices, the keep-alive, the logoff
// with its questions, and the operations answered by the service.
#include "manager/core/HVXManagerForQuillon.h"

#include <chrono>
#include <climits>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/Edition.h"
#include "ipc/messages/ManagerMessages.h"
#include "manager/core/CHVXManager.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/NoticeReader.h"
#include "manager/core/tests/ServerEditionFixture.h"
#include "testing/support/UserFolders.h"

namespace {

using namespace std::chrono_literals;
using Event = CHVXReqLogEvent::Event;
using Fault = HvxTesting::QuillonServiceDouble::Fault;
using FaultKind = HvxTesting::QuillonServiceDouble::FaultKind;
using HVXUiTesting::ScriptedUserInterface;
using State = HvxTesting::QuillonServiceDouble::State;

// Bound for waiting on a future. wait_for returns as soon as the future is ready, so a passing run
// pays nothing for the long limit, even on a loaded machine.
constexpr auto kPatience = 20s;

using ManagerTesting::Eventually;
using ManagerTesting::LoggedInService;
using ManagerTesting::ServiceFolder;

// The service double, its client, the starter and the controller come from the base fixture. The
// constructor builds no manager: a test first changes the double's state, the timing or the
// controller and then calls Manager(), because the login at start begins there and would miss a
// later change.
class ServerManagerTest : public ::testing::Test, protected ManagerTesting::ServerEditionFixture {
 protected:
  ServerManagerTest() {
    m_service.Update([](State& state) { state = LoggedInService(); });
    // Long enough that no keep-alive request mixes with the requests a test looks at. The
    // keep-alive test shortens it.
    m_timing.frontEnd.keepAlive = std::chrono::minutes(10);
  }

  // The order matters: the manager talks both to the notice pipe and to the service, so it is
  // stopped and let go before either of them closes. m_manager is null when a test ended before
  // calling Manager().
  ~ServerManagerTest() override {
    if (m_manager) {
      m_manager->Stop();
    }
    m_manager.reset();
    // The class keeps a manager for the process besides this fixture's pointer. It is released
    // here so that the next test's Create starts afresh.
    CHVXManager::Release();
    m_notices.Close();
    m_service.Stop();
  }

  // The process's manager in the server edition, as the start-up builds it.
  CHVXManagerForQuillon& Manager() {
    // The factory below captures these parts by value, so it does not depend on this local
    // variable. It also captures the fixture itself and must not be called after the fixture is
    // gone.
    CHVXManagerForQuillon::Parts parts;
    parts.service = m_client;
    parts.starter = m_starter;
    // The login at start waits until the notices have their client.
    m_controller->Hold();
    // A guard rather than a plain call at the end: the hold is lifted when the function is left,
    // whether by the return or by a std::bad_cast from the last line. In both cases that is after
    // the notice client was added.
    struct Release {
      ManagerTesting::ServiceControllerDouble& controller;
      ~Release() { controller.Release(); }
    } release{*m_controller};
    // The first factory stays empty and the second builds the server edition. The cast on the last
    // line depends on Create having used the second.
    m_manager = CHVXManager::Create(CHVXManager::Editions{{},
                                                          [this, parts]() -> std::shared_ptr<IHVXManager> {
                                                            return std::make_shared<CHVXManagerForQuillon>(
                                                                m_ui, m_timing, parts);
                                                          }},
                                    m_ui);
    m_manager->AddNotificationClient(m_notices.Server());
    // The reference form of dynamic_cast throws on another edition instead of giving null. The
    // result points into m_manager and is good only as long as the fixture holds it.
    return dynamic_cast<CHVXManagerForQuillon&>(*m_manager->GetEdition());
  }

  // Waits for the login at start to end, one way or the other.
  void WaitForLoginAttempt() {
    // What is seen here is the login request reaching the service, not its outcome, so a test that
    // needs the outcome waits for a further sign, such as event 69. The assertion leaves this
    // helper only; the calling test runs on.
    ASSERT_TRUE(Eventually([&] { return !m_service.Received<CHVXReqNoParams<PipeTag::LoginMethod>>().empty(); }));
  }

  // Counts by the class of the request. No test in this class clears the journal, so the login at
  // start is included: a count of 1 after a second Login() means that the second one sent nothing.
  template <class Request>
  std::size_t CountReceived() {
    return m_service.Received<Request>().size();
  }

  // The events the main form was given with this code, as their texts.
  std::vector<std::wstring> FormEventTexts(int code) {
    // An empty result means that no such event was posted yet, which is what the tests poll for.
    // The order of posting is kept.
    std::vector<std::wstring> texts;
    for (const Event& event : m_ui->GetForm()->PostedEvents()) {
      if (event.m_code == code) {
        texts.push_back(event.m_text);
      }
    }
    return texts;
  }

  // The same question at the other end: the texts of the LogEvent requests that reached the
  // service. Compared with FormEventTexts, it shows whether an event went to the user, to the
  // service or to both.
  std::vector<std::wstring> ServiceEventTexts(int code) {
    std::vector<std::wstring> texts;
    for (const CHVXReqLogEvent& request : m_service.Received<CHVXReqLogEvent>()) {
      if (request.m_event.m_code == code) {
        texts.push_back(request.m_event.m_text);
      }
    }
    return texts;
  }

  // Members are built in this order and destroyed in reverse, so the user's folders and the choice
  // of edition are in place before the user interface, the notices and the manager, and outlast
  // them.
  TestSupport::ScopedUserFolders m_home;
  ScopedQuillonEditionForTest m_edition{true};
  std::shared_ptr<ScriptedUserInterface> m_ui = std::make_shared<ScriptedUserInterface>();
  // Read when the factory builds the edition. A change after Manager() comes too late.
  CHVXManagerForQuillon::Timing m_timing;
  ManagerTesting::NoticeReader m_notices{L"\\\\.\\pipe\\server-notices"};
  std::shared_ptr<CHVXManager> m_manager;
};

// StartService() is not called here, so the login can succeed only if the manager has the service
// started. The other tests that call StartService() begin with a running one.
TEST_F(ServerManagerTest, AtStartAStoppedServiceIsStartedOnceAndTheLoginGoesThroughIt) {
  CHVXManagerForQuillon& manager = Manager();
  ASSERT_TRUE(m_notices.WaitForWord("login"));

  EXPECT_EQ(m_controller->Starts(), 1);
  EXPECT_EQ(CountReceived<CHVXReqNoParams<PipeTag::LoginMethod>>(), 1u);
  EXPECT_TRUE(manager.IsLoggedNoWait());
  EXPECT_TRUE(manager.IsLogged());
  EXPECT_EQ(m_ui->GetForm()->States(), std::vector<std::string>{"in"});
  // The values expected from here on are those LoggedInService() put into the double. They show
  // that the member, the organization, the features and the folders were fetched during the login,
  // not just the yes or no.
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  manager.GetMemberInfo(member);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->orgId, L"org-1");
  EXPECT_TRUE(manager.IsCurrentOrganizationReadOnly());
  EXPECT_TRUE(manager.HasFeature(L"BatchDeletion"));
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  manager.GetMirrors(mirrors);
  ASSERT_EQ(mirrors.size(), 1u);
  EXPECT_EQ(mirrors[0]->GetLocalPath(), L"/srv/a");
  // The login's steps are logged, and so reach the service's log.
  EXPECT_TRUE(Eventually([&] { return ServiceEventTexts(1).size() >= 5; }));

  // Logged in: another login asks the service nothing.
  std::shared_ptr<IQuillonExtension> extension;
  manager.GetQuillonExtension(extension);
  ASSERT_NE(extension, nullptr);
  // Both ways in are tried, the extension's Login and the outer manager's. The login count and the
  // start count must both stay at 1.
  extension->Login();
  EXPECT_EQ(CountReceived<CHVXReqNoParams<PipeTag::LoginMethod>>(), 1u);
  EXPECT_TRUE(m_manager->Login());
  EXPECT_EQ(m_controller->Starts(), 1);
}

TEST_F(ServerManagerTest, ARefusedLoginReachesTheUserWithItsCodeAndReleasesTheWaiters) {
  // A refusal is a regular answer with the logged flag false and a LoginError. The user's text
  // joins its two parts: "Unknown server id" and 2 become "Unknown server id (2)".
  m_service.Update([](State& state) {
    state.loginResult = CHVXResIsLogged(false, L"", L"", L"", L"", HVXClient::LoginError(L"Unknown server id", 2));
  });
  StartService();
  CHVXManagerForQuillon& manager = Manager();
  WaitForLoginAttempt();
  ASSERT_TRUE(Eventually([&] { return !FormEventTexts(69).empty(); }));
  EXPECT_EQ(FormEventTexts(69), std::vector<std::wstring>{L"Unknown server id (2)"});
  EXPECT_TRUE(Eventually([&] { return ServiceEventTexts(69) == std::vector<std::wstring>{L"Unknown server id (2)"}; }));

  EXPECT_FALSE(manager.IsLoggedNoWait());
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  // Must come back with an empty list although no login ever succeeded. If the failed login left
  // its waiters waiting, the test would hang here.
  manager.GetMirrors(mirrors);
  EXPECT_TRUE(mirrors.empty());
  // The service itself refused, so there is no login to take back. Compare the test where a step
  // after the service's login fails, which expects one logoff.
  EXPECT_EQ(CountReceived<CHVXReqNoParams<PipeTag::LogoffMethod>>(), 0u);
  EXPECT_EQ(m_controller->Starts(), 0);

  // A request's login asks the service again and, refused again, ends with "not logged in".
  const auto login = std::async(std::launch::async, [&] { return m_manager->Login(); });
  // Login runs on another thread so that a call that never ends shows up as a missed limit here.
  // Its value is not read; the direct call on the next line checks the answer.
  ASSERT_EQ(login.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(m_manager->Login());
  // One request from the start and at least one from the two later calls. The lower bound leaves
  // open how often a refused manager asks.
  EXPECT_GE(CountReceived<CHVXReqNoParams<PipeTag::LoginMethod>>(), 2u);
  EXPECT_EQ(m_notices.Count("login"), 0u);
}

TEST_F(ServerManagerTest, WithoutAServiceTheManagerRunsOnAndAnswersEmpty) {
  m_controller->SetInstalled(false);
  CHVXManagerForQuillon& manager = Manager();
  // The login's first request hides the failure: the general login failure with code 5.
  ASSERT_TRUE(Eventually([&] { return !FormEventTexts(69).empty(); }));
  // The client's Login raises nothing without a service and leaves the caller's error as it was,
  // so the form gets the general text and no word about the pipe.
  EXPECT_EQ(FormEventTexts(69),
            std::vector<std::wstring>{L"The Member ID, organization, and password combination is not correct (5)"});

  EXPECT_FALSE(manager.IsLogged());
  EXPECT_FALSE(manager.IsLoggedNoWait());
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  manager.GetMirrors(mirrors);
  EXPECT_TRUE(mirrors.empty());
  // Filled with one element on purpose: the client's GetObserverStats leaves existing elements
  // alone when it gets no answer, so an empty vector shows that the manager cleared it.
  std::vector<Common::Observer::Stat> transfers{Common::Observer::Stat{}};
  manager.GetProgressInfo(transfers);
  EXPECT_TRUE(transfers.empty());
  // This call and the next return nothing. They pass by not raising, since an exception would end
  // the test.
  manager.CancelTransfer(9);
  manager.LogEvent(Common::LogIssuerInformation(L"Client", L""), Event(1, Event::Information, {}, {}, L"x"));
  SyncStateSummary summary;
  manager.GetSyncStateSummary(summary);
  EXPECT_FALSE(summary.loggedIn);
  EXPECT_EQ(m_controller->Starts(), 0);
}

TEST_F(ServerManagerTest, TheServicesEventsBecomeTheFolderChangeNoticesOfItsFolders) {
  StartService();
  Manager();
  ASSERT_TRUE(m_notices.WaitForWord("login"));
  // Set after the login, so the manager finds the events when it next asks for the service's log.
  // The first names its folder in the last argument, the second has an empty one.
  m_service.Update([](State& state) {
    state.serviceLog = {
        LogEventData(Common::LogIssuerInformation(L"Mirror", L"/srv/a"), Event(8, L"/report.txt"), L"/srv/a"),
        LogEventData(Common::LogIssuerInformation(L"Service", L""), Event(3, L"/elsewhere.txt"), L""),
    };
  });
  // The notice gives the folder and then the full path, joined from the folder and the event's
  // path: "/srv/a" and "/report.txt" make "/srv/a/report.txt".
  ASSERT_TRUE(m_notices.WaitForWord("changed /srv/a /srv/a/report.txt"));
  // Handed over: the service forgets them.
  m_service.Update([](State& state) { state.serviceLog.clear(); });

  bool recent = false;
  // The user interface records calls of many kinds in one list, so the search accepts the entry at
  // any place and ignores the others.
  for (const auto& call : m_ui->Calls()) {
    recent |= call.kind == "recent" && call.texts == std::vector<std::wstring>{L"/srv/a/report.txt"};
  }
  EXPECT_TRUE(recent);
  // An event of no folder changes no folder, and nothing goes back to the service's log.
  for (const std::string& notice : m_notices.Notices()) {
    EXPECT_EQ(notice.find("elsewhere"), std::string::npos) << notice;
  }
  // The events came from the service's log. Sent back, they would be logged there again and handed
  // over again.
  EXPECT_TRUE(ServiceEventTexts(8).empty());
  EXPECT_TRUE(ServiceEventTexts(3).empty());
}

TEST_F(ServerManagerTest, AClientsEventGoesToTheServiceWithoutTheClientWaitingForIt) {
  StartService();
  CHVXManagerForQuillon& manager = Manager();
  ASSERT_TRUE(m_notices.WaitForWord("login"));
  // The login's own steps are with the service first.
  ASSERT_TRUE(Eventually([&] { return ServiceEventTexts(1).size() >= 5; }));
  // Holds the answers to LogEvent far longer than kPatience. The double still records a request
  // when it arrives, which is what the check below reads.
  m_service.SetFault<CHVXReqLogEvent>(Fault{FaultKind::kDelay, L"", std::chrono::minutes(10)});
  const auto logged = std::async(std::launch::async, [&] {
    // Three events, so that the later ones are logged while the first has no answer yet. If
    // LogEvent waited for answers, the loop could not end within the limit.
    for (int i = 0; i < 3; ++i) {
      manager.LogEvent(Common::LogIssuerInformation(L"Extension", L"ext-1"),
                       Event(1, Event::Warning, {}, {}, L"from a client"));
    }
  });
  ASSERT_EQ(logged.wait_for(kPatience), std::future_status::ready);
  // One arrival is enough. With the answers held, the test does not ask when the other two follow.
  EXPECT_TRUE(
      Eventually([&] { return !ServiceEventTexts(1).empty() && ServiceEventTexts(1).back() == L"from a client"; }));
  // Lifted before the fixture's destructor stops the manager, which may still have an event
  // without an answer.
  m_service.ClearFaults();
}

TEST_F(ServerManagerTest, TheKeepAliveRunsLoggedInOrNot) {
  m_timing.frontEnd.keepAlive = 50ms;
  m_service.Update([](State& state) { state.loginResult = CHVXResIsLogged(); });
  StartService();
  Manager();
  // Three requests rather than one show that the keep-alive repeats. The test waits for no login
  // notice, so the requests have to come whatever became of the login.
  EXPECT_TRUE(Eventually([&] { return CountReceived<CHVXReqHvxManagerRunning>() >= 3; }));
  for (const CHVXReqHvxManagerRunning& request : m_service.Received<CHVXReqHvxManagerRunning>()) {
    EXPECT_TRUE(request.m_running);
  }
}

TEST_F(ServerManagerTest, ClearingTheLogStartsAStoppedServiceFirst) {
  m_controller->SetInstalled(true);
  CHVXManagerForQuillon& manager = Manager();
  ASSERT_TRUE(m_notices.WaitForWord("login"));
  // The first start was for the login at start. With the service stopped again, clearing has to
  // cause a second one, hence 2 below; the client's own ClearLog would raise ExPipe here.
  StopService();
  manager.GetLog()->Clear();
  EXPECT_EQ(m_controller->Starts(), 2);
  EXPECT_EQ(CountReceived<CHVXReqClearLog>(), 1u);
}

TEST_F(ServerManagerTest, ALogoffAsksWhileTheServiceTransfersUnlessSilent) {
  StartService();
  CHVXManagerForQuillon& manager = Manager();
  ASSERT_TRUE(m_notices.WaitForWord("login"));
  // One running transfer is what makes a logoff ask. It stays in the double's state for the silent
  // logoff too, so that one skips the question although the reason for it still exists.
  m_service.Update([](State& state) {
    state.operations = {
        CHVXResGetObserverStats::Stat(9, HVXClient::TransferInfo(6, L"/srv/a/f", L"/docs/f", 100), Common::Progress())};
  });

  // Refused: nothing changes.
  m_ui->QueueAnswer(0, {HVXUi::kIdNo, std::nullopt, false});
  // The queued "No" ends the logoff before anything is sent: the result is false, the login stands
  // and the service sees no request.
  EXPECT_FALSE(manager.Logoff(false));
  EXPECT_TRUE(manager.IsLoggedNoWait());
  EXPECT_EQ(CountReceived<CHVXReqNoParams<PipeTag::LogoffMethod>>(), 0u);

  // Silent: asks nothing.
  const std::size_t boxes = m_ui->Calls().size();
  EXPECT_TRUE(manager.Logoff(true));
  EXPECT_EQ(m_ui->Calls().size(), boxes);
  EXPECT_FALSE(manager.IsLoggedNoWait());
  EXPECT_EQ(CountReceived<CHVXReqNoParams<PipeTag::LogoffMethod>>(), 1u);
  ASSERT_TRUE(m_notices.WaitForWord("logoff"));
  EXPECT_EQ(m_ui->GetForm()->States(), (std::vector<std::string>{"in", "off"}));
  // After the logoff the manager gives a null member and no folders, though the double's state
  // still describes both.
  std::shared_ptr<HVXClient::Records::MemberInformation> member;
  manager.GetMemberInfo(member);
  EXPECT_EQ(member, nullptr);
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  manager.GetMirrors(mirrors);
  EXPECT_TRUE(mirrors.empty());
}

TEST_F(ServerManagerTest, AFailureAfterTheServiceLoggedInLogsTheServiceOffAgain) {
  // The service accepts the login and then fails the next step, the question for the member. The
  // manager must not leave the service logged in while it reports itself as logged off.
  m_service.SetFault<CHVXReqNoParams<PipeTag::GetMemberMethod>>(Fault{FaultKind::kErrorAnswer, L"No member", 0ms});
  StartService();
  CHVXManagerForQuillon& manager = Manager();
  ASSERT_TRUE(Eventually([&] { return !FormEventTexts(69).empty(); }));
  // An error answer reaches the user as its bare text. The code in brackets is added for a
  // LoginError, as in the refusal test.
  EXPECT_EQ(FormEventTexts(69), std::vector<std::wstring>{L"No member"});
  // Read without waiting, so this check relies on the logoff request going out before the form
  // hears of the failure.
  EXPECT_EQ(CountReceived<CHVXReqNoParams<PipeTag::LogoffMethod>>(), 1u);
  EXPECT_FALSE(manager.IsLoggedNoWait());
  std::vector<std::shared_ptr<HVXSync::IMirror>> mirrors;
  manager.GetMirrors(mirrors);
  EXPECT_TRUE(mirrors.empty());
  EXPECT_EQ(m_notices.Count("login"), 0u);
}

TEST_F(ServerManagerTest, TheServiceAnswersForTheFolderChooserAndTheTransfers) {
  m_service.Update([](State& state) {
    HVXClient::Records::DirEntry entry;
    entry.entryName = L"a.txt";
    // Listings are found by the pair of filespace and path, so Dir below must ask with exactly
    // these two strings.
    state.listings[{L"fs-1", L"/docs"}].entries = {entry};
  });
  StartService();
  CHVXManagerForQuillon& manager = Manager();
  ASSERT_TRUE(m_notices.WaitForWord("login"));

  std::shared_ptr<IHVXZavidaziExtension> desktopOnly;
  manager.GetZavidaziExtension(desktopOnly);
  // The pointer stays null in this edition, so a caller has to test it before use. INT_MAX on the
  // next line stands for no limit on folders.
  EXPECT_EQ(desktopOnly, nullptr);
  EXPECT_EQ(manager.GetMaxSyncFolders(), INT_MAX);

  std::shared_ptr<IQuillonExtension> extension;
  manager.GetQuillonExtension(extension);
  std::vector<HVXClient::Records::DirEntry> entries;
  extension->Dir(entries, L"fs-1", L"/docs");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entryName, L"a.txt");
  // Neither call returns anything. The journal is the evidence that each became exactly one
  // request.
  extension->MkDir(L"fs-1", L"/docs/new");
  extension->Ren(L"fs-1", L"/docs/new", L"/docs/newer");
  EXPECT_EQ(m_service.Received<CHVXReqFSpacePath<PipeTag::MkDirMethod>>().size(), 1u);
  EXPECT_EQ(m_service.Received<CHVXReqFSpacePathPath<PipeTag::RenMethod>>().size(), 1u);

  manager.CancelTransfer(9);
  const auto aborted = m_service.Received<CHVXReqAbortOperation>();
  ASSERT_EQ(aborted.size(), 1u);
  EXPECT_EQ(aborted[0].m_id, 9u);
}

}  // namespace
