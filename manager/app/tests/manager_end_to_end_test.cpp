// The manager end to end: the program's serving loop with the desktop edition's manager, the real sync
// engine and the web client against the web stand-in over HTTPS, the scripted user interface answering its
// dialogs, and pipe clients on real sockets. A fresh user logs in at a client's request, adds a synchronized
// folder through the folder chooser, files go both ways with the notification clients told of each (a client
// that stops reading is dropped), and the manager stops while a transfer hangs; clients of another user are
// refused.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/app/ManagerApp.h"
#include "manager/app/tests/ProgramRun.h"
#include "manager/core/HVXManagerForHVXE.h"
#include "manager/core/testing/ScriptedUserInterface.h"
#include "manager/core/tests/StandInManager.h"
#include "platform/Clock.h"
#include "platform/NamedPipe.h"
#include "platform/TextCodec.h"
#include "testing/WebStandIn.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ShiftedClock.h"

namespace ManagerEndToEndTest {
namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace std::chrono_literals;
using HVXUiTesting::ScriptedUserInterface;
using TestSupport::OffsetClock;

constexpr const char* kPassword = "Pw-Zq7!corr3ct";
constexpr const char* kWrongPassword = "Pw-Xk9!wr0ng";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The texts of the sync log's lines "[yyyy-mm-dd hh:mm:ss] [INFORMATION] [issuer] [information] text", in
// order; lines of another form or level are left out.
std::vector<std::string> InformationTexts(const std::string& log) {
  std::vector<std::string> texts;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find('\n', start);
    end = end == std::string::npos ? log.size() : end;
    std::string line = log.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string time = line.substr(0, 22);
    const bool timed = time.size() == 22 && time[0] == '[' && time[5] == '-' && time[8] == '-' && time[11] == ' ' &&
                       time[14] == ':' && time[17] == ':' && time.substr(20) == "] ";
    if (!timed || line.compare(22, 14, "[INFORMATION] ") != 0) {
      continue;
    }
    std::size_t at = 36;
    for (int part = 0; part < 2 && at != std::string::npos; ++part) {
      at = line[at] == '[' ? line.find("] ", at) : std::string::npos;
      at = at == std::string::npos ? at : at + 2;
    }
    if (at != std::string::npos) {
      texts.push_back(line.substr(at));
    }
  }
  return texts;
}

// A notification client that never reads its notices: a socket of its own that sends command 2 and takes
// the manager's answer, nothing more.
class SilentNotificationClient {
 public:
  SilentNotificationClient() {
    std::wstring socketPath;
    EXPECT_EQ(Platform::GetPipeSocketPath(GetManagerPipeName(), socketPath), 0u);
    const std::string file = Common::ToUtf8(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, file.c_str(), std::min(file.size() + 1, sizeof address.sun_path));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{30, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const unsigned char command[4] = {2, 0, 0, 0};
    unsigned char answer[8];
    const bool connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           ::send(m_fd, command, sizeof command, MSG_NOSIGNAL) == sizeof command &&
                           ::recv(m_fd, answer, sizeof answer, MSG_WAITALL) == sizeof answer;
    EXPECT_TRUE(connected) << std::strerror(errno);
  }
  ~SilentNotificationClient() { ::close(m_fd); }
  SilentNotificationClient(const SilentNotificationClient&) = delete;
  SilentNotificationClient& operator=(const SilentNotificationClient&) = delete;

  // How many bytes of notices wait unread.
  int Unread() const {
    int bytes = 0;
    return ::ioctl(m_fd, FIONREAD, &bytes) == 0 ? bytes : -1;
  }
  // Reads what waits into `bytes` (their count) and tells whether the manager closed the connection after it.
  bool ReadUntilClosed(std::size_t& bytes) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
      if (got <= 0) {
        return got == 0;
      }
      bytes += static_cast<std::size_t>(got);
    }
  }

 private:
  int m_fd = -1;
};

// The manager as the program serves it, on a thread of the test, with the scripted user interface, logging
// in to the service of ServeAlice.
class ManagerEndToEndTest : public ::testing::Test, protected ProgramRun {
 protected:
  ManagerEndToEndTest() { ServeAlice(m_service, kPassword); }

