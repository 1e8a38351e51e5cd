// The desktop launcher: the opener (a stand-in xdg-open first on PATH that writes the arguments it got)
// is handed one argument in an argument vector, a path made absolute so that no name can pass for an
// option, and only web addresses as pages.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/Eventually.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"
#include "ui/kit/Launcher.h"

namespace UiKitTests {
namespace {

namespace fs = std::filesystem;

class DesktopLauncherTest : public ::testing::Test {
 protected:
  DesktopLauncherTest() {
    fs::create_directories(m_temp.path() / "bin");
    const fs::path opener = m_temp.path() / "bin" / "xdg-open";
    // Each argument is written with a NUL after it, which no argument can contain, so even a
    // newline in a name stays readable. The output goes to a .tmp file that is then renamed, so
    // Opened() cannot see a half-written one.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$HVX_TEST_OPENED.tmp\"; mv \"$HVX_TEST_OPENED.tmp\" "
                             "\"$HVX_TEST_OPENED\"\n";
    fs::permissions(opener, fs::perms::owner_all);
    fs::create_directories(m_files);
  }

  // The arguments the opener got, once it ran.
  std::vector<std::string> Opened() {
    // The launcher may return before the opener has written. If the file never comes, the read
    // gives no bytes and the result is an empty list, which fails the comparison in the test.
    TestSupport::Eventually([&] { return fs::exists(m_opened); });
    std::ifstream in(m_opened, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Removed so that the next call waits for its own run and does not read this one again.
    fs::remove(m_opened);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Cuts at each NUL: the bytes "a", NUL, "b", NUL give {"a", "b"}.
    for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
      arguments.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return arguments;
  }
  fs::path File(const std::string& name) {
    std::ofstream(m_files / name) << "x";
    return m_files / name;
  }

  // The order of the members matters: the paths and both environment values are built from m_temp,
  // so it has to be made first.
  TestSupport::TempFolder m_temp;
  const fs::path m_files = m_temp.path() / "files";
  const fs::path m_opened = m_temp.path() / "opened";
  TestSupport::ScopedEnv m_path{"PATH", (m_temp.path() / "bin").string() + ":/usr/bin:/bin"};
  TestSupport::ScopedEnv m_log{"HVX_TEST_OPENED", m_opened.string()};
  UiKit::DesktopLauncher m_launcher;
};

TEST_F(DesktopLauncherTest, AFileOrFolderReachesTheOpenerAsItsOneArgumentByteForByte) {
  // Names that an option parser, a shell or a text conversion would change. The last one is not
  // valid UTF-8, so it has to survive the way through FileNameFromBytes and back.
  for (const std::string name : {"plain.txt", "-rf", "--help", "sp ace", "new\nline", "$(touch x);b", "bad\xff"}) {
    const fs::path file = File(name);
    ASSERT_EQ(m_launcher.OpenPath(Platform::FileNameFromBytes(file.string())), Platform::kErrorSuccess) << name;
    EXPECT_EQ(Opened(), std::vector<std::string>{file.string()}) << name;
  }
  ASSERT_EQ(m_launcher.OpenPath(Platform::FileNameFromBytes(m_files.string())), Platform::kErrorSuccess);
  EXPECT_EQ(Opened(), std::vector<std::string>{m_files.string()});
}

TEST_F(DesktopLauncherTest, ARelativePathStartingWithADashIsMadeAbsoluteAndCannotBecomeAnOption) {
  const fs::path previous = fs::current_path();
  // Relative names are resolved against the working folder, so "-v" has to arrive as the full path
  // of files/-v. The folder belongs to the whole process and is set back at the end.
  fs::current_path(m_files);
  for (const std::string name : {"-v", "--version", "http:x"}) {
    File(name);
    EXPECT_EQ(m_launcher.OpenPath(Platform::FileNameFromBytes(name)), Platform::kErrorSuccess) << name;
    const std::vector<std::string> opened = Opened();
    ASSERT_EQ(opened.size(), 1u) << name;
    EXPECT_EQ(opened[0], (m_files / name).string());
    EXPECT_EQ(opened[0].front(), '/');
  }
  fs::current_path(previous);
}

TEST_F(DesktopLauncherTest, OnlyWebAddressesOpenAsPages) {
  // The scheme counts in upper case too, and the space in the second address arrives as it is, not
  // escaped.
  for (const std::wstring url : {L"https://hvx.example/org/fs?x=1&y=2", L"HTTP://hvx.example/a b"}) {
    ASSERT_EQ(m_launcher.OpenPage(url), Platform::kErrorSuccess);
    EXPECT_EQ(Opened(), std::vector<std::string>{Platform::EncodeUtf8(url)});
  }
  const std::vector<std::wstring> refused{L"-https://x",
                                          L"--help",
                                          L"file:///etc/passwd",
                                          L"javascript:alert(1)",
                                          L"https://",
                                          L"",
                                          std::wstring(L"https://a\0b", 11)};
  for (const std::wstring& url : refused) {
    EXPECT_EQ(m_launcher.OpenPage(url), Platform::kErrorInvalidParameter) << Platform::EncodeUtf8(url);
  }
  // Opened() removed the file after each accepted address, so one found here would come from a
  // refused address.
  EXPECT_FALSE(fs::exists(m_opened));
}

TEST_F(DesktopLauncherTest, AMissingPathOrOpenerIsReportedAndNothingRuns) {
  EXPECT_EQ(m_launcher.OpenPath(Platform::FileNameFromBytes((m_files / "missing").string())),
            Platform::kErrorFileNotFound);
  // An empty path is a wrong argument, reported differently from a path that does not exist.
  EXPECT_EQ(m_launcher.OpenPath(L""), Platform::kErrorInvalidParameter);
  const fs::path file = File("present");
  fs::remove(m_temp.path() / "bin" / "xdg-open");
  // PATH now holds only the emptied folder, so an xdg-open installed on the system cannot step in.
  // The file itself exists, so the error below is about the opener.
  TestSupport::ScopedEnv path("PATH", (m_temp.path() / "bin").string());
  EXPECT_EQ(m_launcher.OpenPath(Platform::FileNameFromBytes(file.string())), Platform::kErrorFileNotFound);
  EXPECT_FALSE(fs::exists(m_opened));
}

}  // namespace
}  // namespace UiKitTests
