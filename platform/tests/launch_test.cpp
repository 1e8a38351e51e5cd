// Starting a helper program, and running one for what it prints: it gets standard input, output and error
// and none of our descriptors, also those opened without close-on-exec (as a library may open its sockets);
// its arguments reach it as they are; a run past its limits is killed. And the owned descriptor they use.
#include "platform/Launch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/UniqueFd.h"
#include "testing/support/Eventually.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

// A helper that writes the descriptors it holds, separated by blanks, to the file its argument names.
// The script's own descriptor is close-on-exec, so the shell it becomes lists only what it inherited.
void WriteDescriptorLister(const fs::path& script) {
  std::ofstream(script) << "#!/bin/sh\n"
                           "exec /bin/sh -c 'out=; for f in /proc/$$/fd/*; do [ -e \"$f\" ] && out=\"$out ${f##*/}\"; "
                           "done; echo \"$out\" > \"$0.part\"; mv \"$0.part\" \"$0\"' \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
}

TEST(StartProgram, TheChildHoldsOnlyStandardInputOutputAndError) {
  const TestSupport::TempFolder temp;
  const fs::path lister = temp.path() / "list-descriptors";
  WriteDescriptorLister(lister);
  // Ours, without close-on-exec: a file and both ends of a socket pair.
  const int file = ::open("/dev/null", O_RDONLY);
  int pair[2] = {-1, -1};
  ASSERT_GE(file, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);

  const fs::path listed = temp.path() / "listed";
  ASSERT_EQ(StartProgram(lister.string(), {listed.string()}), 0u);
  ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(listed); }));
  std::ifstream in(listed);
  std::istringstream words{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  std::vector<int> descriptors;
  for (int fd; words >> fd;) {
    descriptors.push_back(fd);
  }
  ASSERT_TRUE(fs::exists(listed));
  for (const int fd : descriptors) {
    EXPECT_LE(fd, 2) << "inherited descriptor " << fd;
  }
  ::close(file);
  ::close(pair[0]);
  ::close(pair[1]);
}

// The folder opener the manager starts wrote its warnings into the terminal the manager was started from.
// A started program's standard input, output and error are /dev/null.
TEST(StartProgram, TheChildsStandardDescriptorsAreNotOurs) {
  const TestSupport::TempFolder temp;
  const fs::path teller = temp.path() / "tell-standard-descriptors";
  std::ofstream(teller) << "#!/bin/sh\n"
                           "told=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                           "echo \"$told\" > \"$1.part\"; mv \"$1.part\" \"$1\"\n";
  fs::permissions(teller, fs::perms::owner_all);
  const fs::path told = temp.path() / "told";
  ASSERT_EQ(StartProgram(teller.string(), {told.string()}), 0u);
  ASSERT_TRUE(TestSupport::Eventually([&] { return fs::exists(told); }));
  std::ifstream in(told);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "/dev/null\n/dev/null\n/dev/null\n");
}

TEST(StartProgram, AMissingProgramIsFileNotFound) {
  EXPECT_EQ(StartProgram("hvx-no-such-program-anywhere", {}), 2u);
  EXPECT_EQ(RunProgram("hvx-no-such-program-anywhere", {}).error, 2u);
}

TEST(RunProgram, ReturnsTheOutputAndExitStatusWithEveryArgumentAsItIs) {
  // Nothing in an argument is interpreted: no shell, no globbing, no option after "--" taken for one.
  const std::vector<std::string> arguments = {"$(echo hi)", "a b", "*", "; false", "-n", "\\", "\xff\n"};
  std::vector<std::string> printed = {"--", "%s\n"};
  printed.insert(printed.end(), arguments.begin(), arguments.end());
  const ProgramRun run = RunProgram("printf", printed);
  std::string expected;
  for (const std::string& argument : arguments) {
    expected += argument + "\n";
  }
  EXPECT_EQ(run.error, 0u);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.Succeeded());
  EXPECT_EQ(run.output, expected);

  const ProgramRun failing = RunProgram("sh", {"-c", "echo partial; exit 3"});
  EXPECT_EQ(failing.error, 0u);
  EXPECT_EQ(failing.exitCode, 3);
  EXPECT_EQ(failing.output, "partial\n");
  EXPECT_FALSE(failing.Succeeded());

  const ProgramRun killed = RunProgram("sh", {"-c", "kill -9 $$"});
  EXPECT_EQ(killed.error, 0u);
  EXPECT_EQ(killed.exitCode, -1);
}

TEST(RunProgram, TheChildHoldsOnlyItsOwnStandardDescriptors) {
  const int file = ::open("/dev/null", O_RDONLY);  // ours, without close-on-exec
  ASSERT_GE(file, 0);
  const ProgramRun run = RunProgram(
      "sh", {"-c", "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && printf '%s ' \"${f##*/}\"; done; read x || echo eof"});
  ::close(file);
  EXPECT_EQ(run.error, 0u);
  // Standard input is /dev/null: the read ends at once.
  EXPECT_EQ(run.output, "0 1 2 eof\n");
}

TEST(RunProgram, AProgramPastItsLimitsIsKilled) {
  struct Case {
    const char* script;
    RunLimits limits;
    DWORD error;
    std::size_t outputBytes;
  };
  for (const Case& c : {Case{"echo started; exec sleep 600", {200, 1024}, kWaitTimeout, 8},
                        Case{"exec yes", {kInfinite, 10000}, kErrorMoreData, 10000}}) {
    const ProgramRun run = RunProgram("sh", {"-c", c.script}, c.limits);
    EXPECT_EQ(run.error, c.error) << c.script;
    EXPECT_EQ(run.exitCode, -1) << c.script;
    EXPECT_EQ(run.output.size(), c.outputBytes) << c.script;
  }
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOverOnMoveOrRelease) {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  ASSERT_EQ(CreatePipe(readEnd, writeEnd), 0u);
  const int r = readEnd.Get();
  const int w = writeEnd.Get();
  EXPECT_EQ(::fcntl(r, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(w, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(r, F_GETFL) & O_NONBLOCK, 0);

  UniqueFd moved(std::move(readEnd));
  EXPECT_FALSE(readEnd.IsValid());
  EXPECT_EQ(moved.Get(), r);
  EXPECT_TRUE(IsOpen(r));

  ASSERT_EQ(WriteAll(w, "xyz", 3), 0u);
  const int released = writeEnd.Release();
  writeEnd.Reset();
  EXPECT_TRUE(IsOpen(released));
  ::close(released);

  moved.Reset();
  EXPECT_FALSE(IsOpen(r));
  EXPECT_EQ(WriteAll(w, "x", 1), 6u);  // the write end is closed: an invalid handle

  UniqueFd nonBlockingRead;
  UniqueFd nonBlockingWrite;
  ASSERT_EQ(CreatePipe(nonBlockingRead, nonBlockingWrite, true), 0u);
  EXPECT_EQ(::fcntl(nonBlockingRead.Get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
}

}  // namespace
}  // namespace Platform