  ~ManagerEndToEndTest() override {
    if (m_serving.valid()) {
      StopManager();
    }
  }

  // Starts serving and waits until the manager answers on its pipe.
  void StartManager() {
    CHVXManagerForHVXE::Parts parts;
    parts.clientSettings = ManagerTesting::TrustingStandIn(m_service);
    parts.createSync = [](HVXSync::ISync::NotifyHandler* handler, HVXSync::IServiceCalls* calls,
                          std::shared_ptr<Common::Observer> observer, const std::wstring& folder,
                          const HVXSync::SyncSettings& settings) {
      return HVXSync::CreateSync(handler, calls, std::move(observer), folder, ManagerTesting::QuickEngine(settings));
    };
    CHVXManager::Editions editions;
    editions.desktop = [ui = m_ui, timing = m_timing, parts]() -> std::shared_ptr<IHVXManager> {
      return std::make_shared<CHVXManagerForHVXE>(ui, timing, parts);
    };
    m_serving = std::async(std::launch::async, [ui = m_ui, editions] {
      ChvxmanagerApp app(ui, editions);
      return app.InitInstance();
    });
    ASSERT_TRUE(TestSupport::Eventually(
        [this] {
          if (m_serving.wait_for(0s) == std::future_status::ready) {
            return true;
          }
          try {
            CHVXPipeClient probe(GetManagerPipeName(), 4, 2s);
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        kPatience, kPoll));
    ASSERT_NE(m_serving.wait_for(0s), std::future_status::ready) << "the manager ended at once";
  }

  // Asks the manager to stop through its pipe and returns its exit status.
  int StopManager() {
    try {
      CHVXPipeClient stop(GetManagerPipeName(), 1, 10s);
    } catch (const std::exception&) {
      // Already ending.
    }
    if (m_serving.wait_for(kPatience) != std::future_status::ready) {
      // Its threads hang and cannot be joined: the program ends here, with the report.
      ADD_FAILURE() << "the manager did not stop";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    return m_serving.get();
  }

  // A notification client of the manager (command 2 on its pipe); lives until the manager has ended.
  // Returns once the manager lists it: it hears every notice from then on.
  NoticeListener& Listen() {
    NoticeListener& listener = *m_listeners.emplace_back(std::make_unique<NoticeListener>());
    EXPECT_TRUE(listener.WaitUntilListed());
    return listener;
  }

  static std::shared_ptr<CHVXRequestBase> Ask(const CHVXRequestBase& request) {
    CHVXPipeClient client(GetManagerPipeName(), 0, kPatience);
    return client.Exchange(request);
  }
  static std::shared_ptr<CHVXResIsLogged> AskLogin() {
    return std::dynamic_pointer_cast<CHVXResIsLogged>(Ask(CHVXReqNoParams<PipeTag::LoginMethod>()));
  }
  static std::wstring ErrorText(const std::shared_ptr<CHVXRequestBase>& answer) {
    const auto* error = dynamic_cast<const CHVXResponseError*>(answer.get());
    return error != nullptr ? error->m_message : L"";
  }

  // A login at a client's request, answered with alice's credentials.
  void LogIn(NoticeListener& notices) {
    m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});
    const std::shared_ptr<CHVXResIsLogged> logged = AskLogin();
    ASSERT_NE(logged, nullptr);
    ASSERT_TRUE(logged->m_logged);
    ASSERT_TRUE(notices.WaitForWord("login"));
  }

  // The folder chooser's answer: /Projects of the Projects filespace, synchronized automatically.
  void ChooseProjects() {
    HVXUi::FolderChoice choice{L"fs-1", L"/Projects", L"Acme", L"projects", L"Projects", L"OWNER", true};
    m_ui->QueueAnswer(HVXUi::kSelectFilespaceFolderDialog, {HVXUi::kIdOk, choice, false});
  }

  // Adds `folder` as a two-way synchronized folder of /Projects at a client's request.
  void AddMirror(const fs::path& folder) {
    fs::create_directories(folder);
    ChooseProjects();
    const std::shared_ptr<CHVXRequestBase> answer =
        Ask(CHVXReqAddMirror(Common::FromUtf8(folder.string()), CHVXReqAddMirror::BothWays));
    ASSERT_NE(std::dynamic_pointer_cast<CHVXResNoResult<PipeTag::AddMirror>>(answer), nullptr)
        << Common::ToUtf8(ErrorText(answer));
  }

  static std::unique_ptr<CHVXResIsPathInMirror> PathState(const fs::path& path) {
    const std::shared_ptr<CHVXRequestBase> answer = Ask(CHVXReqIsPathInMirror(Common::FromUtf8(path.string())));
    const auto* state = dynamic_cast<const CHVXResIsPathInMirror*>(answer.get());
    return state != nullptr ? std::make_unique<CHVXResIsPathInMirror>(*state) : nullptr;
  }

  // The file's contents on the service; "-" while it is not there.
  std::string ServiceFile(const std::string& path) {
    try {
      return m_service.Model().ReadFile("fs-1", path);
    } catch (const std::exception&) {
      return "-";
    }
  }

  // Logs in and adds the home's folder Projects; returns the folder once its first synchronization has
  // completed (the sync log says so) and its root is called synchronized.
  fs::path SynchronizedProjects(NoticeListener& notices) {
    LogIn(notices);
    const fs::path projects = m_home.path() / "Projects";
    AddMirror(projects);
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          const std::unique_ptr<CHVXResIsPathInMirror> state = PathState(projects);
          return SyncLog().find(" has completed") != std::string::npos && state != nullptr &&
                 state->m_state == HVXSync::IMirror::kPathSynchronized;
        },
        kPatience, kPoll));
    return projects;
  }

  // The paths given to the recent-files list, in order.
  std::vector<std::string> RecentFiles() {
    std::vector<std::string> paths;
    for (const auto& call : m_ui->Calls()) {
      if (call.kind == "recent" && !call.texts.empty()) {
        paths.push_back(Common::ToUtf8(call.texts.front()));
      }
    }
    return paths;
  }

  fs::path DataFolder() const { return m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1"; }
  std::string SyncLog() const { return ReadFile(DataFolder() / "sync.log"); }

  std::vector<std::string> MethodsCalled() {
    std::vector<std::string> methods;
    for (const auto& request : m_service.Requests().All()) {
      methods.push_back(request.method);
    }
    return methods;
  }
  std::size_t CallsOf(const std::string& kind) {
    const auto calls = m_ui->Calls();
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.kind == kind; }));
  }
  bool LoginDialogAsked(const HVXUi::ThreadMessage& message) {
    const auto messages = m_ui->ThreadMessages();
    return std::find(messages.begin(), messages.end(), message) != messages.end();
  }

  ScopedQuillonEditionForTest m_edition{false};
  Testing::WebStandIn m_service;
  const std::shared_ptr<ScriptedUserInterface> m_ui = std::make_shared<ScriptedUserInterface>();
  CHVXManagerForHVXE::Timing m_timing;
  std::future<int> m_serving;
  // Declared after m_serving: they go once the manager has ended.
  std::vector<std::unique_ptr<NoticeListener>> m_listeners;
};

