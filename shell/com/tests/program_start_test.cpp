// Programs started detached, observed from the outside through /proc, and the desktop's opener replaced by
// a script on PATH that records its arguments.

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "shell/com/ProgramStart.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace Com {
namespace {

namespace fs = std::filesystem;
using TestSupport::Eventually;

// Reads to the end of the stream instead of asking for a size, which /proc files report as 0. A
// file that cannot be opened gives an empty string, so a polling caller simply tries again.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Takes NUL-ended parts as printf '%s\0' writes them. An empty argument is kept as an empty part:
// a, NUL, NUL, b, NUL gives "a", "" and "b".
std::vector<std::string> SplitAtNul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  while (start < bytes.size()) {
    const auto end = bytes.find('\0', start);
    parts.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A field of /proc/PID/stat (1-based as in proc(5); fields after the command name only).
long StatField(int pid, int field) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so the fields are
  // counted from the last ')'. Skipping it and the space lands on field 3; asking for field 4
  // reads twice, first the state and then the parent.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string value;
  for (int i = 3; i <= field; ++i) {
    rest >> value;
  }
  return std::stol(value);
}

// The error code overload makes a folder that cannot be opened an empty set instead of an
// exception.
std::set<std::string> OpenDescriptors(int pid) {
  std::set<std::string> descriptors;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    descriptors.insert(entry.path().filename().string());
  }
  return descriptors;
}

// Whether the process waits in a sleep system call now (the first field of /proc/PID/syscall).
bool IsSleeping(int pid) {
  // Stays -1 if the file cannot be opened and becomes 0 if it holds a word instead of a number, as
  // it does for a running process. Neither is a sleep call.
  long call = -1;
  std::ifstream("/proc/" + std::to_string(pid) + "/syscall") >> call;
  return call == SYS_clock_nanosleep || call == SYS_nanosleep;
}

