// The hvxmanager program, run for real with folders of its own: one manager per user (a second start hands
// over to the running one), every way of stopping it (its log written out, its socket gone, its lock
// free), a start after a killed manager, and the exit statuses of the starts that cannot serve.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/Text.h"
#include "ipc/AppInfo.h"
#include "ipc/AppStrings.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/LogEvent.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/WebApiMessages.h"
#include "manager/app/ManagerApp.h"
#include "manager/app/tests/ProgramRun.h"
#include "platform/NamedPipe.h"
#include "platform/SingleInstance.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/WindowLocator.h"
#include "platform/testing/ProxyEnvironment.h"
#include "testing/WebStandIn.h"
#include "testing/support/FakeNetworkManager.h"
#include "testing/support/NoDisplay.h"
#include "testing/support/PrivateBus.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace ManagerTest {
namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace std::chrono_literals;
using Platform::kErrorSuccess;

[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

class ManagerProgramTest : public ::testing::Test, protected ManagerProgramTesting::ProgramRun {
 protected:
  ManagerProgramTest() { SetServiceUrl(L"http://127.0.0.1:9/api/"); }

  static void SetServiceUrl(const std::wstring& url) { CRegistryAccessor::instance()->WriteMachineString(L"URL", url); }

  std::unique_ptr<ManagerProcess> Start(ManagerProcess::Terminal terminal = ManagerProcess::Terminal::kNone) {
    return StartProgram(HVX_MANAGER_PATH, terminal);
  }

  static std::wstring PipeName() { return GetManagerPipeName(); }
  static fs::path SocketFile() {
    std::wstring path;
    EXPECT_EQ(Platform::GetPipeSocketPath(PipeName(), path), kErrorSuccess);
    return Platform::FileNameToBytes(path);
  }
  fs::path SocketFolder() const { return m_root.SocketFolder(); }
  fs::path DataFolder() const { return m_home.path() / "data" / "Orvane" / "HVXE Plus" / "127.0.0.1"; }
  std::vector<std::string> Sockets() const {
    std::vector<std::string> sockets;
    for (const auto& entry : fs::directory_iterator(SocketFolder())) {
      if (entry.is_socket()) {
        sockets.push_back(entry.path().filename().string());
      }
    }
    return sockets;
  }
  static bool IsLockFree() {
    std::unique_ptr<Platform::SingleInstanceMutex> mutex;
    return Platform::SingleInstanceMutex::Create(GetSingleInstanceMutexName(), mutex) == kErrorSuccess;
  }

  // An event for the sync log, through the pipe as the shell libraries send theirs.
  static void SendLogEvent(const std::wstring& text) {
    CHVXPipeClient client(PipeName(), 0, 10s);
    client.Exchange(
        CHVXReqLogEvent(CHVXReqLogEvent::Event(1, CHVXReqLogEvent::Event::Information, L"", L"", text), L"test", L""));
  }
  std::string SyncLog() const {
    std::ifstream in(DataFolder() / "sync.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

TEST_F(ManagerProgramTest, ASecondStartHandsOverToTheRunningManagerAndEnds) {
  std::unique_ptr<ManagerProcess> first = Start();
  ASSERT_TRUE(WaitUntilServing()) << first->Output();
  const std::vector<std::string> socketsBefore = Sockets();

  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<ManagerProcess> second = Start();
  EXPECT_EQ(second->Wait(kPatience), 0) << second->Output();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  RecordProperty("second_start_ms", static_cast<int>(took.count()));

  // The first one's main window was asked for the Synchronized Folders window.
  EXPECT_TRUE(TestSupport::Eventually([&] { return first->Output().find("Synchronized Folders") != std::string::npos; },
                                      kPatience, kPoll))
      << first->Output();
  EXPECT_EQ(second->Output(), "") << "a hand-over shows nothing";
  // The second start made no socket of its own: the manager's and its window's are all there is.
  EXPECT_EQ(Sockets(), socketsBefore);
  EXPECT_EQ(Sockets().size(), 2u);
  EXPECT_TRUE(fs::is_socket(SocketFile()));
  EXPECT_FALSE(first->Wait(0ms).has_value()) << "the first manager runs on";
}

// Two starts at the same moment: one serves, and the other hands over to it, also when the winner's main
// window is not there yet when the loser looks for it.
TEST_F(ManagerProgramTest, OfTwoStartsAtOnceOneServesAndTheOtherHandsOverToIt) {
  std::unique_ptr<ManagerProcess> starts[] = {Start(), Start()};
  ASSERT_TRUE(WaitUntilServing());
  ManagerProcess* loser = nullptr;
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        for (auto& start : starts) {
          if (start->Wait(0ms).has_value()) {
            loser = start.get();
          }
        }
        return loser != nullptr;
      },
      kPatience, kPoll));
  ManagerProcess& winner = *(loser == starts[0].get() ? starts[1] : starts[0]);
  EXPECT_EQ(loser->Wait(0ms), 0) << loser->Output();
  EXPECT_EQ(loser->Output(), "") << "a hand-over shows nothing";
  EXPECT_TRUE(TestSupport::Eventually([&] { return winner.Output().find("Synchronized Folders") != std::string::npos; },
                                      kPatience, kPoll))
      << winner.Output();
  CHVXPipeClient stop(PipeName(), 1, 10s);
  EXPECT_EQ(winner.Wait(kPatience), 0) << winner.Output();
}

// Every way of asking the manager to end takes the same path: the log holds the last event, the socket is
// gone and the single-instance lock free.
TEST_F(ManagerProgramTest, EveryStopRequestEndsTheManagerTheSameWay) {
  struct Case {
    const char* what;
    std::function<void(ManagerProcess&)> stop;
  };
  const Case cases[] = {
      {"command 1", [](ManagerProcess&) { CHVXPipeClient stop(PipeName(), 1, 10s); }},
      {"command 3", [](ManagerProcess&) { CHVXPipeClient stop(PipeName(), 3, 10s); }},
      {"SIGTERM", [](ManagerProcess& manager) { manager.Signal(SIGTERM); }},
      {"SIGINT", [](ManagerProcess& manager) { manager.Signal(SIGINT); }},
      {"SIGHUP", [](ManagerProcess& manager) { manager.Signal(SIGHUP); }},
      {"the main window closed",
       [](ManagerProcess&) {
         std::unique_ptr<Platform::FoundWindow> window;
         ASSERT_EQ(Platform::FoundWindow::Find(GetMainWindowTitle(), window), kErrorSuccess);
         std::int32_t result = -1;
         ASSERT_EQ(window->Send({Platform::kWmClose, 0, 0}, result), kErrorSuccess);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ManagerProcess> manager = Start();
    ASSERT_TRUE(WaitUntilServing()) << manager->Output();
    const std::wstring last = L"the last event before " + Common::FromUtf8(c.what);
    SendLogEvent(last);
    c.stop(*manager);
    EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
    EXPECT_NE(SyncLog().find(Common::ToUtf8(last)), std::string::npos) << SyncLog();
    EXPECT_FALSE(fs::exists(SocketFile()));
    EXPECT_TRUE(Sockets().empty()) << "the main window's socket goes too";
    EXPECT_TRUE(IsLockFree());
  }
}

// A manager killed outright leaves its socket file; the next start takes the lock and serves in its place.
TEST_F(ManagerProgramTest, AfterAKilledManagerTheNextStartTakesOver) {
  std::unique_ptr<ManagerProcess> killed = Start();
  ASSERT_TRUE(WaitUntilServing()) << killed->Output();
  killed->Signal(SIGKILL);
  ASSERT_EQ(killed->Wait(kPatience), -SIGKILL);
  ASSERT_TRUE(fs::is_socket(SocketFile())) << "the stale socket file stays";

  std::unique_ptr<ManagerProcess> next = Start();
  ASSERT_TRUE(WaitUntilServing()) << next->Output();
  CHVXPipeClient probe(PipeName(), 4, 10s);
  EXPECT_EQ(probe.GetServerProcessId(), static_cast<std::uint32_t>(next->Pid()));
  EXPECT_FALSE(IsLockFree());
  CHVXPipeClient stop(PipeName(), 1, 10s);
  EXPECT_EQ(next->Wait(kPatience), 0) << next->Output();
}

// A manager of this account that answers on the pipe counts as running even when the lock does not show
// it; its main window gets the command, or, without a window, the user is told that one runs.
TEST_F(ManagerProgramTest, AManagerThatOnlyAnswersOnThePipeIsHandedOverToo) {
  std::shared_ptr<CNamedPipeAcceptor> pipe = std::make_shared<CNamedPipeAcceptor>(PipeName(), 255, 4096);
  std::thread answering([pipe] {
    // Answers the probe's handshake: 0 and a process id.
    try {
      pipe->Accept();
      unsigned char command[4];
      pipe->ReadFull(command, sizeof command);
      const unsigned char answer[8] = {0, 0, 0, 0, 1, 0, 0, 0};
      pipe->Write(answer, sizeof answer);
    } catch (const std::exception&) {
    }
  });

  std::mutex lock;
  std::condition_variable received;
  std::vector<Platform::WindowMessage> messages;
  std::unique_ptr<Platform::PublishedWindow> window;
  ASSERT_EQ(Platform::PublishedWindow::Publish(
                GetMainWindowTitle(),
                [&](const Platform::WindowMessage& message) {
                  std::lock_guard guard(lock);
                  messages.push_back(message);
                  received.notify_all();
                  return 0;
                },
                window),
            kErrorSuccess);

  std::unique_ptr<ManagerProcess> second = Start();
  EXPECT_EQ(second->Wait(kPatience), 0) << second->Output();
  answering.join();
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(messages, (std::vector<Platform::WindowMessage>{{Platform::kWmCommand, 32814, 0}}));
  }

  // Without a window: string 1235, and still no second manager.
  window.reset();
  std::unique_ptr<Platform::SingleInstanceMutex> held;
  ASSERT_EQ(Platform::SingleInstanceMutex::Create(GetSingleInstanceMutexName(), held), kErrorSuccess);
  std::unique_ptr<ManagerProcess> third = Start();
  EXPECT_EQ(third->Wait(kPatience), 0) << third->Output();
  EXPECT_NE(third->Output().find(Common::ToUtf8(LoadAppString(1235))), std::string::npos) << third->Output();
}

TEST_F(ManagerProgramTest, AnUnsafeRuntimeFolderEndsTheStartWithStatusTwo) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void()> make;
  };
  const fs::path elsewhere = m_root.path() / "elsewhere";
  const Case cases[] = {
      {"a link", false,
       [&] {
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere, SocketFolder());
       }},
      {"another user's folder", true,
       [&] {
         fs::create_directory(SocketFolder());
         ASSERT_EQ(::chown(SocketFolder().c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) {
      continue;
    }
    fs::remove_all(SocketFolder());
    fs::remove_all(elsewhere);
    c.make();
    std::unique_ptr<ManagerProcess> manager = Start();
    EXPECT_EQ(manager->Wait(kPatience), 2) << manager->Output();
    EXPECT_NE(manager->Output().find("cannot be used safely"), std::string::npos) << manager->Output();
    EXPECT_FALSE(fs::exists(elsewhere / "HVXE"));
    EXPECT_TRUE(!fs::exists(elsewhere) || fs::is_empty(elsewhere)) << "nothing made through the link";
  }
}

// Without the service's address the manager has no data folder: the reason is shown, status 1, and no
// socket or lock is left behind.
TEST_F(ManagerProgramTest, AManagerThatCannotBeBuiltEndsWithStatusOne) {
  CRegistryAccessor::instance()->DeleteMachineValue(L"URL");
  std::unique_ptr<ManagerProcess> manager = Start();
  EXPECT_EQ(manager->Wait(kPatience), 1) << manager->Output();
  EXPECT_NE(manager->Output(), "");
  EXPECT_TRUE(Sockets().empty());
  EXPECT_TRUE(IsLockFree());
}

// The proxy detection finds a proxy script (at the address the network's DHCP server offers) whose answer
// names no proxy: every request failed, and the login on the terminal said to check the member id, the
// organization and the password. It says that the proxy setting cannot be followed, with the script and its
// answer.
TEST_F(ManagerProgramTest, AProxyScriptTheDetectionFindsThatNamesNoProxyIsNamedAtTheLogin) {
  Testing::WebStandIn scripts([] {
    Testing::WebStandIn::Options options;
    options.https = false;
    return options;
  }());
  scripts.ServeFile("/wpad.dat", "application/x-ns-proxy-autoconfig",
                    "function FindProxyForURL(url, host) { return 'PROXY proxy.invalid:port'; }\n");
  const std::string script = "http://127.0.0.1:" + std::to_string(scripts.Port()) + "/wpad.dat";
  TestSupport::PrivateBus systemBus;
  ASSERT_FALSE(systemBus.Address().empty()) << "dbus-daemon did not start";
  TestSupport::ScopedEnv systemBusAddress("DBUS_SYSTEM_BUS_ADDRESS", systemBus.Address());
  TestSupport::FakeNetworkManager network(systemBus.Address(),
                                          {{"/org/freedesktop/NetworkManager/Devices/1",
                                            "eth0",
                                            {{"dhcp_server_identifier", "192.0.2.1"}, {"wpad", script}}}});
  Platform::Testing::ScopedProxyEnvironment proxies(m_home.path() / "config");
  proxies.SetDesktop("[system/proxy]\nmode='auto'\nautoconfig-url=''\n");
  // Not the loopback, which always goes direct: the request asks the proxy setting.
  SetServiceUrl(L"http://service.hvx.test:9/api/");

  std::unique_ptr<ManagerProcess> manager = Start(ManagerProcess::Terminal::kPseudo);
  for (const auto& [prompt, line] : {std::pair<std::string, std::string>{"Member id: ", "alice"},
                                     {"Organization: ", "acme"},
                                     {"Password: ", "any-password"}}) {
    ASSERT_NE(manager->ReadTerminal(kPatience, prompt).find(prompt), std::string::npos) << manager->Output();
    manager->Type(line);
  }
  const std::string shown = manager->ReadTerminal(kPatience, "check the proxy settings");
  EXPECT_NE(shown.find("The login failed: The system's proxy setting cannot be followed: its proxy script " + script +
                       " answered \"PROXY proxy.invalid:port\", which names no proxy server."),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Check the member id"), std::string::npos) << shown;
  EXPECT_GE(scripts.Requests().Count("wpad.dat"), 1u);
}

// The manager logged in at the web stand-in, through its login dialog on the terminal, as a user would.
class LoggedInManagerTest : public ManagerProgramTest {
 protected:
  static constexpr const char* kPassword = "Pw-Zq7!corr3ct";

  LoggedInManagerTest() { ServeAlice(m_service, kPassword); }

  // Answers the login dialog that the manager shows on its terminal at start, and waits for the login.
  void LogIn(ManagerProcess& manager) {
    std::string shown;
    ASSERT_TRUE(AnswerLoginPrompt(manager, kPassword, shown)) << shown;
    // The pipe's clients see the login too.
    CHVXPipeClient client(PipeName(), 0, kPatience);
    const std::shared_ptr<CHVXRequestBase> answer = client.Exchange(CHVXReqNoParams<PipeTag::LoginMethod>());
    const auto* logged = dynamic_cast<const CHVXResIsLogged*>(answer.get());
    ASSERT_NE(logged, nullptr);
    EXPECT_TRUE(logged->m_logged);
  }

  // The mirror's record, as the engine stores it.
  void StoreMirror(const fs::path& localFolder) { StoreProjectsMirror(DataFolder(), localFolder, false); }

  static bool IsMirrorRoot(const fs::path& path) {
    CHVXPipeClient client(PipeName(), 0, kPatience);
    const std::shared_ptr<CHVXRequestBase> answer =
        client.Exchange(CHVXReqIsPathInMirror(Common::FromUtf8(path.string())));
    const auto* state = dynamic_cast<const CHVXResIsPathInMirror*>(answer.get());
    return state != nullptr && state->m_isRoot;
  }

  Testing::WebStandIn m_service{[] {
    Testing::WebStandIn::Options options;
    options.https = false;
    return options;
  }()};
};

TEST_F(LoggedInManagerTest, AStopRequestWhileLoggedInLogsOffAtTheServiceAndTellsTheClients) {
  std::unique_ptr<ManagerProcess> manager = Start(ManagerProcess::Terminal::kPseudo);
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  {
    NoticeListener notices;
    ASSERT_TRUE(notices.WaitUntilListed());
    LogIn(*manager);
    EXPECT_TRUE(TestSupport::Eventually([&] { return notices.Has("login"); }, kPatience, kPoll));
    SendLogEvent(L"the last event while logged in");

    CHVXPipeClient stop(PipeName(), 3, 10s);
    EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
    // Sent before the manager ended; the listener's thread may read it a moment later.
    EXPECT_TRUE(TestSupport::Eventually([&] { return notices.Has("logoff"); }, kPatience, kPoll));
  }
  EXPECT_EQ(m_service.Requests().Count("logoff"), 1u);
  EXPECT_NE(SyncLog().find("the last event while logged in"), std::string::npos) << SyncLog();
  EXPECT_FALSE(fs::exists(SocketFile()));
  EXPECT_TRUE(IsLockFree());
  EXPECT_EQ(manager->Output().find(kPassword), std::string::npos);
}

TEST_F(LoggedInManagerTest, AfterAKilledManagerTheNextStartLoadsTheSameMirrors) {
  const fs::path projects = m_home.path() / "Projects";
  StoreMirror(projects);
  for (const char* run : {"first start", "start after kill -9"}) {
    SCOPED_TRACE(run);
    std::unique_ptr<ManagerProcess> manager = Start(ManagerProcess::Terminal::kPseudo);
    ASSERT_TRUE(WaitUntilServing()) << manager->Output();
    LogIn(*manager);
    EXPECT_TRUE(TestSupport::Eventually([&] { return IsMirrorRoot(projects); }, kPatience, kPoll));
    EXPECT_FALSE(IsMirrorRoot(m_home.path()));
    manager->Signal(SIGKILL);
    ASSERT_EQ(manager->Wait(kPatience), -SIGKILL);
    EXPECT_TRUE(fs::is_socket(SocketFile())) << "left behind";
  }
  EXPECT_TRUE(fs::exists(DataFolder() / "0001[Projects]" / "mirror_conf"));
}

// The names of the running program's threads, as `top -H` shows them.
std::vector<std::string> ThreadNames(pid_t pid) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Every thread of a running manager with a mirror is one of the project's: named with its prefix, or the
// program's own thread (named after the program) and what it starts without a name of its own.
TEST_F(LoggedInManagerTest, EveryThreadOfAManagerWithAMirrorCarriesTheProjectsPrefix) {
  const fs::path projects = m_home.path() / "Projects";
  fs::create_directories(projects);
  StoreMirror(projects);
  std::unique_ptr<ManagerProcess> manager = Start(ManagerProcess::Terminal::kPseudo);
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();
  LogIn(*manager);
  ASSERT_TRUE(WaitFor([&] { return IsMirrorRoot(projects); }));
  // The mirror's own threads run (its first synchronization waits a while after the start), and so do the
  // manager's named threads (the folder watch's starts once the mirror watches its folder).
  const char* const kNamed[] = {"hvx-notify", "hvx-pipe-idle", "hvx-transport", "hvx-dirwatch"};
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> names = ThreadNames(manager->Pid());
    return std::count(names.begin(), names.end(), "hvx-mirror-prep") == 1 &&
           std::count(names.begin(), names.end(), "hvx-mirror-work") == 1 &&
           std::all_of(std::begin(kNamed), std::end(kNamed),
                       [&](const char* named) { return std::find(names.begin(), names.end(), named) != names.end(); });
  })) << testing::PrintToString(ThreadNames(manager->Pid()));
  for (const std::string& name : ThreadNames(manager->Pid())) {
    EXPECT_TRUE(name.starts_with("hvx")) << name;
  }
  CHVXPipeClient stop(PipeName(), 3, 10s);
  EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
}