TEST_F(ManagerEndToEndTest, AStartWhileAManagerWithoutAWindowRunsSaysSoAndLeavesItServing) {
  StartManager();
  // The scripted interface publishes no main window: the second start has nothing to hand over to.
  std::unique_ptr<ManagerProcess> second = StartProgram(HVX_MANAGER_PATH);
  EXPECT_EQ(second->Wait(kPatience), kExitNormal) << second->Output();
  EXPECT_NE(second->Output().find(Common::ToUtf8(LoadAppString(1235))), std::string::npos) << second->Output();

  CHVXPipeClient probe(GetManagerPipeName(), 4, 10s);
  EXPECT_EQ(probe.GetServerProcessId(), static_cast<std::uint32_t>(::getpid())) << "the first manager still serves";
  EXPECT_EQ(StopManager(), kExitNormal);
}

TEST_F(ManagerEndToEndTest, AClientsLoginRequestLogsInThroughTheDialogAndEveryoneHearsOfIt) {
  StartManager();
  NoticeListener& shell = Listen();
  NoticeListener& explorer = Listen();
  m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});

  const std::shared_ptr<CHVXResIsLogged> logged = AskLogin();
  ASSERT_NE(logged, nullptr);
  EXPECT_TRUE(logged->m_logged);
  EXPECT_EQ(logged->m_memberId, L"alice");
  EXPECT_EQ(logged->m_orgId, L"org-1");
  EXPECT_EQ(logged->m_orgShortname, L"acme");
  EXPECT_EQ(logged->m_orgTitle, L"Acme");
  EXPECT_TRUE(LoginDialogAsked({HVXUi::kShowLogin, 0, 0}));
  EXPECT_TRUE(shell.WaitForWord("login"));
  EXPECT_TRUE(explorer.WaitForWord("login"));

  // A later question is answered from the login in effect: no dialog, no call.
  const std::size_t requests = m_service.Requests().All().size();
  const auto state = std::dynamic_pointer_cast<CHVXResIsLogged>(Ask(CHVXReqNoParams<PipeTag::IsLogged>()));
  ASSERT_NE(state, nullptr);
  EXPECT_TRUE(state->m_logged);
  EXPECT_EQ(state->m_memberId, L"alice");
  EXPECT_EQ(CallsOf("login"), 1u);

  const std::vector<std::string> methods = MethodsCalled();
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(methods.begin(), methods.begin() + 2),
            (std::vector<std::string>{"login", "getmember"}));
  EXPECT_EQ(m_service.Requests().All().size(), requests);

  // The log is written to its end once the manager has gone.
  EXPECT_EQ(StopManager(), kExitNormal);
  const std::string log = SyncLog();
  std::vector<std::string> steps;
  for (unsigned step : {1307u, 1308u, 1309u, 1310u, 1311u}) {
    steps.push_back(Common::ToUtf8(LoadAppString(step)));
  }
  std::vector<std::string> stepsLogged;
  for (const std::string& text : InformationTexts(log)) {
    if (std::find(steps.begin(), steps.end(), text) != steps.end()) {
      stepsLogged.push_back(text);
    }
  }
  EXPECT_EQ(stepsLogged, steps) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(ManagerEndToEndTest, ARefusedLoginAndACancelledOneAnswerNotLoggedIn) {
  StartManager();
  NoticeListener& notices = Listen();

  m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kWrongPassword)});
  const std::shared_ptr<CHVXResIsLogged> refused = AskLogin();
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->m_logged);
  EXPECT_EQ(CallsOf("loginfailed"), 1u);
  EXPECT_EQ(MethodsCalled(), std::vector<std::string>{"login"}) << "no member asked for, no logoff";

  ScriptedUserInterface::LoginAnswer cancel;
  cancel.cancel = true;
  m_ui->QueueLogin(cancel);
  const std::shared_ptr<CHVXResIsLogged> cancelled = AskLogin();
  ASSERT_NE(cancelled, nullptr);
  EXPECT_FALSE(cancelled->m_logged);
  EXPECT_EQ(CallsOf("login"), 2u) << "the dialog showed again";
  EXPECT_EQ(MethodsCalled(), std::vector<std::string>{"login"});

  // Nothing of the service is served without a login.
  const std::shared_ptr<CHVXRequestBase> listing = Ask(CHVXResBool<PipeTag::GetFileSpacesMethod>(false));
  EXPECT_NE(ErrorText(listing), L"");
  EXPECT_EQ(StopManager(), kExitNormal);
  EXPECT_FALSE(notices.Has("login"));
  EXPECT_EQ(SyncLog().find(kWrongPassword), std::string::npos);
}