// Gives each test a fresh temporary folder, with scripts kept in its bin folder so that a test can
// put exactly that folder on PATH.
class ProgramStartTest : public ::testing::Test {
 protected:
  // Writes an executable script.
  fs::path Script(const std::string& name, const std::string& body) {
    fs::create_directories(m_temp.path() / "bin");
    const fs::path path = m_temp.path() / "bin" / name;
    // The temporary stream closes at the end of this statement. The script is thus complete, and
    // no longer open for writing, before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  TestSupport::TempFolder m_temp;
};

TEST_F(ProgramStartTest, TheProgramGetsItsArgumentsVerbatimInASessionOfItsOwnWithOnlyTheStandardDescriptors) {
  const fs::path out = m_temp.path() / "arguments";
  // A descriptor opened without close-on-exec must not reach the program.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // Arguments that would come out changed if a shell, an option parser or a joined command line
  // handled them on the way. The empty one must survive as an argument too. The literal with
  // \xDCFF is split because the b of "byte" is a hex digit and would be read as part of the
  // escape.
  const std::vector<std::wstring> odd = {L"two words",
                                         L"'single'",
                                         L"\"double\"",
                                         L"$(touch pwned)",
                                         L"-n",
                                         L"",
                                         L"new\nline",
                                         L"a;b|c&d",
                                         L"back\\slash",
                                         L"bad\xDCFF"
                                         L"byte",
                                         L"*"};
  // In the script "sh" is $0 and the output path is $1; after the shift, "$@" is exactly the odd
  // arguments. They are written to a .tmp file and then renamed, so once the output exists it is
  // complete. The exec keeps the process id, so pid goes on to name the sleep.
  std::vector<std::wstring> arguments = {
      L"-c", L"out=$1; shift; printf '%s\\0' \"$@\" > \"$out.tmp\"; mv \"$out.tmp\" \"$out\"; exec sleep 60", L"sh",
      Platform::FileNameFromBytes(out.string())};
  arguments.insert(arguments.end(), odd.begin(), odd.end());
  int pid = 0;
  ASSERT_EQ(StartDetachedProgram(L"/bin/sh", arguments, &pid), Platform::kErrorSuccess);
  ::close(leaked);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Eventually([&] { return fs::exists(out); }));
  // The rename comes before the exec, so an existing output does not yet mean that the shell has
  // become sleep.
  ASSERT_TRUE(Eventually([&] { return ReadFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n"; }));

  std::vector<std::string> expected;
  for (const std::wstring& argument : odd) {
    expected.push_back(Platform::FileNameToBytes(argument));
  }
  EXPECT_EQ(SplitAtNul(ReadFile(out)), expected);
  // A shell that evaluated $(touch pwned) would leave this file in its working folder; both the
  // test's folder and the current one are looked at.
  EXPECT_FALSE(fs::exists(m_temp.path() / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));

  // Field 6 is the session and field 4 the parent. A detached program shares neither with the
  // test.
  EXPECT_NE(StatField(pid, 6), static_cast<long>(::getsid(0))) << "session";
  EXPECT_NE(StatField(pid, 4), static_cast<long>(::getpid())) << "parent";
  // sleep opens its locale's files one after another as it starts: its descriptors are read once it sleeps.
  ASSERT_TRUE(Eventually([&] { return IsSleeping(pid); }));
  EXPECT_EQ(OpenDescriptors(pid), (std::set<std::string>{"0", "1", "2"}));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");
  ::kill(pid, SIGKILL);
}

TEST_F(ProgramStartTest, LeavesNoChildProcessBehind) {
  int pid = 0;
  ASSERT_EQ(StartDetachedProgram(L"/bin/sleep", {L"60"}, &pid), Platform::kErrorSuccess);
  // Neither the program nor the process that started it is ours to wait for: no zombie can stay.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means there is no child at all. A child still running would have made waitpid return 0,
  // and a finished one its process id.
  EXPECT_EQ(errno, ECHILD);
  ::kill(pid, SIGKILL);
}

TEST_F(ProgramStartTest, AProgramThatCannotRunIsReportedAndNothingStarts) {
  const fs::path plain = m_temp.path() / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const auto wide = [](const fs::path& path) { return Platform::FileNameFromBytes(path.string()); };
  struct Case {
    std::wstring program;
    DWORD error;
  };
  // A missing file and a missing folder on the way to it give different errors. A name without a
  // slash fails only after the search on PATH, and a folder exists but cannot be run.
  const Case cases[] = {
      {wide(m_temp.path() / "missing"), Platform::kErrorFileNotFound},
      {wide(m_temp.path() / "no-folder" / "program"), Platform::kErrorPathNotFound},
      {L"hvx-no-such-program-anywhere", Platform::kErrorFileNotFound},
      {wide(m_temp.path()), Platform::kErrorAccessDenied},
      {L"", Platform::kErrorInvalidParameter},
      // Without the execute right; root too may run only what someone may run.
      {wide(plain), Platform::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    int pid = 0;
    EXPECT_EQ(StartDetachedProgram(c.program, {}, &pid), c.error) << Platform::FileNameToBytes(c.program);
    // The caller's pid is left at its starting 0 when nothing was started.
    EXPECT_EQ(pid, 0);
  }
}

TEST_F(ProgramStartTest, AProgramNameIsLookedUpOnPath) {
  const fs::path out = m_temp.path() / "ran";
  Script("hvx-probe", "printf '%s' \"$1\" > \"$2\"\n");
  // The first entry does not exist, so the search has to go on past it to reach the script.
  TestSupport::ScopedEnv path("PATH", "/nonexistent:" + (m_temp.path() / "bin").string() + ":/usr/bin:/bin");
  ASSERT_EQ(StartDetachedProgram(L"hvx-probe", {L"found", Platform::FileNameFromBytes(out.string())}),
            Platform::kErrorSuccess);
  // Waits for the content and not for the file: the shell creates the file before printf fills it,
  // so it can exist while still empty.
  ASSERT_TRUE(Eventually([&] { return ReadFile(out) == "found"; }));
}

// Puts a recording xdg-open in front of the system's programs on PATH. The script writes its
// arguments to the file named by HVX_TEST_OPENED, by way of a rename, so Opened sees the record
// only when it is whole.
class OpenWithDesktopTest : public ProgramStartTest {
 protected:
  OpenWithDesktopTest() {
    Script("xdg-open",
           "printf '%s\\0' \"$@\" > \"$HVX_TEST_OPENED.tmp\"; mv \"$HVX_TEST_OPENED.tmp\" \"$HVX_TEST_OPENED\"\n");
  }

  // The arguments the opener got.
  std::vector<std::string> Opened() {
    EXPECT_TRUE(Eventually([&] { return fs::exists(m_opened); }));
    std::vector<std::string> arguments = SplitAtNul(ReadFile(m_opened));
    // Removed so that the next call in a loop waits for its own record instead of reading this one
    // again.
    fs::remove(m_opened);
    return arguments;
  }

  // Members are built in the order of declaration: the base's m_temp exists before this path, and
  // m_log below takes its value from it.
  const fs::path m_opened = m_temp.path() / "opened";
  TestSupport::ScopedEnv m_path{"PATH", (m_temp.path() / "bin").string() + ":/usr/bin:/bin"};
  TestSupport::ScopedEnv m_log{"HVX_TEST_OPENED", m_opened.string()};
};

TEST_F(OpenWithDesktopTest, TheOpenerGetsTheAbsolutePathAsItsOnlyArgument) {
  const fs::path folder = m_temp.path() / "files";
  fs::create_directories(folder);
  // Names that could pass for options or an address, or that break at a newline, a space or a byte
  // that is not UTF-8. With the folder in front, none of them starts with a dash or a scheme.
  for (const std::string name : {"plain.txt", "-rf", "--help", "mailto:someone", "new\nline", "sp ace", "bad\xff"}) {
    std::ofstream(folder / name) << "x";
    ASSERT_EQ(OpenWithDesktop(Platform::FileNameFromBytes((folder / name).string())), Platform::kErrorSuccess) << name;
    EXPECT_EQ(Opened(), std::vector<std::string>{(folder / name).string()}) << name;
  }
}

TEST_F(OpenWithDesktopTest, ARelativePathIsMadeAbsoluteSoItCannotPassForAnOptionOrAnAddress) {
  const fs::path folder = m_temp.path() / "files";
  fs::create_directories(folder);
  const fs::path previous = fs::current_path();
  // The current folder belongs to the whole process, so it is put back at the end for the tests
  // that follow.
  fs::current_path(folder);
  for (const std::string name : {"-v", "http:x"}) {
    std::ofstream(folder / name) << "x";
    // EXPECT and not ASSERT: a fatal failure would return from the test before the folder is put
    // back.
    EXPECT_EQ(OpenWithDesktop(Platform::FileNameFromBytes(name)), Platform::kErrorSuccess) << name;
    EXPECT_EQ(Opened(), std::vector<std::string>{(folder / name).string()}) << name;
  }
  fs::current_path(previous);
}

TEST_F(OpenWithDesktopTest, AMissingFileOrOpenerIsReportedAndNothingRuns) {
  EXPECT_EQ(OpenWithDesktop(Platform::FileNameFromBytes((m_temp.path() / "missing").string())),
            Platform::kErrorFileNotFound);
  EXPECT_EQ(OpenWithDesktop(L""), Platform::kErrorInvalidParameter);
  const fs::path file = m_temp.path() / "present";
  std::ofstream(file) << "x";
  fs::remove(m_temp.path() / "bin" / "xdg-open");
  // PATH is narrowed to the emptied bin folder; otherwise an xdg-open installed on the system
  // could be found and run.
  TestSupport::ScopedEnv path("PATH", (m_temp.path() / "bin").string());
  EXPECT_EQ(OpenWithDesktop(Platform::FileNameFromBytes(file.string())), Platform::kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(m_opened));
}

}  // namespace
}  // namespace Com
