// hvxlaunch run for real: copied into an installation folder of the test's own beside a stand-in of the
// shell that records how it was started, beside the real shell in the build, without a shell at all, and
// opened by the desktop's opener (xdg-open) through the link scheme's desktop entry.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/support/Eventually.h"
#include "testing/support/PrivateHives.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::ProgramProcess;
using TestSupport::ScopedEnv;

[[maybe_unused]] ::testing::Environment* const kPrivateHives =
    ::testing::AddGlobalTestEnvironment(new TestSupport::PrivateHives);

constexpr auto kPatience = 60s;

std::string ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteProgram(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, fs::perms::owner_all);
}

// Writes its arguments, each ended by a NUL, to "<its own path>.arguments", then ends with the status in
// HVX_STANDIN_STATUS (0 when unset).
constexpr char kRecordingProgram[] =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.arguments.part\"\n"
    "mv \"$0.arguments.part\" \"$0.arguments\"\n"
    "exit \"${HVX_STANDIN_STATUS:-0}\"\n";

// The arguments a recording program was started with; nothing when it was not started.
std::optional<std::vector<std::string>> RecordedArguments(const fs::path& program) {
  const fs::path record = program.string() + ".arguments";
  if (!fs::exists(record)) {
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  const std::string bytes = ReadBytes(record);
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\0', start);
    arguments.push_back(bytes.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    fs::create_directories(Installation());
    fs::copy_file(HVX_LAUNCH_PATH, Launcher());
    fs::permissions(Launcher(), fs::perms::owner_all);
    fs::create_directories(m_temp.path() / "tools");
    // The desktop's notification tool, on PATH in its place.
    WriteProgram(Notifier(), kRecordingProgram);
  }

  fs::path Installation() const { return m_temp.path() / "installation folder"; }
  fs::path Launcher() const { return Installation() / "hvxlaunch"; }
  fs::path Shell() const { return Installation() / "hvxshell"; }
  fs::path Notifier() const { return m_temp.path() / "tools" / "notify-send"; }
  void InstallRecordingShell() const { WriteProgram(Shell(), kRecordingProgram); }

  std::unique_ptr<ProgramProcess> Launch(const std::vector<std::string>& arguments) {
    return std::make_unique<ProgramProcess>(Launcher().string(), Output(), ProgramProcess::Terminal::kNone, arguments);
  }
  fs::path Output() const { return m_temp.path() / "output"; }

  TestSupport::TempFolder m_temp;
  ScopedEnv m_path{"PATH", (m_temp.path() / "tools").string() + ":/usr/bin:/bin"};
};

TEST_F(LauncherTest, ArgumentsReachTheShellExactlyAsGiven) {
  InstallRecordingShell();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {""},
      {"HVX://org/fs/docs"},
      {"two words", "  padded  ", "tab\there", "line\nbreak"},
      {"\"double\"", "it's", "'single'", "\"unbalanced", "a\\b\\\"c\\"},
      {"-", "-leading", "--help", "-c", "--", "-e=x"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x93\x81 folder", "\xFF\xFE not UTF-8 \xC3"},
      {"*", "?.txt", "$HOME", "`id`", "$(id)", "; touch pwned", "a|b", "a&&b", ">out", "%u", "~"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    fs::remove(Shell().string() + ".arguments");
    std::unique_ptr<ProgramProcess> launch = Launch(arguments);
    ASSERT_EQ(launch->Wait(kPatience), 0) << launch->Output();
    EXPECT_EQ(RecordedArguments(Shell()), arguments) << launch->Output();
    EXPECT_EQ(launch->Output(), "");
  }
  EXPECT_FALSE(fs::exists(Installation() / "pwned"));
  EXPECT_FALSE(fs::exists(m_temp.path() / "pwned"));
  EXPECT_EQ(RecordedArguments(Notifier()), std::nullopt) << "nothing to report";
}

TEST_F(LauncherTest, TheShellTakesTheLaunchersPlaceAndItsStatus) {
  InstallRecordingShell();
  ScopedEnv status("HVX_STANDIN_STATUS", "3");
  std::unique_ptr<ProgramProcess> launch = Launch({"regdump", "HKCU"});
  EXPECT_EQ(launch->Wait(kPatience), 3);
  EXPECT_EQ(RecordedArguments(Shell()), (std::vector<std::string>{"regdump", "HKCU"}));
}

// Run from the build, the launcher finds the real shell beside it and behaves as the shell itself.
TEST_F(LauncherTest, TheBuiltLauncherStartsTheBuiltShellBesideIt) {
  const std::vector<std::string> arguments = {"regdump", "HKCU\\Software\\Launcher test -- no such key"};
  ProgramProcess direct(HVX_SHELL_PATH, m_temp.path() / "direct", ProgramProcess::Terminal::kNone, arguments);
  const std::optional<int> directStatus = direct.Wait(kPatience);
  ASSERT_TRUE(directStatus);
  ProgramProcess launched(HVX_LAUNCH_PATH, m_temp.path() / "launched", ProgramProcess::Terminal::kNone, arguments);
  EXPECT_EQ(launched.Wait(kPatience), directStatus);
  EXPECT_EQ(launched.Output(), direct.Output());
  EXPECT_NE(direct.Output(), "");
}

// The shell cannot be started: the launcher's error, what went wrong, and exit status 1; with no terminal to
// read it, the desktop shows it as a notification too.
TEST_F(LauncherTest, AShellThatCannotBeStartedGivesTheErrorAndStatusOne) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no shell", [] {}, "The system cannot find the file specified."},
      {"not executable",
       [&] {
         std::ofstream(Shell()) << "#!/bin/sh\n";
         fs::permissions(Shell(), fs::perms::owner_read | fs::perms::owner_write);
       },
       "Access is denied."},
      {"a folder", [&] { fs::create_directory(Shell()); }, "Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Shell());
    fs::remove(Notifier().string() + ".arguments");
    c.prepare();
    std::unique_ptr<ProgramProcess> launch = Launch({"HVX://org/fs/docs"});
    ASSERT_EQ(launch->Wait(kPatience), 1) << launch->Output();
    const std::string detail = "Cannot start " + Shell().string() + ": " + c.reason;
    EXPECT_EQ(launch->Output(), "HVX Dazozuvi - error: Error starting the shell\n" + detail + "\n");
    // The notification tool is started and not waited for.
    std::optional<std::vector<std::string>> notified;
    TestSupport::Eventually([&] { return (notified = RecordedArguments(Notifier())).has_value(); }, kPatience);
    EXPECT_EQ(notified,
              (std::vector<std::string>{"--app-name=HVX Dazozuvi", "--urgency=critical", "--icon=dialog-error",
                                        "HVX Dazozuvi - error", "Error starting the shell\n" + detail}));
  }
}

TEST_F(LauncherTest, OnATerminalTheErrorIsShownThereAndNotAsANotification) {
  // Standard error on the terminal as well as standard input.
  ProgramProcess launch("/bin/sh", Output(), ProgramProcess::Terminal::kPseudo,
                        {"-c", "exec \"$0\" \"$@\" 2>/dev/tty", Launcher().string(), "HVX://org/fs/docs"});
  const std::string shown = launch.ReadTerminal(kPatience, "specified.");
  EXPECT_NE(shown.find("HVX Dazozuvi - error: Error starting the shell"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Cannot start " + Shell().string() + ": The system cannot find the file specified."),
            std::string::npos)
      << shown;
  EXPECT_EQ(launch.Wait(kPatience), 1);
  EXPECT_EQ(RecordedArguments(Notifier()), std::nullopt);
}

// The desktop entry installed for this user only (a private data folder, nothing of the machine's), and an
// HVX link opened with the desktop's opener, on a terminal as a person clicking a link in one would.
TEST_F(LauncherTest, AnHvxLinkOpenedThroughTheDesktopEntryStartsTheShellAtThatFolder) {
  InstallRecordingShell();
  const fs::path data = m_temp.path() / "data";
  fs::create_directories(data / "applications");
  fs::copy_file(fs::path(HVX_SOURCE_DIR) / "tools" / "launch" / "hvxlaunch.desktop",
                data / "applications" / "hvxlaunch.desktop");
  fs::create_directories(m_temp.path() / "empty");
  ScopedEnv path("PATH", Installation().string() + ":/usr/bin:/bin");
  ScopedEnv home("HOME", m_temp.path().string());
  ScopedEnv dataHome("XDG_DATA_HOME", data.string());
  ScopedEnv dataDirs("XDG_DATA_DIRS", (m_temp.path() / "empty").string());
  ScopedEnv configHome("XDG_CONFIG_HOME", (m_temp.path() / "config").string());
  ScopedEnv configDirs("XDG_CONFIG_DIRS", (m_temp.path() / "empty").string());
  // A display is there, no particular desktop: the opener reads the entries itself.
  ScopedEnv display("DISPLAY", ":0");
  ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  ScopedEnv session("DESKTOP_SESSION", std::nullopt);
  ScopedEnv browser("BROWSER", std::nullopt);

  ProgramProcess open("/usr/bin/xdg-open", Output(), ProgramProcess::Terminal::kPseudo, {"HVX://org/fs/docs"});
  EXPECT_EQ(open.Wait(kPatience), 0) << open.Output();
  EXPECT_EQ(RecordedArguments(Shell()), std::vector<std::string>{"HVX://org/fs/docs"}) << open.Output();
}

}  // namespace
