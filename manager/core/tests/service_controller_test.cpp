// Starting the server edition's sync service: the systemctl calls as a real program receives them (a
// stand-in program records its arguments and answers as told), and the starter that starts a stopped
// service once and waits for its pipe to answer.
#include "manager/core/ServiceController.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a program started right after it reads the whole text. Earlier contents are replaced.
void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A systemctl stand-in: writes each argument on a line of "args", prints "output" and exits with "status".
class FakeSystemctl {
 public:
  // The script finds its folder from $0, so each instance keeps its own files. It appends to
  // "args", so the arguments of successive calls pile up in order. The closing Answer call creates
  // the two files the script reads on each run, with no output and status 0 as the starting
  // answer.
  FakeSystemctl() {
    WriteFile(m_folder.path() / "systemctl",
              "#!/bin/sh\n"
              "here=$(dirname \"$0\")\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$here/args\"\n"
              "cat \"$here/output\"\n"
              "exit $(cat \"$here/status\")\n");
    // A file created through a stream has no execute permission, and without it the script could
    // not be run.
    fs::permissions(Program(), fs::perms::owner_all);
    Answer("", 0);
  }

  std::string Program() const { return (m_folder.path() / "systemctl").string(); }
  void Answer(const std::string& output, int status) {
    WriteFile(m_folder.path() / "output", output);
    WriteFile(m_folder.path() / "status", std::to_string(status));
  }
  // Gives an empty string as long as the program has not run, because "args" does not exist until
  // then.
  std::string Arguments() const { return ReadFile(m_folder.path() / "args"); }

 private:
  TestSupport::TempFolder m_folder;
};

struct StateCase {
  const char* output;
  int status;
  bool stopped;
};

// Status 3 comes with stopped and with not stopped cases, so the printed word has to decide and
// not the exit status.
TEST(SystemdServiceControllerTest, OnlyAnInactiveOrFailedServiceCountsAsStopped) {
  const StateCase cases[] = {
      {"inactive\n", 3, true},    {"failed\n", 3, true},        {"active\n", 0, false},
      {"activating\n", 3, false}, {"deactivating\n", 3, false}, {"", 4, false},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.output);
    FakeSystemctl systemctl;
    systemctl.Answer(c.output, c.status);
    SystemdServiceController controller(systemctl.Program());
    EXPECT_EQ(controller.IsStopped(L"OrvaneQuillonSvc"), c.stopped);
    EXPECT_EQ(systemctl.Arguments(), "is-active\n--\nOrvaneQuillonSvc\n");
  }
}

TEST(SystemdServiceControllerTest, AStartSucceedsOnlyWhenSystemctlExitsWithZero) {
  FakeSystemctl systemctl;
  SystemdServiceController controller(systemctl.Program());
  EXPECT_TRUE(controller.Start(L"OrvaneQuillonSvc"));
  EXPECT_EQ(systemctl.Arguments(), "start\n--\nOrvaneQuillonSvc\n");
  systemctl.Answer("", 5);
  EXPECT_FALSE(controller.Start(L"OrvaneQuillonSvc"));
}

TEST(SystemdServiceControllerTest, TheServiceNameIsOneArgumentThatNoShellOrOptionParserReads) {
  FakeSystemctl systemctl;
  SystemdServiceController controller(systemctl.Program());
  // A shell would split this at the semicolon and run $(id), and splitting at blanks would give
  // several lines in "args". The leading "--now" looks like an option, which is why "--" has to
  // come before the name.
  const std::wstring name = L"--now; touch pwned $(id) a b";
  EXPECT_TRUE(controller.Start(name));
  EXPECT_EQ(systemctl.Arguments(), "start\n--\n--now; touch pwned $(id) a b\n");
}

TEST(SystemdServiceControllerTest, AProgramThatCannotRunLeavesTheServiceNeitherStoppedNorStarted) {
  SystemdServiceController controller("/nonexistent/systemctl");
  // An unknown state must not pass for a stopped one. Both calls report the failure as false and
  // do not throw.
  EXPECT_FALSE(controller.IsStopped(L"OrvaneQuillonSvc"));
  EXPECT_FALSE(controller.Start(L"OrvaneQuillonSvc"));
}

// A service manager that knows one service, stopped or running, and counts the starts.
class ControllerDouble final : public ServiceController {
 public:
  // The name is recorded before the failure is thrown, so a query that fails is counted as well.
  bool IsStopped(const std::wstring& name) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_asked.push_back(name);
    if (m_fails) {
      throw std::runtime_error("no service manager");
    }
    return m_stopped;
  }
  bool Start(const std::wstring&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_starts;
    // From here on IsStopped answers false, which is what makes a second EnsureRunning leave the
    // service alone.
    m_stopped = false;
    return true;
  }

  bool m_stopped = true;
  bool m_fails = false;
  int m_starts = 0;
  std::vector<std::wstring> m_asked;
  std::mutex m_lock;
};

// Kept short because a test with a pipe that never answers sits out the whole wait.
QuillonServiceStarter::Timing ShortTiming() { return {200ms, 5ms}; }

TEST(QuillonServiceStarterTest, AStoppedServiceIsStartedOnceAndAwaitedUntilItsPipeAnswers) {
  auto controller = std::make_shared<ControllerDouble>();
  std::atomic<int> probes{0};
  // The pipe answers from the third try on.
  QuillonServiceStarter starter(controller, L"OrvaneQuillonSvc", [&] { return ++probes >= 3; },
                                {std::chrono::minutes(1), 1ms});
  starter.EnsureRunning();
  EXPECT_EQ(controller->m_starts, 1);
  // The probe counts 1, 2, 3 and first returns true at 3. No probe follows the one that succeeds.
  EXPECT_EQ(probes, 3);
  // One entry means the state was asked once, before the start, and not again while waiting for
  // the pipe.
  EXPECT_EQ(controller->m_asked, std::vector<std::wstring>{L"OrvaneQuillonSvc"});

  // Running now: neither started nor probed again.
  starter.EnsureRunning();
  EXPECT_EQ(controller->m_starts, 1);
  EXPECT_EQ(probes, 3);
}

TEST(QuillonServiceStarterTest, AServiceThatNeverAnswersCostsTheWaitAndNoMore) {
  auto controller = std::make_shared<ControllerDouble>();
  std::atomic<int> probes{0};
  QuillonServiceStarter starter(
      controller, L"OrvaneQuillonSvc",
      [&]() -> bool {
        // A throwing probe counts as no answer yet and must not escape EnsureRunning. The lambda
        // names its bool result because a body that only throws would be deduced as void.
        ++probes;
        throw std::runtime_error("not yet");
      },
      ShortTiming());
  starter.EnsureRunning();
  EXPECT_EQ(controller->m_starts, 1);
  // How many probes fit into the wait depends on scheduling, so just the first one is certain.
  EXPECT_GE(probes, 1);
}

TEST(QuillonServiceStarterTest, AServiceManagerThatCannotBeAskedStartsNothing) {
  auto controller = std::make_shared<ControllerDouble>();
  controller->m_fails = true;
  bool probed = false;
  QuillonServiceStarter starter(
      controller, L"OrvaneQuillonSvc", [&] { return probed = true; }, ShortTiming());
  // The exception from IsStopped ends up as false here, so there is no start and nothing to wait
  // for. The probe would set the flag and answer at once if it were called.
  EXPECT_FALSE(starter.StartIfStopped());
  starter.EnsureRunning();
  EXPECT_EQ(controller->m_starts, 0);
  EXPECT_FALSE(probed);
}

}  // namespace
