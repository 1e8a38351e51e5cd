// The manager end to end: the program's serving loop with the desktop edition's manager, the real sync
// engine and the web client against the web stand-in over HTTPS, the scripted user interface answering its
// dialogs, and pipe clients on real sockets. A fresh user logs in at a client's request, adds a synchronized
// folder through the folder chooser, and the manager stops while a transfer hangs; clients of another user
// are refused.
#include <signal.h>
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
#include "platform/Clock.h"
#include "platform/NamedPipe.h"
#include "platform/TextCodec.h"
#include "testing/WebStandIn.h"
#include "testing/support/AnotherUser.h"

namespace ManagerEndToEndTest {
namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace std::chrono_literals;
using HVXUiTesting::ScriptedUserInterface;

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

// The system's clock moved by an offset: the web client keeps running on real time while a test jumps past
// the login guard after a logoff.
class OffsetClock final : public Platform::Clock {
 public:
  explicit OffsetClock(std::int64_t offsetMilliseconds)
      : m_base(Platform::CurrentClock()), m_offset(offsetMilliseconds) {}
  std::uint64_t SteadyMilliseconds() const override { return m_base.SteadyMilliseconds() + m_offset; }
  std::uint64_t SystemTimeTicks() const override { return m_base.SystemTimeTicks(); }

 private:
  const Platform::Clock& m_base;
  const std::int64_t m_offset;
};

// The manager as the program serves it, on a thread of the test, with the scripted user interface. The
// service: organization acme, member alice, filespace "Drawings" (fs-1) holding the folder /Projects.
class ManagerEndToEndTest : public ::testing::Test, protected ProgramRun {
 protected:
  ManagerEndToEndTest() {
    Testing::OrganizationSeed acme;
    acme.orgId = "org-1";
    acme.shortname = "acme";
    acme.title = "Acme";
    m_service.Model().AddOrganization(acme);
    Testing::MemberSeed alice;
    alice.memberId = "alice";
    alice.orgShortname = "acme";
    alice.password = kPassword;
    alice.sessionLimit = 5;
    m_service.Model().AddMember(alice);
    Testing::FilespaceSeed drawings;
    drawings.fileSpaceId = "fs-1";
    drawings.orgShortname = "acme";
    drawings.shortname = "drawings";
    drawings.title = "Drawings";
    drawings.access = {{"alice", Testing::AccessLevel::Owner}};
    m_service.Model().AddFilespace(drawings);
    m_service.Model().SeedFolder("fs-1", "/Projects");
    // The stand-in's root is "<base>/api/hvx/"; the manager appends "hvx/" to the setting.
    CRegistryAccessor::instance()->WriteMachineString(L"URL", Common::FromUtf8(m_service.BaseUrl() + "/api/"));
  }

  ~ManagerEndToEndTest() override {
    if (m_serving.valid()) {
      StopManager();
    }
  }

  // Starts serving and waits until the manager answers on its pipe.
  void StartManager() {
    CHVXManagerForHVXE::Parts parts;
    const std::string caFile = m_service.CaFile();
    parts.clientSettings = [caFile] {
      HVXClient::Settings settings = BuildClientSettings(true);
      settings.SetCaFile(Common::FromUtf8(caFile));
      return settings;
    };
    // The engine's own parts, on the short timing of the engine's tests: a synchronization starts at once
    // and the detectors look every few milliseconds.
    parts.createSync = [](HVXSync::ISync::NotifyHandler* handler, HVXSync::IServiceCalls* calls,
                          std::shared_ptr<Common::Observer> observer, const std::wstring& folder,
                          HVXSync::SyncSettings settings) {
      settings.syncInterval = 150;
      settings.localScanInterval = 50;
      settings.firstSyncDelay = 0;
      HVXSync::EngineTiming& timing = settings.timing;
      timing.detectorTick = 5ms;
      timing.mirrorWorkerCycle = 10ms;
      timing.preparationPoll = 5ms;
      timing.restartDelay = 100ms;
      timing.executorPause = 20ms;
      timing.passInterval = 40ms;
      timing.localQuiet = 150ms;
      timing.firstSyncStep = 5ms;
      return HVXSync::CreateSync(handler, calls, std::move(observer), folder, settings);
    };
    CHVXManager::Editions editions;
    editions.desktop = [ui = m_ui, timing = m_timing, parts]() -> std::shared_ptr<IHVXManager> {
      return std::make_shared<CHVXManagerForHVXE>(ui, timing, parts);
    };
    m_serving = std::async(std::launch::async, [ui = m_ui, editions] {
      ChvxmanagerApp app(ui, editions);
      return app.InitInstance();
    });
    ASSERT_TRUE(WaitFor([this] {
      if (m_serving.wait_for(0s) == std::future_status::ready) {
        return true;
      }
      try {
        CHVXPipeClient probe(GetManagerPipeName(), 4, 2s);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    }));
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
  NoticeListener& Listen() { return *m_listeners.emplace_back(std::make_unique<NoticeListener>()); }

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

  // The folder chooser's answer: /Projects of the Drawings filespace, synchronized automatically.
  void ChooseProjects() {
    HVXUi::FolderChoice choice{L"fs-1", L"/Projects", L"Acme", L"drawings", L"Drawings", L"OWNER", true};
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
  const std::vector<std::string> methods = MethodsCalled();
  EXPECT_EQ(methods.front(), "getfilespaces");
  EXPECT_EQ(methods.back(), "getfilespaces");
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
  EXPECT_TRUE(WaitFor([&] { return ReadFile(projects / "Plans" / "site.txt") == "site plan"; }));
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
    EXPECT_TRUE(WaitFor([&] {
      state = PathState(c.path);
      return state != nullptr && state->m_state == c.state;
    })) << (state ? state->m_state : -1);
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
  ASSERT_TRUE(WaitFor([&] { return m_service.Gauge().Current("getfile") > 0; }));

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
  m_root.OpenWayForOthers();
  ASSERT_EQ(::chmod(socketFile.c_str(), 0777), 0);

  // Each command a client sends first: a request connection, the notification connection, the stop.
  for (const std::uint32_t command : {0u, 2u, 1u}) {
    SCOPED_TRACE(command);
    // In the forked child only system calls: 0 when the manager closed the connection without a word.
    const int result = TestSupport::RunForkedAsAnotherUser([&socketFile, command] {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, socketFile.c_str(), socketFile.size() + 1);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 10;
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
    });
    EXPECT_EQ(result, 0);
  }

  // Still serving its own user, and its notices reach only the user's own client.
  Ask(CHVXReqFSpacePath<PipeTag::RefreshFolders>(L"fs-1", L"/Projects"));
  EXPECT_TRUE(notices.WaitForWord("refresh"));
  EXPECT_EQ(StopManager(), kExitNormal);
}

}  // namespace
}  // namespace ManagerEndToEndTest
