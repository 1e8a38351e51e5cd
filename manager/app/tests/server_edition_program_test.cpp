// The hvxmanager program installed as the server edition (its sync service's program file beside it), run
// for real against the double of the sync service on the machine's service pipe, with a stand-in of
// systemctl on PATH for the system's service manager: the service started when it is stopped, the login
// through it, its refusal, an absent service, the service's events as notices, the clients' events passed
// to it, the keep-alive, the stop, and the requests that only the desktop edition serves.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/MirrorMessages.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/app/ManagerApp.h"
#include "manager/app/tests/ProgramRun.h"
#include "manager/core/tests/ServerEditionFixture.h"
#include "platform/NamedPipe.h"
#include "platform/SingleInstance.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/WindowLocator.h"
#include "testing/servicedouble/QuillonServiceDouble.h"
#include "testing/support/NoDisplay.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ServerEditionProgramTest {
namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace std::chrono_literals;
using namespace PipeTag;
using Platform::kErrorSuccess;
using Event = CHVXReqLogEvent::Event;
using Fault = HvxTesting::QuillonServiceDouble::Fault;
using FaultKind = HvxTesting::QuillonServiceDouble::FaultKind;
using State = HvxTesting::QuillonServiceDouble::State;

[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

constexpr char kServiceName[] = "OrvaneQuillonSvc";

// systemctl as the manager runs it, on a service whose state is a few files: "installed", "running". A
// start of an installed service marks "start-requested" and returns once the test made the service run;
// a unit that is not installed cannot start (status 5, as systemctl's "Unit not found"). Each call is one
// line of "calls".
constexpr char kFakeSystemctl[] = R"(#!/bin/sh
state="$(dirname "$0")/state"
printf '%s\n' "$*" >> "$state/calls"
case "$1" in
  is-active)
    if [ -e "$state/running" ]; then echo active; exit 0; fi
    echo inactive
    exit 3 ;;
  start)
    [ -e "$state/installed" ] || exit 5
    : > "$state/start-requested"
    while [ -d "$state" ] && [ ! -e "$state/running" ]; do sleep 0.05; done
    [ -e "$state/running" ]
    exit $? ;;
esac
exit 1
)";

// The logged-in service of the server edition's tests, with its folder's root synchronized.
State ServiceWithAFolder() {
  State state = ManagerTesting::LoggedInService();
  state.pathStates[{L"/srv/a", L"/srv/a"}] = 2;
  return state;
}

std::wstring ErrorText(const std::shared_ptr<CHVXRequestBase>& answer) {
  const auto error = std::dynamic_pointer_cast<CHVXResponseError>(answer);
  return error ? error->m_message : L"(not an error answer)";
}

class ServerEditionProgramTest : public ::testing::Test, protected ManagerProgramTesting::ProgramRun {
 protected:
  ServerEditionProgramTest() {
    // The service's socket folder lies in a folder of root's, as the system's runtime folder is.
    fs::permissions(m_root.path() / "run", fs::perms(0755));

    // The installation: the manager with the service's program file beside it.
    fs::create_directory(Installation());
    std::error_code linked;
    fs::create_hard_link(HVX_MANAGER_PATH, Installation() / "hvxmanager", linked);
    if (linked) {
      fs::copy_file(HVX_MANAGER_PATH, Installation() / "hvxmanager");
    }
    std::ofstream(Installation() / "quillonsvc.exe") << "the sync service";

    fs::create_directories(StateFolder());
    std::ofstream(m_tools.path() / "systemctl") << kFakeSystemctl;
    fs::permissions(m_tools.path() / "systemctl", fs::perms(0755));
  }

