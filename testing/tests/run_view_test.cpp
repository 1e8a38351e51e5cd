// hvx_run_view, the run's terminal stream, as scripts/run runs it: the output of `tail -F` of the stand-in's
// request log and the sync log on its standard input, short labelled lines on its standard output.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/HostileText.h"
#include "testing/support/TempFolder.h"

extern char** environ;

namespace RunViewTest {
namespace {

namespace fs = std::filesystem;

// Runs the view on `input`; what it printed.
std::string View(const std::string& input, const std::string& serviceLog) {
  TestSupport::TempFolder folder;
  const fs::path in = folder.path() / "in";
  const fs::path out = folder.path() / "out";
  std::ofstream(in, std::ios::binary) << input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = HVX_RUN_VIEW_PATH;
  std::string argument = serviceLog;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(error, 0);
  int status = -1;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream shown(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(shown), {});
}

TEST(RunView, EachRequestAndEachEventIsOneShortLabelledLine) {
  const std::string shown = View(
      "==> /demo/service.log <==\n"
      "12:00:01.250  getfile /Team/a.txt -> 200\n"
      "root URL: http://127.0.0.1:4711/hvx/\n"
      "\n"
      "==> /data/sync.log <==\n"
      "[2026-12-14 12:00:01] [INFORMATION] [Mirror] [/home/ann/Sync => Example.handbook/Team] File \"/a.txt\" "
      "downloaded successfully.\r\n"
      " the second line of it\r\n"
      "[2026-12-14 12:00:02] [ERROR] [Mirror] [i] OperationFailure: HVXClient::Upload /b.txt --> The disk is full.\n"
      "[2026-12-14 12:00:03] [INFORMATION] [Mirror] [i] OperationAbort: HVXClient::Dir / -->cancelled\n"
      "[2026-12-14 12:00:04] [INFORMATION] [Mirror] [i] OperationBegin: HVXClient::Dir /\n"
      "[2026-12-14 12:00:05] [WARNING] [Mirror] [i] <hvxsync unknown event>\n"
      "[2026-12-14 12:00:06] [WARNING] [Mirror] [i] Scanning the local folder\n"
      "   \t\n",
      "/demo/service.log");
  EXPECT_EQ(shown,
            "12:00:01 service  getfile /Team/a.txt -> 200\n"
            "         service  root URL: http://127.0.0.1:4711/hvx/\n"
            "12:00:01 sync     File \"/a.txt\" downloaded successfully.\n"
            "                   the second line of it\n"
            "12:00:02 sync     error: failed: The disk is full.\n"
            "12:00:03 sync     cancelled: cancelled\n"
            "12:00:06 sync     warning: Scanning the local folder\n");
}

// Whatever a log holds (an older manager wrote names as they came), the stream shows it and no byte of it
// acts on the terminal.
TEST(RunView, ControlCharactersOfALogAreShownAndActOnNothing) {
  std::string input = "==> /data/sync.log <==\n";
  for (const TestSupport::HostileText& hostile : TestSupport::HostileTexts()) {
    // A line break ends a line of the log: the view meets the part after it as a line of its own.
    if (hostile.text.find('\n') != std::string::npos) continue;
    input += "[2026-12-14 12:00:01] [INFORMATION] [Mirror] [/home/ann/Sync] File \"/" + hostile.text +
             "\" downloaded successfully.\n";
  }
  input += "[2026-12-14 12:00:02] [INFORMATION] [M] [i] \x1b[2J\xc2\x9b\xe2\x80\xae\xff\x07\r\n";
  // An organization's title in the issuer's text stays in its field.
  input +=
      "[2026-12-14 12:00:03] [INFORMATION] [Mirror] [/home/ann/Sync => t\x1b]0;owned\x07t.handbook/Team] Sync "
      "started\n";
  const std::string shown = View(input, "/demo/service.log");
  EXPECT_EQ(TestSupport::ActiveByte(shown, "\n"), std::nullopt) << shown;
  EXPECT_NE(shown.find("12:00:01 sync     File \"/t\\x1b]0;owned\\x07t\" downloaded successfully.\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("12:00:01 sync     File \"/x\\u009b31my\" downloaded"), std::string::npos) << shown;
  EXPECT_NE(shown.find("12:00:01 sync     File \"/bad\\xff\\xfename\" downloaded"), std::string::npos) << shown;
  EXPECT_NE(shown.find("12:00:02 sync     \\x1b[2J\\u009b\\u202e\\xff\\x07\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("12:00:03 sync     Sync started\n"), std::string::npos) << shown;
}

}  // namespace
}  // namespace RunViewTest
