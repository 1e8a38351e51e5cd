// The basic controls on the screen: what the person does is posted to the window's thread, and the widget
// then shows what the window made of it.

#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

// The recorded events spell these ids as plain digits ("link 206 0", "command 208 0"), so a new
// value for kLink or kDisabled must be carried into the expected strings below as well.
constexpr int kCheck = 200;
constexpr int kFirstRadio = 201;
constexpr int kSecondRadio = 202;
constexpr int kPassword = 203;
constexpr int kDigits = 204;
constexpr int kCombo = 205;
constexpr int kLink = 206;
constexpr int kBar = 207;
constexpr int kDisabled = 208;

// The window belongs to the `ui` thread. The tests build it and read its controls' state through
// `ui.Call`, while ShownNow tells what the widget shows, so each test can compare the two sides.
class ControlsTest : public GtkTest {
 protected:
  void SetUp() override {
    GtkTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested here before the desktop is used.
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    window = ui.Call([&] {
      auto made = desktop->Create<RecordingDialog>(nullptr, 0);
      made->SetText(L"Settings");
      made->SetRect({8, 8, 200, 150});
      AddControl<UiKit::Button>(*desktop, made, kCheck, {7, 7, 120, 10}, L"&Start at login",
                                UiKit::Style::kAutoCheckBox);
      // kGroup opens the radio group and the next button, without it, joins: choosing one clears
      // the other.
      AddControl<UiKit::Button>(*desktop, made, kFirstRadio, {7, 20, 120, 10}, L"Two-way",
                                UiKit::Style::kAutoRadioButton | UiKit::Style::kGroup);
      AddControl<UiKit::Button>(*desktop, made, kSecondRadio, {7, 33, 120, 10}, L"One-way",
                                UiKit::Style::kAutoRadioButton);
      AddControl<UiKit::Edit>(*desktop, made, kPassword, {7, 46, 120, 14}, L"secret", UiKit::Style::kPassword);
      AddControl<UiKit::Edit>(*desktop, made, kDigits, {7, 64, 120, 14}, L"", UiKit::Style::kDigitsOnly);
      auto combo =
          AddControl<UiKit::ComboBox>(*desktop, made, kCombo, {7, 82, 120, 14}, L"", UiKit::Style::kDropDownList);
      combo->AddString(L"Every 5 minutes");
      combo->AddString(L"Every hour");
      // The index counts from zero, so this selects "Every hour".
      combo->SetCurSel(1);
      auto link = AddControl<UiKit::LinkText>(*desktop, made, kLink, {7, 100, 180, 10});
      link->SetMarkup(L"<a>Transfers</a> and <a href=\"https://example.com/help\">help</a>");
      auto bar = AddControl<UiKit::ProgressBar>(*desktop, made, kBar, {7, 114, 120, 10});
      bar->SetRange32(0, 200);
      bar->SetPos(50);
      auto disabled = AddControl<UiKit::Button>(*desktop, made, kDisabled, {140, 114, 50, 14}, L"Apply");
      disabled->Enable(false);
      made->Show(true);
      // One radio button starts chosen, so that a later click on the other has something to clear.
      static_cast<UiKit::Button&>(*made->GetChild(kFirstRadio)).SetCheck(1);
      return made;
    });
    shown = ShownWindow(L"Settings");
    WaitUntilSettled(window->GetId());
  }

  std::shared_ptr<UiKit::Window> Control(int id) {
    return ui.Call([&] { return window->GetChild(id); });
  }
  // Reads the check state the window holds, on its own thread; the widget's view of it comes from
  // ShownNow.
  int CheckOf(int id) {
    return ui.Call([&] { return static_cast<UiKit::Button&>(*window->GetChild(id)).GetCheck(); });
  }

  // Declared before `window`, so it is destroyed after it: the thread object outlives this
  // reference to the window.
  UiKitTesting::TaskThread ui{"settings-ui"};
  std::shared_ptr<RecordingDialog> window;
  unsigned long shown = 0;
};

TEST_F(ControlsTest, ShowsWhatTheWindowsControlsHold) {
  // The kit marks the access key with "&", the widget with "_".
  EXPECT_EQ(ShownNow(Control(kCheck)).text, L"_Start at login");
  EXPECT_FALSE(ShownNow(Control(kCheck)).active);
  EXPECT_TRUE(ShownNow(Control(kFirstRadio)).active);
  EXPECT_FALSE(ShownNow(Control(kSecondRadio)).active);
  const UiGtk::ShownState password = ShownNow(Control(kPassword));
  EXPECT_TRUE(password.masked);
  EXPECT_EQ(password.text, L"secret");
  const UiGtk::ShownState combo = ShownNow(Control(kCombo));
  EXPECT_EQ(combo.items, (std::vector<std::wstring>{L"Every 5 minutes", L"Every hour"}));
  EXPECT_EQ(combo.selection, 1);
  EXPECT_EQ(ShownNow(Control(kLink)).text, L"Transfers and help");
  // Position 50 in the range 0 to 200 gives 50 / 200 = 0.25.
  EXPECT_DOUBLE_EQ(ShownNow(Control(kBar)).fraction, 0.25);
  EXPECT_FALSE(ShownNow(Control(kDisabled)).sensitive);
}

