// The modal runner of the libraries' progress dialogs, through the terminal's UI service.

#include <sstream>

#include <gtest/gtest.h>

#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"
#include "shell/nsekit/ProgressRunner.h"

namespace {

// Drives NSEKit::ProgressRunner with scripted answers in place of a user, and checks the result of
// Run, the threads the work and its commands run on, and the text the terminal UI prints. A test
// installs a UI through Answer, or none, then wraps a worker lambda in a runner and calls Run. The
// UI holds a pointer to m_printed, so the destructor uninstalls it while that member still exists.
class ProgressRunnerTest : public ::testing::Test {
 protected:
  ~ProgressRunnerTest() override { Com::Site().InstallUi(nullptr); }
  void Answer(std::vector<std::string> answers) {
    Com::Site().InstallUi(
        std::make_shared<Com::TerminalUi>(&m_printed, std::make_shared<Com::ScriptAnswers>(std::move(answers))));
  }
  std::ostringstream m_printed;
};

TEST_F(ProgressRunnerTest, TheWorkersPostedCommandsRunOnTheDialogsThreadAndItsEndEndsTheDialog) {
  Answer({"wait"});
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id workerThread;
  std::vector<std::thread::id> commandThreads;
  NSEKit::ProgressRunner runner(L"Downloading", [&](NSEKit::ProgressWorker& worker) {
    workerThread = std::this_thread::get_id();
    worker.PostStatus(L"Downloading a.txt");
    worker.PostRange(0, 4);
    // Four positions are posted, yet the expected text below holds a single position line, the
    // last one, "4 of 4".
    for (int i = 1; i <= 4; ++i) {
      worker.PostPosition(i);
    }
    worker.Post([&](Com::ProgressWindow&) { commandThreads.push_back(std::this_thread::get_id()); });
  });
  EXPECT_EQ(runner.Run(), Com::IDOK);
  EXPECT_NE(workerThread, caller);
  EXPECT_EQ(commandThreads, std::vector<std::thread::id>{caller});
  EXPECT_EQ(m_printed.str(), "[progress] Downloading\n  Downloading a.txt\n  4 of 4\n  -> OK\n");
}

TEST_F(ProgressRunnerTest, CancelFromTheUiServiceEndsTheWorkerAndGivesTheCancelledResult) {
  Answer({"cancel"});
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> workerEnded{false};
  NSEKit::ProgressRunner runner(L"Deleting", [&](NSEKit::ProgressWorker& worker) {
    // Works until it is told to stop (with a deadline, so a fault fails the test instead of hanging it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!worker.Cancelled() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asks again after the loop: leaving it by the deadline, without a cancel, stores false and
    // fails the test.
    sawCancel = worker.Cancelled();
    workerEnded = true;
  });
  EXPECT_EQ(runner.Run(), Com::IDCANCEL);
  EXPECT_TRUE(sawCancel);
  EXPECT_TRUE(workerEnded);  // Run returns only after the worker
  EXPECT_NE(m_printed.str().find("  Cancel\n  -> Cancel\n"), std::string::npos) << m_printed.str();
}

TEST_F(ProgressRunnerTest, WithNobodyToAnswerTheDialogRunsToItsEnd) {
  int steps = 0;
  NSEKit::ProgressRunner runner(L"Copying", [&](NSEKit::ProgressWorker& worker) {
    // steps is a plain int shared with the worker; the test reads it only after Run has returned.
    for (; steps < 3 && !worker.Cancelled(); ++steps) {
    }
  });
  EXPECT_EQ(runner.Run(), Com::IDOK);
  EXPECT_EQ(steps, 3);
}

}  // namespace
