// The system report's running applications are the desktop's windows of every program, each with its
// process and that process's program, as another X client shows them; a title's line break shows as the
// log shows it and cannot start a line of the report.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "manager/ui/SystemReport.h"
#include "platform/DesktopWindows.h"
#include "platform/SystemError.h"
#include "testing/support/Eventually.h"
#include "testing/support/ProgramProcess.h"
#include "testing/support/TempFolder.h"

namespace {

// Checks the text that HVXUi::ReportProcesses builds from its two possible window sources. The
// first test starts a separate X client, waits for its ready message and gives the report the live
// desktop list through this adapter, which turns a failed listing into an empty optional. The
// second test hands over an empty optional directly. Both also supply windowTitles, so the text
// reveals which source was used.
std::optional<std::vector<Platform::DesktopWindow>> DesktopWindows() {
  std::vector<Platform::DesktopWindow> windows;
  if (Platform::ListDesktopWindows(windows) != Platform::kErrorSuccess) {
    return std::nullopt;
  }
  return windows;
}

TEST(SystemReportWindowsShownTest, AnotherProgramsWindowIsListedWithItsProcessAndProgram) {
  // An unset DISPLAY and an empty one count the same. With HVX_GUI_TESTS set, the missing display
  // is a failure, so such a run cannot pass by skipping.
  if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
    if (std::getenv("HVX_GUI_TESTS")) {
      FAIL() << "the test run promised an X display (HVX_GUI_TESTS) but DISPLAY is empty";
    }
    GTEST_SKIP() << "no X display";
  }
  TestSupport::TempFolder folder;
  const std::string client = HVX_X_WINDOW_CLIENT_PATH;
  TestSupport::ProgramProcess other(client, folder.path() / "client.out", TestSupport::ProgramProcess::Terminal::kNone,
                                    {"Quarterly figures \xE2\x80\x94 draft\nforged line"});
  // The report below is taken once, without a retry, so the client must have said it is ready
  // first.
  ASSERT_TRUE(TestSupport::Eventually([&] { return other.Output().find("ready") != std::string::npos; },
                                      std::chrono::seconds(20)))
      << other.Output();

  HVXUi::SystemReportSources sources;
  sources.desktopWindows = DesktopWindows;
  sources.windowTitles = [] { return std::vector<std::wstring>{L"only the manager's own"}; };
  const std::wstring text = HVXUi::ReportProcesses(sources);

  const std::wstring module = std::filesystem::canonical(client).wstring();
  wchar_t expected[512];
  // The row must match whole: the process id right-aligned to five places, program and title each
  // padded to 80 characters, then CRLF. The title's newline is expected as a backslash followed by
  // "n".
  std::swprintf(expected, std::size(expected), L"%5ld %-80ls %-80ls\r\n", static_cast<long>(other.Pid()),
                module.c_str(), L"Quarterly figures \u2014 draft\\nforged line");
  EXPECT_NE(text.find(expected), std::wstring::npos) << "the report lists:\n" << std::string(text.begin(), text.end());
  EXPECT_EQ(text.find(L"only the manager's own"), std::wstring::npos)
      << "the desktop's list replaces the manager's own windows";
  // The escaped title has the letter "n" before "forged", so this finds only a real line break.
  EXPECT_EQ(text.find(L"\nforged line"), std::wstring::npos);
}

TEST(SystemReportWindowsShownTest, WithoutTheDesktopsListTheManagersOwnWindowsAreListed) {
  HVXUi::SystemReportSources sources;
  // An empty optional means the list could not be had, which is different from a list with no
  // windows.
  sources.desktopWindows = [] { return std::optional<std::vector<Platform::DesktopWindow>>(); };
  sources.windowTitles = [] { return std::vector<std::wstring>{L"HVX Dazozuvi - Synchronization Log"}; };
  const std::wstring text = HVXUi::ReportProcesses(sources);
  EXPECT_NE(text.find(L"HVX Dazozuvi - Synchronization Log"), std::wstring::npos);
}

}  // namespace
