// hvxmanagerstop against the real manager and against stand-ins of a manager that hangs, of one still
// starting (it holds only the manager's mark) and of another user's process: it stops a manager, ends one
// that does not answer through its window's process and one still starting by its mark, finds nothing the
// second time, says so and fails when a manager it cannot reach keeps its pipe, and never signals a process
// of another user.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/AppStrings.h"
#include "ipc/Edition.h"
#include "ipc/NamedPipe.h"
#include "ipc/PipeNames.h"
#include "ipc/RegistryAccessor.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/tests/ScriptedPipeServer.h"
#include "manager/app/tests/ProgramRun.h"
#include "platform/NamedPipe.h"
#include "platform/SingleInstance.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "platform/WindowLocator.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/NoDisplay.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/ProgramProcess.h"

namespace {

namespace fs = std::filesystem;
using namespace ManagerProgramTesting;
using namespace std::chrono_literals;
using Platform::kErrorSuccess;
using TestSupport::ProgramProcess;

[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

// Far beyond the tool's own waits (two of 20 s and the closing waits), so only a hang fails.
constexpr auto kToolPatience = 120s;

bool IsAlive(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

class ManagerStopTest : public ::testing::Test, protected ManagerProgramTesting::ProgramRun {
 protected:
  ManagerStopTest() { CRegistryAccessor::instance()->WriteMachineString(L"URL", L"http://127.0.0.1:9/api/"); }

  // Runs the tool to its end; returns its status and how long it took. A tool that ends with 0 shows nothing;
  // what one that fails shows goes to `output`.
  std::pair<std::optional<int>, std::chrono::milliseconds> RunTool(const fs::path& program = HVX_MANAGER_STOP_PATH,
                                                                   std::string* output = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ProgramProcess> tool = StartProgram(program);
    const std::optional<int> status = tool->Wait(kToolPatience);
    if (status == 0) {
      EXPECT_EQ(tool->Output(), "") << "the tool shows nothing";
    }
    if (output != nullptr) {
      *output = tool->Output();
    }
    return {status, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
  }

  fs::path SocketFolder() const { return m_root.SocketFolder(); }
};

TEST_F(ManagerStopTest, AnIdleManagerStopsAndASecondRunFindsNothing) {
  std::unique_ptr<ProgramProcess> manager = StartProgram(HVX_MANAGER_PATH);
  ASSERT_TRUE(WaitUntilServing()) << manager->Output();

  const auto [status, took] = RunTool();
  EXPECT_EQ(status, 0);
  RecordProperty("stop_ms", static_cast<int>(took.count()));
  // The manager ended by its own stop, not by a signal.
  EXPECT_EQ(manager->Wait(0ms), 0) << manager->Output();
  // It waits out the stop request's pause, and no more than a few closing waits beyond it.
  EXPECT_GE(took, 5000ms);

  const auto [again, tookAgain] = RunTool();
  EXPECT_EQ(again, 0);
  RecordProperty("second_run_ms", static_cast<int>(tookAgain.count()));
  EXPECT_LT(tookAgain, 5000ms) << "no stop request was sent, so no pause";
}

// A stand-in of a manager in a child process, as the test sets it up: its main window reports each
// WM_CLOSE ('c'), SIGTERM is ignored or reported ('t') and ends it with status 43, and its pipe is absent,
// held without a word, or answered by a manager that never stops.
class StandIn {
 public:
  enum class Pipe { kNone, kHeldWithoutAnswer, kAnsweredNeverStopping };
  struct Options {
    std::wstring windowTitle;  // empty: no window
    Pipe pipe = Pipe::kNone;
    bool endOnTerm = false;
    pid_t answeredProcessId = 0;  // the handshake's process id when not 0
    bool marked = false;          // holds the manager's mark, as every manager does from its start
  };

  explicit StandIn(const Options& options) {
    int reports[2];
    EXPECT_EQ(::pipe(reports), 0);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(reports[0]);
      RunChild(options, reports[1]);
    }
    ::close(reports[1]);
    m_reports = reports[0];
    char ready = 0;
    EXPECT_EQ(::read(m_reports, &ready, 1), 1);
    EXPECT_EQ(ready, 'y') << "the stand-in did not come up";
  }
  ~StandIn() {
    if (!m_status) {
      ::kill(m_pid, SIGKILL);
      WaitForEnd(60s);
    }
    ::close(m_reports);
  }

  pid_t Pid() const { return m_pid; }
  // How it ended (-signal, or the exit status), or nothing while it runs after `limit`.
  std::optional<int> WaitForEnd(std::chrono::milliseconds limit) {
    WaitFor(
        [&] {
          int status = 0;
          if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
          }
          return m_status.has_value();
        },
        limit);
    return m_status;
  }
  // What it reported so far (read once it has ended, or for what has arrived).
  std::string Reports() {
    std::string text;
    char buffer[64];
    pollfd fds{m_reports, POLLIN, 0};
    while (::poll(&fds, 1, 0) == 1 && (fds.revents & POLLIN) != 0) {
      const ssize_t n = ::read(m_reports, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  static inline int s_reportFd = -1;

  [[noreturn]] static void RunChild(const Options& options, int reportFd) {
    s_reportFd = reportFd;
    if (options.endOnTerm) {
      ::signal(SIGTERM, [](int) {
        (void)!::write(s_reportFd, "t", 1);
        // Straight to the kernel: a sanitizer's exit steps (ThreadSanitizer sleeps a second there) would
        // let the kill that follows the wait come first.
        ::syscall(SYS_exit_group, 43);
      });
    } else {
      ::signal(SIGTERM, SIG_IGN);
    }
    bool ready = true;
    std::unique_ptr<Platform::ProgramPresence> presence;
    if (options.marked) {
      ready = Platform::ProgramPresence::Announce(GetManagerPresenceName(), presence) == kErrorSuccess;
    }
    std::unique_ptr<Platform::PublishedWindow> window;
    if (!options.windowTitle.empty()) {
      ready = ready && Platform::PublishedWindow::Publish(
                           options.windowTitle,
                           [](const Platform::WindowMessage& message) {
                             if (message.message == Platform::kWmClose) {
                               (void)!::write(s_reportFd, "c", 1);
                             }
                             return 0;
                           },
                           window) == kErrorSuccess;
    }
    std::unique_ptr<IpcTest::ScriptedPipeServer> server;
    std::vector<std::shared_ptr<CNamedPipeAcceptor>> held;
    try {
      if (options.pipe == Pipe::kAnsweredNeverStopping) {
        server = std::make_unique<IpcTest::ScriptedPipeServer>(
            GetManagerPipeName(), [](int, const CHVXRequestBase&) { return std::make_shared<CHVXResIsLogged>(); });
        if (options.answeredProcessId != 0) {
          server->SetAnsweredProcessId(static_cast<std::uint32_t>(options.answeredProcessId));
        }
      }
      if (options.pipe == Pipe::kHeldWithoutAnswer) {
        auto next = std::make_shared<CNamedPipeAcceptor>(GetManagerPipeName(), 255, 4096);
        (void)!::write(reportFd, ready ? "y" : "n", 1);
        for (;;) {
          next->Accept();
          held.push_back(next);
          next = std::make_shared<CNamedPipeAcceptor>(GetManagerPipeName(), 255, 4096);
        }
      }
    } catch (const std::exception&) {
      ready = false;
    }
    (void)!::write(reportFd, ready ? "y" : "n", 1);
    for (;;) {
      ::pause();
    }
  }

  pid_t m_pid = -1;
  int m_reports = -1;
  std::optional<int> m_status;
};

TEST_F(ManagerStopTest, AManagerThatNeverAnswersIsEndedThroughItsWindowsProcess) {
  StandIn hung({GetMainWindowTitle(), StandIn::Pipe::kHeldWithoutAnswer, false});

  const auto [status, took] = RunTool();
  EXPECT_EQ(status, 0);
  RecordProperty("hung_stop_ms", static_cast<int>(took.count()));
  EXPECT_EQ(hung.WaitForEnd(10s), -SIGKILL) << "it ignores SIGTERM: only the kill ends it";
  EXPECT_EQ(hung.Reports(), "c") << "its window was asked to close first";
  EXPECT_GE(took, 20s) << "the first wait for the worker comes first";
}

// The stop request is answered, and then nothing happens: the process at the other end of the pipe is
// closed and ended, whether or not it has a window to close.
TEST_F(ManagerStopTest, AManagerThatAnswersButDoesNotStopIsEndedThroughThePipesPeer) {
  struct Case {
    const char* what;
    bool window;
    bool endOnTerm;
    int ended;
    const char* reports;
  };
  const Case cases[] = {
      {"window closed, then SIGTERM", true, true, 43, "ct"},
      {"no window, SIGTERM refused", false, false, -SIGKILL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn deaf({c.window ? GetMainWindowTitle() : L"", StandIn::Pipe::kAnsweredNeverStopping, c.endOnTerm});

    const auto [status, took] = RunTool();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(deaf.WaitForEnd(10s), c.ended);
    EXPECT_EQ(deaf.Reports(), c.reports);
    EXPECT_GE(took, 5000ms) << "the pause after the stop request comes first";
  }
}

// A stop answer that names another process of the user than the one serving the pipe: the tool believes
// neither, so nothing is signalled, and the process the answer named above all is not.
TEST_F(ManagerStopTest, AStopAnswerNamingAnotherProcessEndsNothing) {
  StandIn named({L"", StandIn::Pipe::kNone, true});
  StandIn liar({L"", StandIn::Pipe::kAnsweredNeverStopping, true, named.Pid()});

  const auto [status, took] = RunTool();
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(named.WaitForEnd(0ms).has_value());
  EXPECT_EQ(named.Reports(), "") << "no SIGTERM reached it";
  EXPECT_FALSE(liar.WaitForEnd(0ms).has_value());
  EXPECT_EQ(liar.Reports(), "");
}

// A manager still starting (or showing a box of its start) serves no pipe and shows no main window: the tool
// found nothing to ask, exited with 0 and left it running. It ends it by the mark every manager holds:
// asked first, killed when it does not end.
TEST_F(ManagerStopTest, AManagerStillStartingIsEndedByItsMark) {
  struct Case {
    const char* what;
    bool endOnTerm;
    int ended;
    const char* reports;
  };
  const Case cases[] = {
      {"it ends when asked", true, 43, "t"},
      {"it ignores the request", false, -SIGKILL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn starting({L"", StandIn::Pipe::kNone, c.endOnTerm, 0, true});

    const auto [status, took] = RunTool();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(starting.WaitForEnd(10s), c.ended);
    EXPECT_EQ(starting.Reports(), c.reports);
    if (c.endOnTerm) {
      EXPECT_LT(took, 5000ms) << "no pause: nothing was asked over a pipe, and it ended at once";
    }
  }
}

// Something of this user holds the manager's pipe and never answers, and no process of it can be found (no
// window, no mark): the tool cannot know that the manager ended, says so and fails.
TEST_F(ManagerStopTest, APipeThatNeverAnswersWithNothingToEndIsSaidAndFails) {
  StandIn hung({L"", StandIn::Pipe::kHeldWithoutAnswer, false});
  std::string output;
  const auto [status, took] = RunTool(HVX_MANAGER_STOP_PATH, &output);
  EXPECT_EQ(status, 1);
  EXPECT_NE(output.find("holds the manager's pipe without answering"), std::string::npos) << output;
  EXPECT_FALSE(hung.WaitForEnd(0ms).has_value()) << "nothing was ended";
}

// With "quillonsvc.exe" beside it the tool is the server edition's: it ends the window of the server
// edition's title, and leaves a window of the desktop edition's alone.
TEST_F(ManagerStopTest, TheServerEditionEndsTheServerEditionsWindow) {
  std::wstring serverTitle;
  {
    ScopedQuillonEditionForTest server(true);
    serverTitle = GetMainWindowTitle();
  }
  ASSERT_EQ(serverTitle.rfind(FindAppStringText(kStrServerProductName), 0), 0u)
      << Platform::FileNameToBytes(serverTitle);
  ASSERT_NE(serverTitle, GetMainWindowTitle());
  const fs::path installation = m_home.path() / "installation";
  fs::create_directory(installation);
  fs::copy_file(HVX_MANAGER_STOP_PATH, installation / "hvxmanagerstop");
  std::ofstream(installation / "quillonsvc.exe") << "service";

  StandIn serverManager({serverTitle, StandIn::Pipe::kNone, false});
  StandIn desktopManager({GetMainWindowTitle(), StandIn::Pipe::kNone, false});
  const auto [status, took] = RunTool(installation / "hvxmanagerstop");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(serverManager.WaitForEnd(10s), -SIGKILL);
  EXPECT_EQ(serverManager.Reports(), "c");
  EXPECT_FALSE(desktopManager.WaitForEnd(0ms).has_value());
  EXPECT_EQ(desktopManager.Reports(), "");
}

// Another user's process listening where the manager's pipe and main window are found, and holding the
// manager's mark: the tool talks to neither, takes the mark for none of the user's, and signals it never,
// though it runs as root and could.
TEST_F(ManagerStopTest, AProcessOfAnotherUserIsNeverSignalled) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a process of another user";
  }
  std::wstring pipeSocket;
  ASSERT_EQ(Platform::GetPipeSocketPath(GetManagerPipeName(), pipeSocket), kErrorSuccess);
  // The main window's socket file, as the manager's publication makes it.
  std::set<std::string> before;
  for (const auto& entry : fs::directory_iterator(SocketFolder())) {
    before.insert(entry.path().filename().string());
  }
  std::string windowSocket;
  {
    std::unique_ptr<Platform::PublishedWindow> probe;
    ASSERT_EQ(Platform::PublishedWindow::Publish(
                  GetMainWindowTitle(), [](const Platform::WindowMessage&) { return 0; }, probe),
              kErrorSuccess);
    for (const auto& entry : fs::directory_iterator(SocketFolder())) {
      const std::string name = entry.path().filename().string();
      if (!before.contains(name) && !name.ends_with("#lock")) {
        windowSocket = name;
      }
    }
  }
  ASSERT_FALSE(windowSocket.empty());

  // A folder the other user can reach and write.
  fs::permissions(m_home.path(), fs::perms(0711));
  const fs::path drop = m_home.path() / "drop";
  fs::create_directory(drop);
  fs::permissions(drop, fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    // The manager's mark too: taken as this user, held on as the other.
    std::unique_ptr<Platform::ProgramPresence> presence;
    if (Platform::ProgramPresence::Announce(GetManagerPresenceName(), presence) != kErrorSuccess ||
        !TestSupport::BecomeAnotherUser()) {
      ::_exit(100);
    }
    // Both sockets, and every connection held open.
    int listeners[2];
    for (int i = 0; i < 2; ++i) {
      listeners[i] = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      (drop / std::to_string(i)).string().copy(address.sun_path, sizeof(address.sun_path) - 1);
      if (::bind(listeners[i], reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listeners[i], 16) != 0) {
        ::_exit(101);
      }
    }
    (void)!::write(ready[1], "y", 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(other, 0);
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user's process did not listen";
  fs::rename(drop / "0", Platform::FileNameToBytes(pipeSocket));
  fs::rename(drop / "1", SocketFolder() / windowSocket);

  const auto [status, took] = RunTool();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(IsAlive(other)) << "the other user's process was ended";
  ::kill(other, SIGKILL);
  int ended = 0;
  ::waitpid(other, &ended, 0);
  ::close(ready[0]);
}

}  // namespace