// The service refuses the web client's own new login under a call of a client: the manager asks the user
// to log in again and runs the call once more, now with the new login.
TEST_F(ManagerEndToEndTest, ACallThatMeetsARefusedLoginAsksForTheLoginAndRunsOnceMore) {
  StartManager();
  LogIn(Listen());
  m_service.Requests().Clear();
  m_service.Model().ExpireAllTickets();
  m_service.Faults().Add("login",
                         Testing::Fault::WithStatus(403,
                                                    "{\"errorid\":\"INFORMATION_DOES_NOT_MATCH\","
                                                    "\"message\":\"member ID, organization or password is wrong\"}"));
  m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});

  const std::shared_ptr<CHVXRequestBase> answer = Ask(CHVXResBool<PipeTag::GetFileSpacesMethod>(false));
  const auto filespaces = std::dynamic_pointer_cast<CHVXResAPIMethod<PipeTag::GetFileSpacesMethod>>(answer);
  ASSERT_NE(filespaces, nullptr) << Common::ToUtf8(ErrorText(answer));
  ASSERT_EQ(filespaces->m_result.filespaces.size(), 1u);
  EXPECT_EQ(filespaces->m_result.filespaces[0].fileSpaceId, L"fs-1");
  EXPECT_TRUE(LoginDialogAsked({HVXUi::kShowLogin, 1, 0})) << "asked as a refused login";
  EXPECT_EQ(CallsOf("login"), 2u);
  EXPECT_EQ(m_service.Requests().Count("getfilespaces"), 2u) << "the refused call and its one repeat";
  // The refused call, the new login, then the call once more. The login wakes the waiting call before it
  // asks for the organization and the features, so those may come before or after the repeat.
  const std::vector<std::string> methods = MethodsCalled();
  EXPECT_EQ(methods.front(), "getfilespaces");
  const auto relogin = std::find(methods.begin(), methods.end(), "login");
  EXPECT_NE(std::find(relogin, methods.end(), "getfilespaces"), methods.end()) << "run once more after the login";
  EXPECT_EQ(StopManager(), kExitNormal);
}