  ~ServerEditionProgramTest() override {
    // A start still waiting in the stand-in of systemctl ends with its folder.
    fs::remove_all(StateFolder());
    m_service.Stop();
  }

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root: the service pipe's folder must lie in a folder of root's";
    }
  }

  std::unique_ptr<ManagerProcess> Start() { return StartProgram(Installation() / "hvxmanager"); }

  static std::shared_ptr<CHVXRequestBase> Ask(const CHVXRequestBase& request,
                                              std::chrono::milliseconds timeout = kPatience) {
    CHVXPipeClient client(GetManagerPipeName(), 0, timeout);
    return client.Exchange(request);
  }

  // The service as the system's service manager sees it.
  void Install() { std::ofstream(StateFolder() / "installed"); }
  // Serves the double, as the running service does.
  void ServiceUp() {
    m_service.Start();
    std::ofstream(StateFolder() / "running");
  }
  bool WaitForStartRequest() {
    return TestSupport::Eventually([&] { return fs::exists(StateFolder() / "start-requested"); }, kPatience, kPoll);
  }
  std::vector<std::string> SystemctlCalls() const {
    std::vector<std::string> calls;
    std::ifstream in(StateFolder() / "calls");
    for (std::string line; std::getline(in, line);) {
      calls.push_back(line);
    }
    return calls;
  }

  template <class Request>
  std::size_t CountReceived() const {
    return m_service.Received<Request>().size();
  }
  bool ServiceGotEvent(const std::wstring& text) const {
    for (const CHVXReqLogEvent& request : m_service.Received<CHVXReqLogEvent>()) {
      if (request.m_event.m_text == text) {
        return true;
      }
    }
    return false;
  }
  // The texts of the events the service got, in order, for a failure's message.
  std::string ReceivedEventTexts() const {
    std::string texts;
    for (const CHVXReqLogEvent& request : m_service.Received<CHVXReqLogEvent>()) {
      texts += " \"" + Common::ToUtf8(request.m_event.m_text) + "\"";
    }
    return "the service got:" + texts;
  }

  // A client's event for the log, through the manager's pipe as the shell libraries send theirs.
  static std::shared_ptr<CHVXRequestBase> SendLogEvent(const std::wstring& text, std::chrono::milliseconds timeout) {
    return Ask(CHVXReqLogEvent(Event(1, Event::Warning, L"", L"", text), L"Extension", L"ext-1"), timeout);
  }

  // The manager logged in through a running service with the folder "/srv/a".
  std::unique_ptr<ManagerProcess> StartLoggedIn(std::unique_ptr<NoticeListener>& notices) {
    m_service.Update([](State& state) { state = ServiceWithAFolder(); });
    Install();
    ServiceUp();
    std::unique_ptr<ManagerProcess> manager = Start();
    EXPECT_TRUE(WaitUntilServing()) << manager->Output();
    notices = std::make_unique<NoticeListener>();
    // The login at start may have been over before the listener came: a client's login then finds it.
    EXPECT_TRUE(
        TestSupport::Eventually([&] { return CountReceived<CHVXReqNoParams<LoginMethod>>() >= 1; }, kPatience, kPoll))
        << "no login at start";
    const auto logged = std::dynamic_pointer_cast<CHVXResIsLogged>(Ask(CHVXReqNoParams<LoginMethod>()));
    EXPECT_TRUE(logged && logged->m_logged) << manager->Output();
    return manager;
  }

  // Stops the manager as the stop tool does and checks that nothing is left behind.
  static void StopCleanly(ManagerProcess& manager, std::uint32_t command) {
    { CHVXPipeClient stop(GetManagerPipeName(), command, 10s); }
    EXPECT_EQ(manager.Wait(kPatience), 0) << manager.Output();
    std::wstring socket;
    ASSERT_EQ(Platform::GetPipeSocketPath(GetManagerPipeName(), socket), kErrorSuccess);
    EXPECT_FALSE(fs::exists(Platform::FileNameToBytes(socket)));
    std::unique_ptr<Platform::SingleInstanceMutex> mutex;
    EXPECT_EQ(Platform::SingleInstanceMutex::Create(GetSingleInstanceMutexName(), mutex), kErrorSuccess);
  }

  fs::path Installation() const { return m_home.path() / "installation"; }
  fs::path StateFolder() const { return m_tools.path() / "state"; }

  TestSupport::TempFolder m_tools;
  TestSupport::ScopedEnv m_path{"PATH",
                                m_tools.path().string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")};
  // The names the server edition's manager uses (its pipe, its window), as this process computes them.
  ScopedQuillonEditionForTest m_edition{true};
  HvxTesting::QuillonServiceDouble m_service{GetQuillonPipeName()};
};