TEST_F(ControlsTest, ACheckBoxAndARadioButtonShowWhatTheirThreadDecided) {
  ClickOn(Control(kCheck)->GetId());
  // The click is handled on another thread, so the test waits for the window's own value before it
  // looks at the widget.
  ASSERT_TRUE(TestSupport::Eventually([&] { return CheckOf(kCheck) == 1; }, kWait));
  EXPECT_TRUE(ShownNow(Control(kCheck)).active);
  ClickOn(Control(kCheck)->GetId());
  ASSERT_TRUE(TestSupport::Eventually([&] { return CheckOf(kCheck) == 0; }, kWait));
  EXPECT_FALSE(ShownNow(Control(kCheck)).active);

  ClickOn(Control(kSecondRadio)->GetId());
  // Both values are awaited together, because choosing the second button must also clear the
  // first.
  ASSERT_TRUE(TestSupport::Eventually([&] { return CheckOf(kSecondRadio) == 1 && CheckOf(kFirstRadio) == 0; }, kWait));
  EXPECT_TRUE(ShownNow(Control(kSecondRadio)).active);
  EXPECT_FALSE(ShownNow(Control(kFirstRadio)).active);
}

TEST_F(ControlsTest, AClickOnALinkTellsTheWindowWhichLink) {
  EXPECT_TRUE(RepeatUntil(
      [&] {
        const UiGtk::ScreenRect link = Locate(Control(kLink)->GetId());
        // Ten pixels from the left edge lies on "Transfers", the first link, hence index 0 in the
        // expected event. The ASSERT leaves only this lambda, not the test.
        ASSERT_TRUE(ClickAt(link.x + 10, link.y + link.height / 2));
      },
      [&] { return window->WaitForEvent("link 206 0", 0ms); }));
}

TEST_F(ControlsTest, ADigitsFieldTakesDigitsOnly) {
  FocusControl(shown, Control(kDigits)->GetId());
  // The letter and the minus sign are dropped and the digits keep their order: "4a0-9" leaves
  // "409".
  ASSERT_TRUE(Type("4a0-9"));
  EXPECT_TRUE(TestSupport::Eventually([&] { return Control(kDigits)->ReadSnapshot()->text == L"409"; }, kWait))
      << Common::ToUtf8(Control(kDigits)->ReadSnapshot()->text);
  EXPECT_EQ(ShownNow(Control(kDigits)).text, L"409");
}

// A field shows its selection only while it holds the focus: the field the keyboard left, selected whole
// when it was reached, does not look focused beside the one that has the focus.
TEST_F(ControlsTest, AFieldTheFocusLeftShowsNoSelection) {
  FocusControl(shown, Control(kDigits)->GetId());
  // The password field was added just before the digits field, so one step back reaches it.
  ASSERT_TRUE(PressKey("shift+Tab"));
  ASSERT_TRUE(TestSupport::Eventually(
      [&] {
        const UiGtk::ShownState password = ShownNow(Control(kPassword));
        return password.focused && password.textSelected;
      },
      kWait))
      << "reached by the keyboard, the field is not selected whole";
  ASSERT_TRUE(PressKey("Tab"));
  // Waiting until the other field has the focus makes the single look at the password field below
  // meaningful.
  ASSERT_TRUE(TestSupport::Eventually([&] { return ShownNow(Control(kDigits)).focused; }, kWait));
  EXPECT_FALSE(ShownNow(Control(kPassword)).textSelected);
  EXPECT_EQ(ShownNow(Control(kPassword)).text, L"secret");
}

TEST_F(ControlsTest, ADisabledButtonTakesNoClick) {
  ClickOn(Control(kDisabled)->GetId());
  ClickOn(Control(kCheck)->GetId());  // a click that arrives, after the one that must not
  // Once the later click has taken effect, the earlier one has had its turn, so the missing event
  // can be checked without a fixed delay.
  ASSERT_TRUE(TestSupport::Eventually([&] { return CheckOf(kCheck) == 1; }, kWait));
  for (const std::string& event : window->Events()) {
    EXPECT_NE(event, "command 208 0");
  }
}

}  // namespace
}  // namespace GtkTests