TEST_F(ManagerEndToEndTest, AfterALogoffALoginRequestIsRefusedFor2000Milliseconds) {
  StartManager();
  LogIn(Listen());
  std::shared_ptr<CHVXManager> manager = CHVXManager::Instance();
  ASSERT_NE(manager, nullptr);
  const std::uint64_t logoffAt = Platform::GetTickCount64();
  {
    Platform::ManualClock stopped(logoffAt, Platform::CurrentClock().SystemTimeTicks());
    Platform::ScopedClockOverrideForTest useClock(stopped);
    ASSERT_TRUE(manager->Logoff(true));
    EXPECT_EQ(m_service.Requests().Count("logoff"), 1u);
    stopped.Advance(2000);
    const std::shared_ptr<CHVXResIsLogged> refused = AskLogin();
    ASSERT_NE(refused, nullptr);
    EXPECT_FALSE(refused->m_logged);
    EXPECT_EQ(CallsOf("login"), 1u) << "no dialog";
  }
  OffsetClock later(static_cast<std::int64_t>(logoffAt + 2001) - static_cast<std::int64_t>(Platform::GetTickCount64()));
  Platform::ScopedClockOverrideForTest useClock(later);
  m_ui->QueueLogin({L"alice", L"acme", Common::FromUtf8(kPassword)});
  const std::shared_ptr<CHVXResIsLogged> logged = AskLogin();
  ASSERT_NE(logged, nullptr);
  EXPECT_TRUE(logged->m_logged);
  EXPECT_EQ(CallsOf("login"), 2u);
  manager.reset();
  EXPECT_EQ(StopManager(), kExitNormal);
}