TEST_F(ServerEditionProgramTest, AStoppedServiceIsStartedOnceThenTheLoginThroughItReachesTheClients) {
  m_service.Update([](State& state) { state = ServiceWithAFolder(); });
  Install();
  // Declared first: the listener ends after the manager.
  std::unique_ptr<NoticeListener> notices;
  std::unique_ptr<ManagerProcess> manager = Start();
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  notices = std::make_unique<NoticeListener>();
  ASSERT_TRUE(notices->WaitUntilListed());
  {
    // The manager waits for the start it asked for; the service comes up only now.
    ASSERT_TRUE(WaitForStartRequest()) << manager->Output();
    ServiceUp();
    EXPECT_TRUE(notices->WaitForWord("login")) << manager->Output();

    const std::string service = std::string(" -- ") + kServiceName;
    EXPECT_EQ(SystemctlCalls(), (std::vector<std::string>{"is-active" + service, "start" + service}));
    EXPECT_EQ(CountReceived<CHVXReqNoParams<LoginMethod>>(), 1u);
    const auto logged = std::dynamic_pointer_cast<CHVXResIsLogged>(Ask(CHVXReqNoParams<IsLogged>()));
    ASSERT_NE(logged, nullptr);
    EXPECT_TRUE(logged->m_logged);
    EXPECT_EQ(logged->m_memberId, L"server-7");
    // The service's folder is the manager's.
    const auto inMirror = std::dynamic_pointer_cast<CHVXResIsPathInMirror>(Ask(CHVXReqIsPathInMirror(L"/srv/a")));
    ASSERT_NE(inMirror, nullptr);
    EXPECT_EQ(inMirror->m_state, 2);
    EXPECT_TRUE(inMirror->m_isRoot);

    StopCleanly(*manager, 1);
  }
  // Nothing else was asked of the service manager.
  EXPECT_EQ(SystemctlCalls().size(), 2u);
}

TEST_F(ServerEditionProgramTest, ARefusedLoginIsShownWithItsCodeAndTheWaitingClientIsAnswered) {
  m_service.Update([](State& state) {
    state.loginResult = CHVXResIsLogged(false, L"", L"", L"", L"", HVXClient::LoginError(L"Unknown server id", 2));
  });
  Install();
  ServiceUp();
  std::unique_ptr<ManagerProcess> manager = Start();
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  EXPECT_TRUE(TestSupport::Eventually(
      [&] { return manager->Output().find("Unknown server id (2)") != std::string::npos; }, kPatience, kPoll))
      << manager->Output();

  // A client that asks for the login is answered, not left waiting.
  const auto logged = std::dynamic_pointer_cast<CHVXResIsLogged>(Ask(CHVXReqNoParams<LoginMethod>()));
  ASSERT_NE(logged, nullptr);
  EXPECT_FALSE(logged->m_logged);
  // A running service is never started.
  for (const std::string& call : SystemctlCalls()) {
    EXPECT_EQ(call.rfind("is-active", 0), 0u) << call;
  }
  StopCleanly(*manager, 1);
}

TEST_F(ServerEditionProgramTest, WithoutTheServiceTheManagerRunsOnWithNoFolders) {
  // Not installed: systemctl knows no such unit and cannot start it.
  std::unique_ptr<ManagerProcess> manager = Start();
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  // The login's first request hides the failure: the general login failure with code 5.
  const std::string failure = Common::ToUtf8(LoadAppString(2005)) + " (5)";
  EXPECT_TRUE(
      TestSupport::Eventually([&] { return manager->Output().find(failure) != std::string::npos; }, kPatience, kPoll))
      << manager->Output();

  const auto logged = std::dynamic_pointer_cast<CHVXResIsLogged>(Ask(CHVXReqNoParams<IsLogged>()));
  ASSERT_NE(logged, nullptr);
  EXPECT_FALSE(logged->m_logged);
  const auto inMirror =
      std::dynamic_pointer_cast<CHVXResIsPathInMirror>(Ask(CHVXReqIsPathInMirror(L"/srv/a/report.txt")));
  ASSERT_NE(inMirror, nullptr);
  EXPECT_EQ(inMirror->m_state, 1);
  EXPECT_FALSE(inMirror->m_isRoot);
  // A client's event is lost with the service, and the client is answered all the same.
  EXPECT_NE(std::dynamic_pointer_cast<CHVXResLogEvent>(SendLogEvent(L"nobody hears this", kPatience)), nullptr);
  EXPECT_FALSE(manager->Wait(0ms).has_value()) << "the manager runs on";
  StopCleanly(*manager, 1);
}

