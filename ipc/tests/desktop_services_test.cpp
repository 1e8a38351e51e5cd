/*
 * Runs the free functions for window titles, question boxes and the clipboard against a recording
 * double, then checks the headless services directly. The services in use are one setting shared
 * by the process: SetDesktopServices returns the services it replaces, and a test hands them back
 * when it is done. The expected titles and captions contain the product name, so those tests first
 * fix the edition with a scoped override.
 */
#include "ipc/DesktopServices.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Edition.h"
#include "ipc/tests/RecordingDesktopServices.h"

namespace {

class DesktopServicesTest : public ::testing::Test {
 protected:
  // The replaced services are kept for TearDown; if they were not put back, later tests would go
  // on talking to this double.
  void SetUp() override { previous_ = SetDesktopServices(double_); }
  void TearDown() override { SetDesktopServices(previous_); }

  std::shared_ptr<IpcTest::RecordingDesktopServices> double_ = std::make_shared<IpcTest::RecordingDesktopServices>();
  std::shared_ptr<IDesktopServices> previous_;
  // A window id as the messages carry it: more than 32 bits.
  WindowHandle window_ = 0x7f0000001000;
};

TEST_F(DesktopServicesTest, PrefixWindowTitlePutsTheEditionsProductNameInFront) {
  ScopedQuillonEditionForTest desktop(false);
  double_->titles[window_] = L"Settings";
  PrefixWindowTitle(window_);
  EXPECT_EQ(double_->titles[window_], L"HVX Dazozuvi - Settings");
  ASSERT_EQ(double_->titleReads.size(), 1u);
  EXPECT_EQ(double_->titleReads[0], 10340u);

  // This override is made while the first is still alive, and the newest one decides. The title is
  // set anew because the first call has already put a prefix on it.
  ScopedQuillonEditionForTest server(true);
  double_->titles[window_] = L"Settings";
  PrefixWindowTitle(window_);
  EXPECT_EQ(double_->titles[window_], L"HVX Quillon - Settings");
}

TEST_F(DesktopServicesTest, PrefixWindowTitleLeavesAnEmptyTitleUnchanged) {
  double_->titles[window_] = L"";
  PrefixWindowTitle(window_);
  // The write count matters here: writing an empty title back would look the same as not writing
  // at all.
  EXPECT_EQ(double_->titleWrites, 0);
  EXPECT_EQ(double_->titles[window_], L"");
}

TEST_F(DesktopServicesTest, ConfirmBoxAsksWithTheProductNameAsCaption) {
  ScopedQuillonEditionForTest desktop(false);
  for (bool answer : {true, false}) {
    double_->answer = answer;
    EXPECT_EQ(ConfirmBox(window_, L"Are you sure?"), answer);
  }
  ASSERT_EQ(double_->questions.size(), 2u);
  EXPECT_EQ(double_->questions[0].owner, window_);
  EXPECT_EQ(double_->questions[0].text, L"Are you sure?");
  EXPECT_EQ(double_->questions[0].caption, L"HVX Dazozuvi");
}

TEST_F(DesktopServicesTest, CopyToClipboardHandsOverTheBytesAndTheResult) {
  // The zero byte in the middle shows that the given size of 3 decides what is copied, not the
  // first terminator.
  const char bytes[] = "a\0b";
  EXPECT_TRUE(CopyToClipboard(window_, bytes, 3, 13));
  EXPECT_EQ(double_->clipboard, (std::vector<char>{'a', '\0', 'b'}));
  EXPECT_EQ(double_->clipboardFormat, 13u);
  double_->clipboardWorks = false;
  EXPECT_FALSE(CopyToClipboard(window_, bytes, 3, 13));
}

TEST(HeadlessDesktopServicesTest, LogsTheQuestionAndAnswersNo) {
  std::vector<std::wstring> log;
  auto headless = CreateHeadlessDesktopServices([&log](const std::wstring& line) { log.push_back(line); });
  auto previous = SetDesktopServices(headless);
  ScopedQuillonEditionForTest desktop(false);
  EXPECT_FALSE(ConfirmBox(kNoWindow, L"Delete everything?"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(L"Delete everything?"), std::wstring::npos);
  EXPECT_NE(log[0].find(L"HVX Dazozuvi"), std::wstring::npos);
  EXPECT_FALSE(CopyToClipboard(kNoWindow, "x", 1, 1));
  PrefixWindowTitle(kNoWindow);     // no windows: nothing to do
  headless->AllowForeground(1234);  // no foreground to hand over
  EXPECT_EQ(log.size(), 1u);
  // An error box is logged and closes at once.
  headless->ShowErrorBox(kNoWindow, L"The disk is full.", L"HVX Dazozuvi");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], L"HVX Dazozuvi: The disk is full.");
  // The headless services hold a lambda that refers to the local log, so they must be out of use
  // before the log goes.
  SetDesktopServices(previous);
}

TEST(HeadlessDesktopServicesTest, IsTheDefault) {
  // Null selects the default services, so the getter still returns an object.
  auto previous = SetDesktopServices(nullptr);
  EXPECT_NE(GetDesktopServices(), nullptr);
  EXPECT_FALSE(GetDesktopServices()->AskYesNo(kNoWindow, L"text", L"caption"));
  SetDesktopServices(previous);
}

}  // namespace
