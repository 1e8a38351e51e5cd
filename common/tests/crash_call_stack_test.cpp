#include "common/CrashCallStack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <barrier>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "common/Threadable.h"
#include "platform/Clock.h"
#include "testing/support/TempFolder.h"

namespace Common {
namespace {

namespace fs = std::filesystem;

// 2014-04-07 13:05:09 UTC as FILETIME ticks.
constexpr std::uint64_t kCrashInstantTicks = 130'413'495'090'000'000;
constexpr const char* kCrashFileName = "crash_call_stack_7.4.2014_13.5.9";

using TestSupport::TempFolder;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> FileNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `body` in a forked child and returns its wait status. The child ends with 0 when `body` returns.
int RunInChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A real access violation: a store to a page that may not be touched. Not through a null pointer, which an
// optimiser may treat as unreachable and remove (the child then ends with 0); a volatile store to a page
// the kernel refuses is kept, and out of the sanitizers' sight the fault reaches the crash handler as the
// real signal.
[[gnu::noinline, gnu::no_sanitize_undefined, gnu::no_sanitize_address]] void TouchForbiddenPage() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) std::abort();
  *static_cast<volatile int*>(page) = 42;
}

// A worker thread that does `work`.
class Worker final : public Threadable {
 public:
  explicit Worker(std::function<void()> work) : m_work(std::move(work)) { Start("crasher"); }
  ~Worker() override { JoinThread(); }
  void Run() override { m_work(); }

 private:
  std::function<void()> m_work;
};

// Pins the crash time (the process is a forked child that ends here).
void PinCrashTime() {
  static Platform::ManualClock clock(0, kCrashInstantTicks);
  static Platform::ScopedClockOverrideForTest useClock(clock);
}

// Points the crash folder at `folder` and runs `work` on a worker thread.
void CrashOnWorker(const fs::path& folder, const std::function<void()>& work) {
  PinCrashTime();
  SetCallStackDirectory(folder.wstring());
  Worker worker(work);
}

const ::testing::Matcher<const std::string&> HasFrameLine() { return ::testing::ContainsRegex("\\[0x[0-9a-f]+\\]\n"); }

// Set by the forked child before it crashes: where an exit handler would leave its mark.
fs::path g_exitMarker;

TEST(CrashCallStack, FaultingWorkerThreadLeavesTheFileAndEndsTheProcessWithCode3) {
  TempFolder temp;
  const fs::path folder = temp.path() / "data" / "crashDump";  // not there yet
  g_exitMarker = temp.path() / "exit-handler-ran";

  const int status = RunInChild([&] {
    // After a fault nothing of the process may run any more, exit handlers included.
    std::atexit([] { std::ofstream(g_exitMarker) << "ran"; });
    CrashOnWorker(folder, TouchForbiddenPage);
  });

  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_FALSE(fs::exists(g_exitMarker));
  ASSERT_THAT(FileNames(folder), ::testing::ElementsAre(kCrashFileName));
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(folder / kCrashFileName), 0600u);
  const std::string report = ReadFile(folder / kCrashFileName);
  EXPECT_THAT(report, ::testing::StartsWith("Crash: SIGSEGV (11) in thread "));
  EXPECT_THAT(report, ::testing::HasSubstr(" \"hvx-crasher\"\nFrames:\n"));
  EXPECT_THAT(report, HasFrameLine());
  EXPECT_THAT(report, ::testing::ContainsRegex("\nModules:\n[0-9a-f]+-[0-9a-f]+ r-xp [^\n]*common_tests\n"));
}