TEST_F(ManagerEndToEndTest, AFolderAddedThroughTheChooserIsSynchronizedAndItsPathsHaveStates) {
  m_service.Model().SeedFolder("fs-1", "/Projects/Plans");
  m_service.Model().SeedFile("fs-1", "/Projects/Plans/site.txt", "site plan");
  StartManager();
  NoticeListener& notices = Listen();
  LogIn(notices);
  const fs::path projects = m_home.path() / "Projects";
  AddMirror(projects);

  EXPECT_TRUE(fs::exists(DataFolder() / "0001[Projects]" / "mirror_conf"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return ReadFile(projects / "Plans" / "site.txt") == "site plan"; },
                                      kPatience, kPoll));
  struct Case {
    fs::path path;
    int state;
    bool isRoot;
    bool automatic;
  };
  const Case cases[] = {
      {projects, HVXSync::IMirror::kPathSynchronized, true, true},
      {projects / "Plans", HVXSync::IMirror::kPathSynchronized, false, true},
      {projects / "Plans" / "site.txt", HVXSync::IMirror::kPathSynchronized, false, true},
      // Not in any synchronized folder.
      {m_home.path(), 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<CHVXResIsPathInMirror> state;
    EXPECT_TRUE(TestSupport::Eventually(
        [&] {
          state = PathState(c.path);
          return state != nullptr && state->m_state == c.state;
        },
        kPatience, kPoll))
        << (state ? state->m_state : -1);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->m_isRoot, c.isRoot);
    EXPECT_EQ(state->m_automaticSync, c.automatic);
  }
  const auto dialogs = m_ui->Calls();
  const auto chooser = std::find_if(dialogs.begin(), dialogs.end(), [](const auto& call) {
    return call.kind == "dialog" && call.id == HVXUi::kSelectFilespaceFolderDialog;
  });
  ASSERT_NE(chooser, dialogs.end());
  EXPECT_EQ(chooser->texts, std::vector<std::wstring>{Common::FromUtf8(projects.string())});
  EXPECT_EQ(StopManager(), kExitNormal);
}

// A stop while a transfer hangs at the service ends the manager in time and normally.
TEST_F(ManagerEndToEndTest, AStopWhileADownloadHangsEndsTheManager) {
  m_service.Model().SeedFile("fs-1", "/Projects/stuck.txt", "never arrives");
  m_service.Faults().Add("getfile", Testing::Fault::Delayed(Testing::Fault::Kind::Stall, 600s),
                         Testing::FaultPlan::kAlways);
  StartManager();
  LogIn(Listen());
  AddMirror(m_home.path() / "Projects");
  ASSERT_TRUE(TestSupport::Eventually([&] { return m_service.Gauge().Current("getfile") > 0; }, kPatience, kPoll));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(StopManager(), kExitNormal);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kPatience) << "far below the stall";
  EXPECT_FALSE(fs::exists(m_home.path() / "Projects" / "stuck.txt"));
}

// A client of another user reaches neither the manager's requests nor its notices; the user's own clients
// are served as before.
TEST_F(ManagerEndToEndTest, AClientOfAnotherUserIsRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to connect as another user";
  }
  StartManager();
  NoticeListener& notices = Listen();
  std::wstring socketPath;
  ASSERT_EQ(Platform::GetPipeSocketPath(GetManagerPipeName(), socketPath), 0u);
  const std::string socketFile = Common::ToUtf8(socketPath);
  constexpr int kDenied = 11;

  // Each command a client sends first: a request connection, the notification connection, the stop.
  for (const std::uint32_t command : {0u, 2u, 1u}) {
    SCOPED_TRACE(command);
    // In the forked child only system calls: 0 when the manager closed the connection without a word.
    const auto connect = [&socketFile, command] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socketFile.c_str(), socketFile.size() + 1);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno == EACCES ? kDenied : 10;
      }
      const unsigned char bytes[4] = {static_cast<unsigned char>(command), 0, 0, 0};
      if (::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes)) {
        return 0;  // closed before the command
      }
      timeval limit{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      char answer[64];
      const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
      return got == 0 || (got < 0 && errno == ECONNRESET) ? 0 : 20;
    };
    const int result = m_root.ConnectThroughOpenWay(
        socketFile, [&connect] { return TestSupport::RunForkedAsAnotherUser(connect); },
        [](int outcome) { return outcome == kDenied; });
    EXPECT_EQ(result, 0);
  }

  // Still serving its own user, and its notices reach only the user's own client.
  const std::size_t refreshes = notices.Count("refresh");
  Ask(CHVXReqFSpacePath<PipeTag::RefreshFolders>(L"fs-1", L"/Projects"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return notices.Count("refresh") > refreshes; }, kPatience, kPoll));
  EXPECT_EQ(StopManager(), kExitNormal);
}