// An "xdg-open" first on PATH that writes the descriptors it inherited (separated by blanks) to "fds" and
// its argument to "opened" in the folder given. Its script's own descriptor is close-on-exec, so the
// shell it becomes lists only what the manager gave it.
class DescriptorListingOpener {
 public:
  explicit DescriptorListingOpener(const fs::path& folder)
      : m_folder(folder), m_path("PATH", (folder / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directories(folder / "bin");
    const fs::path script = folder / "bin" / "xdg-open";
    std::ofstream(script)
        << "#!/bin/sh\n"
           "exec /bin/sh -c 'out=; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && out=\"$out ${f##*/}\"; "
           "done; echo \"$out\" > \"$0/fds\"; printf %s \"$1\" > \"$0/opened.part\"; "
           "mv \"$0/opened.part\" \"$0/opened\"' \""
        << folder.string() << "\" \"$1\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }

  // The page the opener got, once it ran (the previous one is forgotten); empty when it did not.
  fs::path WaitForPage() {
    const fs::path opened = m_folder / "opened";
    if (!TestSupport::Eventually([&] { return fs::exists(opened); }, kPatience, kPoll)) {
      return {};
    }
    std::ifstream in(opened);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(opened);
    return page;
  }
  std::vector<int> Descriptors() const {
    std::ifstream in(m_folder / "fds");
    std::vector<int> descriptors;
    for (int fd; in >> fd;) {
      descriptors.push_back(fd);
    }
    return descriptors;
  }

 private:
  const fs::path m_folder;
  TestSupport::ScopedEnv m_path;
};

class HandOffPageTest : public LoggedInManagerTest {
 protected:
  ~HandOffPageTest() override { CRegistryAccessor::instance()->TryDeleteUserValue(L"HandOffPageLifetime"); }

  // A started and logged-in manager.
  std::unique_ptr<ManagerProcess> StartLoggedIn() {
    std::unique_ptr<ManagerProcess> manager = Start(ManagerProcess::Terminal::kPseudo);
    EXPECT_TRUE(WaitUntilServing()) << manager->Output();
    LogIn(*manager);
    return manager;
  }
  // Asks for a file's page in the browser, as the shell's properties command does; returns the page
  // handed to the opener.
  fs::path ShowProperties() {
    CHVXPipeClientManager client(PipeName(), false);
    client.Send(CHVXReqFSpacePath<PipeTag::ShowFileProperties>(L"fs-1", L"/Projects/a.txt"), false);
    return m_opener.WaitForPage();
  }

  DescriptorListingOpener m_opener{m_home.path() / "opener"};
};

TEST_F(HandOffPageTest, TheBrowserGetsOnlyTheStandardDescriptorsAndThePageGoesAfterItsTime) {
  CRegistryAccessor::instance()->WriteUserDword(L"HandOffPageLifetime", 1500);
  std::unique_ptr<ManagerProcess> manager = StartLoggedIn();
  // With a notification client and a pooled request connection open, as the shell libraries keep them.
  NoticeListener notices;
  CHVXPipeClientManager pooled(PipeName(), false);
  pooled.Send(CHVXReqNoParams<PipeTag::IsLogged>(), false);

  const fs::path page = ShowProperties();
  ASSERT_FALSE(page.empty()) << manager->Output();
  const std::vector<int> descriptors = m_opener.Descriptors();
  ASSERT_FALSE(descriptors.empty());
  for (const int fd : descriptors) {
    EXPECT_LE(fd, 2) << "the browser opener inherited descriptor " << fd;
  }
  EXPECT_EQ(page.parent_path(), fs::path(Platform::FileNameToBytes(GetTempFolder())));
  EXPECT_TRUE(TestSupport::Eventually([&] { return !fs::exists(page); }, kPatience, kPoll))
      << "the page with the ticket stays";
  CHVXPipeClient stop(PipeName(), 1, 10s);
  EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
}

TEST_F(HandOffPageTest, NoPageOutlivesAStopOrAKilledManager) {
  {
    std::unique_ptr<ManagerProcess> manager = StartLoggedIn();
    const fs::path page = ShowProperties();
    ASSERT_TRUE(fs::exists(page)) << manager->Output();
    CHVXPipeClient stop(PipeName(), 1, 10s);
    EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();
    EXPECT_FALSE(fs::exists(page)) << "after a stop";
  }
  std::unique_ptr<ManagerProcess> killed = StartLoggedIn();
  const fs::path page = ShowProperties();
  ASSERT_TRUE(fs::exists(page)) << killed->Output();
  killed->Signal(SIGKILL);
  ASSERT_EQ(killed->Wait(kPatience), -SIGKILL);
  ASSERT_TRUE(fs::exists(page));
  std::unique_ptr<ManagerProcess> next = Start();
  ASSERT_TRUE(WaitUntilServing()) << next->Output();
  EXPECT_FALSE(fs::exists(page)) << "after a start that follows a killed manager";
  CHVXPipeClient stop(PipeName(), 1, 10s);
  EXPECT_EQ(next->Wait(kPatience), 0) << next->Output();
}

// Whatever the umask, the logs, the mirror's records and the hand-off page are the user's alone.
TEST_F(HandOffPageTest, EverythingTheManagerCreatesInItsDataAndTemporaryFoldersIsPrivate) {
  const fs::path projects = m_home.path() / "Projects";
  StoreMirror(projects);
  // The test's own record of the mirror is made private by the test; the rest is the manager's.
  for (const fs::path& made : {DataFolder() / "0001[Projects]" / "mirror_conf"}) {
    fs::permissions(made, fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const fs::path& folder :
       {m_home.path() / "data", m_home.path() / "data" / "Orvane", m_home.path() / "data" / "Orvane" / "HVXE Plus",
        DataFolder(), DataFolder() / "0001[Projects]"}) {
    fs::permissions(folder, fs::perms::owner_all);
  }
  const mode_t umask = ::umask(0);
  std::unique_ptr<ManagerProcess> manager = StartLoggedIn();
  ::umask(umask);
  EXPECT_TRUE(TestSupport::Eventually([&] { return IsMirrorRoot(projects); }, kPatience, kPoll));
  ASSERT_FALSE(ShowProperties().empty());
  SendLogEvent(L"an event for the log");
  CHVXPipeClient stop(PipeName(), 1, 10s);
  EXPECT_EQ(manager->Wait(kPatience), 0) << manager->Output();

  std::size_t files = 0;
  for (const fs::path& root : {m_home.path() / "data", m_home.path() / ("hvx-" + std::to_string(::geteuid()))}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      const mode_t mode = st.st_mode & 07777;
      if (S_ISDIR(st.st_mode)) {
        EXPECT_EQ(mode, 0700u) << entry.path();
      } else {
        ++files;
        EXPECT_EQ(mode, 0600u) << entry.path();
      }
    }
  }
  EXPECT_TRUE(fs::exists(DataFolder() / "sync.log"));
  EXPECT_GE(files, 4u);
}

}  // namespace
}  // namespace ManagerTest