TEST(CrashCallStack, EveryCrashSignalIsReported) {
  const struct {
    int signalNumber;
    const char* header;
  } cases[] = {
      {SIGBUS, "Crash: SIGBUS (7)"},
      {SIGILL, "Crash: SIGILL (4)"},
      {SIGFPE, "Crash: SIGFPE (8)"},
      {SIGABRT, "Crash: SIGABRT (6)"},
  };
  for (const auto& c : cases) {
    TempFolder temp;
    const int status = RunInChild([&] {
      CrashOnWorker(temp.path(), [&] {
        if (c.signalNumber == SIGABRT) {
          std::abort();
        }
        std::raise(c.signalNumber);
      });
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.header << ": status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 3) << c.header;
    const std::string report = ReadFile(temp.path() / kCrashFileName);
    EXPECT_THAT(report, ::testing::StartsWith(c.header));
    EXPECT_THAT(report, HasFrameLine()) << c.header;
  }
}

TEST(CrashCallStack, SimultaneousFaultsWriteOneWholeReport) {
  TempFolder temp;
  const int status = RunInChild([&] {
    PinCrashTime();
    SetCallStackDirectory(temp.path().wstring());
    std::barrier start(4);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < 4; ++i) {
      workers.push_back(std::make_unique<Worker>([&] {
        start.arrive_and_wait();
        TouchForbiddenPage();
      }));
    }
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string report = ReadFile(temp.path() / kCrashFileName);
  std::size_t headers = 0;
  for (std::size_t at = report.find("Crash: "); at != std::string::npos; at = report.find("Crash: ", at + 1)) {
    ++headers;
  }
  EXPECT_EQ(headers, 1u);
  EXPECT_THAT(report, ::testing::HasSubstr("\nModules:\n"));
  EXPECT_THAT(report, ::testing::EndsWith("\n\n"));
}

TEST(CrashCallStack, ReportsInTheSameSecondAppendToOneFile) {
  TempFolder temp;
  Platform::ManualClock clock(0, kCrashInstantTicks);
  Platform::ScopedClockOverrideForTest useClock(clock);
  SetCallStackDirectory(temp.path().wstring());

  WriteCallStack();
  WriteCallStack();

  ASSERT_THAT(FileNames(temp.path()), ::testing::ElementsAre(kCrashFileName));
  const std::string report = ReadFile(temp.path() / kCrashFileName);
  EXPECT_THAT(report, ::testing::StartsWith("Call stack in thread "));
  EXPECT_NE(report.find("Call stack in thread ", 1), std::string::npos);
  EXPECT_THAT(report, HasFrameLine());
}

// A report shows paths and the memory map of the process: other users may not read it, also where an
// earlier version left the folder open to them.
TEST(CrashCallStack, OnlyTheUserReadsTheReports) {
  TempFolder temp;
  const fs::path folder = temp.path() / "crashDump";
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms(0755));
  SetCallStackDirectory(folder.wstring());
  WriteCallStack();
  EXPECT_EQ(ModeOf(folder), 0700u);
  for (const std::string& name : FileNames(folder)) {
    EXPECT_EQ(ModeOf(folder / name), 0600u) << name;
  }
  EXPECT_EQ(FileNames(folder).size(), 1u);
}

TEST(CrashCallStack, WithoutAUsableFolderTheReportGoesToStandardOutput) {
  TempFolder temp;
  const fs::path blocker = temp.path() / "file";
  std::ofstream(blocker) << "not a folder";
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, temp.path() / "link");
  const struct {
    const char* name;
    fs::path folder;
  } cases[] = {
      {"no folder", fs::path()},
      {"folder below a file", blocker / "crashDump"},
      {"a link to a folder", temp.path() / "link"},
  };
  for (const auto& c : cases) {
    const fs::path output = temp.path() / "stdout";
    const int status = RunInChild([&] {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      if (!c.folder.empty()) {
        SetCallStackDirectory(c.folder.wstring());
      }
      WriteCallStack();
    });
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    const std::string report = ReadFile(output);
    EXPECT_THAT(report, ::testing::StartsWith("Call stack in thread ")) << c.name;
    EXPECT_THAT(report, HasFrameLine()) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "no report through a link";
}

}  // namespace
}  // namespace Common