// A file made on the service arrives in the synchronized folder and one made there reaches the service. The
// sync log tells of both; the notification clients hear of each file by its full local path under the
// folder, however the engine named it in its event, and both files join the recent-files list.
TEST_F(ManagerEndToEndTest, FilesMadeOnEitherSideReachTheOtherAndTheClientsHearOfEach) {
  StartManager();
  NoticeListener& notices = Listen();
  const fs::path projects = SynchronizedProjects(notices);

  const fs::path downloaded = projects / "from the service.txt";
  const fs::path uploaded = projects / "made here.txt";
  m_service.Model().SeedFile("fs-1", "/Projects/from the service.txt", "made on the service");
  std::ofstream(uploaded, std::ios::binary) << "made here";
  EXPECT_TRUE(TestSupport::Eventually([&] { return ReadFile(downloaded) == "made on the service"; }, kPatience, kPoll));
  EXPECT_TRUE(
      TestSupport::Eventually([&] { return ServiceFile("/Projects/made here.txt") == "made here"; }, kPatience, kPoll));

  const std::string root = projects.string();
  const std::string downloadNotice = "changed " + root + " " + downloaded.string();
  const std::string uploadNotice = "changed " + root + " " + uploaded.string();
  EXPECT_TRUE(notices.WaitForWord(downloadNotice));
  EXPECT_TRUE(notices.WaitForWord(uploadNotice));
  EXPECT_TRUE(TestSupport::Eventually(
      [&] {
        const std::vector<std::string> recent = RecentFiles();
        return std::find(recent.begin(), recent.end(), downloaded.string()) != recent.end() &&
               std::find(recent.begin(), recent.end(), uploaded.string()) != recent.end();
      },
      kPatience, kPoll));
  EXPECT_EQ(StopManager(), kExitNormal);

  // Nothing else of the folder changed: every folder notice names one of the two files or the whole folder.
  const std::vector<std::string> allowed = {downloadNotice, uploadNotice, "changed " + root + " " + root + " all"};
  for (const std::string& notice : notices.Notices()) {
    if (notice.rfind("changed ", 0) == 0) {
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), notice), allowed.end()) << notice;
    }
  }
  for (const std::string& path : RecentFiles()) {
    EXPECT_TRUE(path == downloaded.string() || path == uploaded.string()) << path;
  }
  const std::vector<std::string> texts = InformationTexts(SyncLog());
  const std::string lines[] = {"File \"from the service.txt\" downloaded successfully.",
                               "File \"" + uploaded.string() + "\" uploaded successfully."};
  for (const std::string& line : lines) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line << "\n" << SyncLog();
  }
}

// A notification client that stopped reading is dropped once a write to it does not finish in time, part-way
// through the notices of new files; the clients before and after it in the manager's list still hear of
// every file, each by a notice of its own.
TEST_F(ManagerEndToEndTest, AClientThatStopsReadingIsDroppedAndTheOthersHearOfEveryFile) {
  StartManager();
  NoticeListener& before = Listen();
  const fs::path projects = SynchronizedProjects(before);

  // Refresh notices until one waits at the silent client: it is listed before the next one.
  SilentNotificationClient silent;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        Ask(CHVXReqFSpacePath<PipeTag::RefreshFolders>(L"fs-1", L"/Projects"));
        return TestSupport::Eventually([&] { return silent.Unread() > 0; }, 200ms, kPoll);
      },
      kPatience, kPoll));
  NoticeListener& after = Listen();
  const int unreadBeforeTheFiles = silent.Unread();

  // Long names make long notices: a few of them fill what the silent client's connection holds.
  constexpr int kFiles = 16;
  std::vector<std::string> notices;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = std::string(180, static_cast<char>('a' + i)) + "-" + std::to_string(i) + ".txt";
    m_service.Model().SeedFile("fs-1", "/Projects/" + name, "file " + std::to_string(i));
    notices.push_back("changed " + projects.string() + " " + (projects / name).string());
  }
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(before.WaitForWord(notices[i]));
    EXPECT_TRUE(after.WaitForWord(notices[i]));
  }
  std::size_t received = 0;
  EXPECT_TRUE(silent.ReadUntilClosed(received)) << "the silent client is dropped";
  EXPECT_GT(received, static_cast<std::size_t>(unreadBeforeTheFiles)) << "it was sent some of the files' notices";
  EXPECT_EQ(StopManager(), kExitNormal);
}

}  // namespace
}  // namespace ManagerEndToEndTest
