/*
 * Checks that the shared desktop helpers, ConfirmBox and CopyToClipboard, reach the shell's own UI
 * and clipboard once the shell's desktop services are installed. The fixture puts those services
 * and a scripted terminal UI into process-wide state, and its destructor takes them out again. One
 * test reads the printed transcript, the other reads the clipboard itself.
 */
#include "shell/com/ShellDesktopServices.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/com/Clipboard.h"
#include "shell/com/ShellSite.h"
#include "shell/com/TerminalUi.h"
#include "shell/com/UiService.h"

namespace Com {
namespace {

class ShellDesktopServicesTest : public ::testing::Test {
 protected:
  ShellDesktopServicesTest() : m_previous(SetDesktopServices(CreateShellDesktopServices())) {
    Site().InstallUi(
        std::make_shared<TerminalUi>(&m_shown, std::make_shared<ScriptAnswers>(std::vector<std::string>{"yes"})));
  }
  ~ShellDesktopServicesTest() override {
    SetDesktopServices(m_previous);
    Site().InstallUi(nullptr);
    OleSetClipboard(nullptr);
  }

  // The installed UI writes through a pointer to this stream, so the destructor body has to
  // uninstall the UI before the members are destroyed.
  std::ostringstream m_shown;
  std::shared_ptr<IDesktopServices> m_previous;
};

TEST_F(ShellDesktopServicesTest, TheSharedHelpersAskThroughTheShellsUi) {
  EXPECT_TRUE(::ConfirmBox(kNoWindow, L"Are you sure you want to delete 'a'?"));
  GetDesktopServices()->ShowErrorBox(kNoWindow, L"Can't create file", L"HVX Dazozuvi");
  EXPECT_FALSE(::ConfirmBox(kNoWindow, L"Again?"));  // the script is used up: nobody answers
  const std::string shown = m_shown.str();
  EXPECT_NE(shown.find("Are you sure you want to delete 'a'?\n  Yes/No? -> Yes\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[HVX Dazozuvi] Can't create file\n  OK? -> OK (no answer)\n"), std::string::npos) << shown;
}

TEST_F(ShellDesktopServicesTest, ClipboardBytesReplaceWhatTheShellsClipboardHeld) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(SetClipboardData(CF_TEXT, GlobalFromBytes(std::vector<std::uint8_t>{'o', 'l', 'd', 0})));
  ASSERT_TRUE(CloseClipboard());
  const std::wstring link = L"HVX://fs1/a/b.txt";
  GlobalHolder text(GlobalFromText(link));
  ASSERT_TRUE(::CopyToClipboard(kNoWindow, GlobalLock(text.Get()), GlobalSize(text.Get()), CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GlobalText(GetClipboardData(CF_UNICODETEXT)), link);
  ASSERT_TRUE(CloseClipboard());
  // A clipboard that another thread holds open cannot take them.
  ASSERT_TRUE(OpenClipboard(nullptr));
  bool copied = true;
  // The size 2 covers the letter and its terminating null. The join comes before the check, so
  // copied can be read without a lock.
  std::thread([&] { copied = ::CopyToClipboard(kNoWindow, "x", 2, CF_TEXT); }).join();
  EXPECT_FALSE(copied);
  ASSERT_TRUE(CloseClipboard());
}

}  // namespace
}  // namespace Com
