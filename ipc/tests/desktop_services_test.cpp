#include "ipc/DesktopServices.h"

#include <cstring>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/Edition.h"

namespace {

// Records every call and answers as told.
class RecordingDesktopServices final : public IDesktopServices {
 public:
  struct Question {
    WindowHandle owner;
    std::wstring text;
    std::wstring caption;
  };

  std::wstring GetWindowTitle(WindowHandle window, size_t maxLength) override {
    titleReads.push_back(maxLength);
    return titles[window].substr(0, maxLength);
  }
  void SetWindowTitle(WindowHandle window, const std::wstring& title) override {
    titles[window] = title;
    ++titleWrites;
  }
  bool AskYesNo(WindowHandle owner, const std::wstring& text, const std::wstring& caption) override {
    questions.push_back({owner, text, caption});
    return answer;
  }
  bool SetClipboardBytes(WindowHandle window, const void* bytes, size_t length, unsigned format) override {
    clipboard.assign(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + length);
    clipboardFormat = format;
    return clipboardWorks;
  }

  std::map<WindowHandle, std::wstring> titles;
  std::vector<size_t> titleReads;
  int titleWrites = 0;
  std::vector<Question> questions;
  bool answer = false;
  std::vector<char> clipboard;
  unsigned clipboardFormat = 0;
  bool clipboardWorks = true;
};

class DesktopServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetDesktopServices(double_); }
  void TearDown() override { SetDesktopServices(previous_); }

  std::shared_ptr<RecordingDesktopServices> double_ = std::make_shared<RecordingDesktopServices>();
  std::shared_ptr<IDesktopServices> previous_;
  WindowHandle window_ = reinterpret_cast<WindowHandle>(0x1000);
};

TEST_F(DesktopServicesTest, PrefixWindowTitlePutsTheEditionsProductNameInFront) {
  ScopedQuillonEditionForTest desktop(false);
  double_->titles[window_] = L"Settings";
  PrefixWindowTitle(window_);
  EXPECT_EQ(double_->titles[window_], L"HVX Dazozuvi - Settings");
  ASSERT_EQ(double_->titleReads.size(), 1u);
  EXPECT_EQ(double_->titleReads[0], 10340u);

  ScopedQuillonEditionForTest server(true);
  double_->titles[window_] = L"Settings";
  PrefixWindowTitle(window_);
  EXPECT_EQ(double_->titles[window_], L"HVX Quillon - Settings");
}

TEST_F(DesktopServicesTest, PrefixWindowTitleLeavesAnEmptyTitleUnchanged) {
  double_->titles[window_] = L"";
  PrefixWindowTitle(window_);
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
  EXPECT_FALSE(ConfirmBox(nullptr, L"Delete everything?"));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(L"Delete everything?"), std::wstring::npos);
  EXPECT_NE(log[0].find(L"HVX Dazozuvi"), std::wstring::npos);
  EXPECT_FALSE(CopyToClipboard(nullptr, "x", 1, 1));
  PrefixWindowTitle(nullptr);  // no windows: nothing to do
  SetDesktopServices(previous);
}

TEST(HeadlessDesktopServicesTest, IsTheDefault) {
  auto previous = SetDesktopServices(nullptr);
  EXPECT_NE(GetDesktopServices(), nullptr);
  EXPECT_FALSE(GetDesktopServices()->AskYesNo(nullptr, L"text", L"caption"));
  SetDesktopServices(previous);
}

}  // namespace