TEST_F(ServerEditionProgramTest, TheServicesEventsBecomeTheFolderChangeNoticesOfItsFolders) {
  std::unique_ptr<NoticeListener> notices;
  std::unique_ptr<ManagerProcess> manager = StartLoggedIn(notices);
  const auto sent = std::chrono::steady_clock::now();
  m_service.Update([](State& state) {
    state.serviceLog = {
        LogEventData(Common::LogIssuerInformation(L"Mirror", L"/srv/a"), Event(8, L"/report.txt"), L"/srv/a")};
  });
  ASSERT_TRUE(notices->WaitForWord("changed /srv/a /srv/a/report.txt")) << manager->Output();
  // The service polls once a second; the figure shows how long the notice took here.
  RecordProperty(
      "service_event_to_notice_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count()));
  m_service.Update([](State& state) { state.serviceLog.clear(); });
  StopCleanly(*manager, 1);
}

TEST_F(ServerEditionProgramTest, AClientsEventReachesTheServiceWithoutTheClientWaitingForTheService) {
  std::unique_ptr<NoticeListener> notices;
  std::unique_ptr<ManagerProcess> manager = StartLoggedIn(notices);
  // The events go to the service in order: once this one is there, the login's own are too.
  SendLogEvent(L"before the service slows down", kPatience);
  ASSERT_TRUE(
      TestSupport::Eventually([&] { return ServiceGotEvent(L"before the service slows down"); }, kPatience, kPoll));
  // The service takes the events and holds their answers back far longer than the client waits.
  m_service.SetFault<CHVXReqLogEvent>(Fault{FaultKind::kDelay, L"", std::chrono::minutes(10)});
  for (const wchar_t* text : {L"first from a client", L"second from a client"}) {
    std::shared_ptr<CHVXRequestBase> answer;
    EXPECT_NO_THROW(answer = SendLogEvent(text, 20s)) << Common::ToUtf8(text);
    EXPECT_NE(std::dynamic_pointer_cast<CHVXResLogEvent>(answer), nullptr) << Common::ToUtf8(text);
  }
  EXPECT_TRUE(TestSupport::Eventually([&] { return ServiceGotEvent(L"first from a client"); }, kPatience, kPoll))
      << ReceivedEventTexts();
  // The service going away lets the held event go; the manager still stops at once.
  m_service.Stop();
  StopCleanly(*manager, 1);
}

TEST_F(ServerEditionProgramTest, KeepAlivesGoEveryTenSecondsUntilCommandThreeLogsOffAndStops) {
  std::unique_ptr<NoticeListener> notices;
  std::unique_ptr<ManagerProcess> manager = StartLoggedIn(notices);
  std::vector<std::chrono::steady_clock::time_point> seen;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        while (seen.size() < CountReceived<CHVXReqHvxManagerRunning>()) {
          seen.push_back(std::chrono::steady_clock::now());
        }
        return seen.size() >= 2;
      },
      kPatience + 20s, kPoll))
      << manager->Output();
  const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(seen[1] - seen[0]);
  RecordProperty("keep_alive_interval_ms", static_cast<int>(interval.count()));
  // Never sooner than their interval, whatever the load delays (a late first one shortens the gap).
  EXPECT_GE(interval, 5s);
  for (const CHVXReqHvxManagerRunning& request : m_service.Received<CHVXReqHvxManagerRunning>()) {
    EXPECT_TRUE(request.m_running);
  }

  StopCleanly(*manager, 3);
  EXPECT_EQ(CountReceived<CHVXReqNoParams<LogoffMethod>>(), 1u);
  EXPECT_TRUE(notices->WaitForWord("logoff"));
}

TEST_F(ServerEditionProgramTest, RequestsOnlyTheDesktopEditionServesAreAnsweredWithAnError) {
  std::unique_ptr<NoticeListener> notices;
  std::unique_ptr<ManagerProcess> manager = StartLoggedIn(notices);
  const std::vector<std::shared_ptr<CHVXRequestBase>> requests = {
      std::make_shared<CHVXReqFSpacePath<MirrorFile>>(L"fs-1", L"/docs/a.txt"),
      std::make_shared<CHVXReqGetMirrorDir>(),
      std::make_shared<CHVXReqCanCreateFilespace>(),
      std::make_shared<CHVXResBool<GetFileSpacesMethod>>(false),
      std::make_shared<CHVXReqDir>(L"fs-1", L"/docs", 1),
      std::make_shared<CHVXReqGetFileStream>(L"fs-1", L"/docs/a.txt", 1),
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(typeid(*request).name());
    EXPECT_NE(ErrorText(Ask(*request)).find(L"Unknown request"), std::wstring::npos);
  }
  // None of them reached the service, and the manager's own requests are answered as before.
  EXPECT_EQ(CountReceived<CHVXResBool<GetFileSpacesMethod>>(), 0u);
  EXPECT_EQ(CountReceived<CHVXReqDir>(), 0u);
  const auto edition = std::dynamic_pointer_cast<CHVXResBool<CheckIsQuillonApplication>>(
      Ask(CHVXReqNoParams<CheckIsQuillonApplication>()));
  ASSERT_NE(edition, nullptr);
  EXPECT_TRUE(edition->m_value);
  StopCleanly(*manager, 1);
}

}  // namespace
}  // namespace ServerEditionProgramTest
