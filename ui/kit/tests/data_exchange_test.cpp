// Data exchange: a dialog's data go into its controls and come back out, and a text that holds no valid
// number keeps the dialog open with the reason in a box and the focus on the field.
#include <gtest/gtest-spi.h>

#include "common/Text.h"
#include "ui/kit/Controls.h"
#include "ui/kit/DataExchange.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using namespace UiKit::Style;

// A settings dialog runs modally on a thread of its own while the test types, clicks and reads
// snapshots from outside. Opening it copies its members into the controls, and OK copies the
// controls back through the same list of fields. A text that cannot be converted raises a message
// box and leaves the dialog running; Cancel skips the copying back. An answer for an expected box
// must be queued before the click that raises it. The members belong to the dialog's thread, so
// tests read them through ui.Call.
constexpr int kSettingsDialog = 3000;
constexpr int kTimeout = 1036;      // signed
constexpr int kPercent = 1039;      // signed, 10 to 20
constexpr int kPort = 1071;         // unsigned
constexpr int kUseDefault = 1099;   // check box
constexpr int kSystemProxy = 1077;  // radio group: system, manual
constexpr int kManualProxy = 1078;
constexpr int kAutodetect = 1111;  // a second radio group
constexpr int kNoAuthentication = 1110;
constexpr int kInterval = 1081;  // drop list
constexpr int kPasswordField = 1074;

// The order of the entries matters. The timeout field is the first tab stop and so gets the focus
// when the dialog opens. A radio group follows this order and not the ids: the second group is
// 1111 and then 1110, so Autodetect is its button 0. The default style on OK lets Enter press it.
UiKit::Resources SettingsResources() {
  using UiKit::ControlKind;
  UiKit::DialogTemplate settings{
      kSettingsDialog,
      L"Network",
      kPopup | kCaption | kSystemMenu,
      0,
      250,
      160,
      L"MS Shell Dlg",
      8,
      {
          {kTimeout, ControlKind::kEdit, L"", kTabStop, {7, 7, 60, 12}},
          {kPercent, ControlKind::kEdit, L"", kTabStop, {7, 22, 60, 12}},
          {kPort, ControlKind::kEdit, L"", kTabStop, {7, 37, 60, 12}},
          {kUseDefault, ControlKind::kCheckBox, L"Use default", kTabStop, {80, 7, 60, 10}},
          {kSystemProxy, ControlKind::kRadioButton, L"Use system settings", kGroup | kTabStop, {7, 55, 100, 10}},
          {kManualProxy, ControlKind::kRadioButton, L"Manual configuration:", 0, {7, 67, 100, 10}},
          {kAutodetect, ControlKind::kRadioButton, L"Autodetect", kGroup | kTabStop, {120, 55, 100, 10}},
          {kNoAuthentication, ControlKind::kRadioButton, L"None", 0, {120, 67, 100, 10}},
          {kInterval, ControlKind::kComboBox, L"", kDropDownList | kTabStop, {7, 85, 80, 60}},
          {kPasswordField, ControlKind::kEdit, L"", kPassword | kTabStop, {7, 105, 80, 12}},
          {UiKit::kResultOk, ControlKind::kPushButton, L"OK", kDefaultPushButton | kTabStop, {130, 140, 50, 14}},
          {UiKit::kResultCancel, ControlKind::kPushButton, L"Cancel", kTabStop, {190, 140, 50, 14}},
      }};
  return UiKit::Resources(UiKitTesting::TestStrings(), 2001, {settings}, {}, {});
}

class SettingsDialog final : public UiKit::Dialog {
 public:
  SettingsDialog() : UiKit::Dialog(kSettingsDialog) {}

  // The starting values are what the tests expect to see in the controls, and to find again where
  // nothing was taken back. Radio members hold the position of the checked button in its group, so
  // manual = 0 means the system settings; interval = 1 is the second item, 5 minutes.
  int timeout = 28800;
  int percent = 15;
  unsigned port = 8080;
  int useDefault = 1;
  int manual = 0;
  int authentication = 0;
  int interval = 1;
  std::wstring password = L"secret";

 protected:
  bool OnInitDialog() override {
    // The items must be there before the base class puts the data into the controls: interval is
    // an index into this list, and an index past the end selects nothing.
    auto& combo = dynamic_cast<UiKit::ComboBox&>(*GetChild(kInterval));
    for (const wchar_t* item : {L"1 minute", L"5 minutes", L"10 minutes"}) {
      combo.AddString(item);
    }
    return UiKit::Dialog::OnInitDialog();
  }

  // One list serves both directions, since each member is passed by reference and can be read or
  // written. A radio group is named by its first button. A field added to the dialog needs its
  // line here, or its member neither shows nor comes back.
  void DoDataExchange(UiKit::DataExchange& exchange) override {
    exchange.Integer(kTimeout, timeout);
    // The range is a second condition after the conversion: 21 is refused with the limits in the
    // reason, while a text that is no number gets the plain integer message.
    exchange.IntegerInRange(kPercent, percent, 10, 20);
    exchange.Unsigned(kPort, port);
    exchange.Check(kUseDefault, useDefault);
    exchange.Radio(kSystemProxy, manual);
    exchange.Radio(kAutodetect, authentication);
    exchange.ComboIndex(kInterval, interval);
    exchange.Text(kPasswordField, password);
  }
};

class DataExchangeTest : public KitTest {
 protected:
  DataExchangeTest() : KitTest(SettingsResources()) {}

  // Returns with the dialog on screen and its result still to come. This fixture has no TearDown
  // that closes the dialog, so a test ends it itself, with a button or a key, and then waits for
  // `result`.
  std::shared_ptr<SettingsDialog> Show(UiKitTesting::TaskThread& ui, std::future<int>& result) {
    auto dialog = ui.Call([&] { return desktop.Create<SettingsDialog>(nullptr, 0); });
    result = ShowModal(ui, dialog);
    return dialog;
  }
  // A snapshot gives the focus as a window id, so the control id from the template has to be
  // translated before the two can be compared.
  UiKit::WindowId ControlWindow(const std::shared_ptr<SettingsDialog>& dialog, int controlId) {
    return user.ReadControl(desktop, dialog->GetId(), controlId)->id;
  }
};

TEST_F(DataExchangeTest, ANumericFieldRefuses12xWithTheReasonKeepsTheFocusThereAndAccepts12) {
  UiKitTesting::TaskThread ui;
  std::future<int> result;
  const auto dialog = Show(ui, result);

  // Queued ahead of the click, because the box asks for its answer while the click on OK is
  // handled. An unscripted box counts as a test failure.
  user.QueueAnswer(UiKit::kResultOk);
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kTimeout, L"12x"));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  Settle();

  ASSERT_EQ(user.Boxes().size(), 1u);
  const auto box = user.Boxes()[0];
  EXPECT_EQ(box->GetText(), L"Enter an integer.");
  EXPECT_EQ(box->GetCaption(), L"HVX Dazozuvi");
  EXPECT_EQ(box->GetStyle(), UiKit::kBoxOk | UiKit::kBoxIconExclamation);
  EXPECT_EQ(box->GetOwner(), dialog->GetId());
  // A wait of zero only asks whether DoModal has returned. It means something here because Settle
  // has already let the dialog handle the click.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "the dialog ended with a bad number";
  EXPECT_TRUE(user.Read(desktop, dialog->GetId())->visible);
  EXPECT_EQ(user.Read(desktop, dialog->GetId())->focus, ControlWindow(dialog, kTimeout));
  // The refused text never reached the member, which still has its starting value.
  EXPECT_EQ(ui.Call([&] { return dialog->timeout; }), 28800);

  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kTimeout, L"12"));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  // Waiting for the result replaces Settle. The count of boxes stays at one, so 12 was taken
  // without another question.
  EXPECT_EQ(result.get(), UiKit::kResultOk);
  EXPECT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(ui.Call([&] { return dialog->timeout; }), 12);
}

TEST_F(DataExchangeTest, TextsThatHoldNoValidNumberAreRefusedWithTheirFieldsReason) {
  struct Case {
    int field;
    const wchar_t* typed;
    const wchar_t* reason;
  };
  // Many cases sit just past a limit. An int ends at 2147483647 and -2147483648, and a 32-bit
  // unsigned at 4294967295, so one step further must be refused and not wrap round. In the same
  // way -1 must not turn into a large port. Hexadecimal and a blank between digits are no numbers
  // here, and 9 and 21 lie just outside 10 to 20.
  const Case cases[] = {
      {kTimeout, L"", L"Enter an integer."},
      {kTimeout, L"   ", L"Enter an integer."},
      {kTimeout, L"-", L"Enter an integer."},
      {kTimeout, L"1 2", L"Enter an integer."},
      {kTimeout, L"2147483648", L"Enter an integer."},
      {kTimeout, L"-2147483649", L"Enter an integer."},
      {kTimeout, L"99999999999999999999999", L"Enter an integer."},
      {kPort, L"-1", L"Enter a positive integer."},
      {kPort, L"4294967296", L"Enter a positive integer."},
      {kPort, L"0x10", L"Enter a positive integer."},
      {kPercent, L"9", L"Enter an integer between 10 and 20."},
      {kPercent, L"21", L"Enter an integer between 10 and 20."},
      {kPercent, L"ten", L"Enter an integer."},
  };
  UiKitTesting::TaskThread ui;
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "field " << test.field << " typed \"" << Common::ToUtf8(test.typed) << "\"");
    std::future<int> result;
    // A new dialog for each case starts from the same data, so a bad text left by one case cannot
    // spoil the next.
    const auto dialog = Show(ui, result);
    // The user keeps the boxes of earlier cases, so the check is for one more than before, and the
    // newest is at the back.
    const std::size_t boxesBefore = user.Boxes().size();
    user.QueueAnswer(UiKit::kResultOk);
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), test.field, test.typed));
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
    Settle();
    ASSERT_EQ(user.Boxes().size(), boxesBefore + 1);
    EXPECT_EQ(user.Boxes().back()->GetText(), test.reason);
    EXPECT_EQ(user.Read(desktop, dialog->GetId())->focus, ControlWindow(dialog, test.field));
    // The bad text is still in the field, so OK would be refused again. Cancel ends the dialog
    // without converting it.
    ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
    EXPECT_EQ(result.get(), UiKit::kResultCancel);
  }
}

TEST_F(DataExchangeTest, NumbersAreTakenWithBlanksAroundThemSignsAndTheEndsOfTheirRange) {
  struct Case {
    int field;
    const wchar_t* typed;
    // Wide enough for both ends of the table, -2147483648 and 4294967295, which no single 32-bit
    // type holds.
    long long value;
  };
  const Case cases[] = {
      {kTimeout, L" 12 ", 12},
      {kTimeout, L"-7", -7},
      {kTimeout, L"+3", 3},
      {kTimeout, L"2147483647", 2147483647},
      {kTimeout, L"-2147483648", -2147483648LL},
      {kPort, L"0", 0},
      {kPort, L"4294967295", 4294967295LL},
      {kPercent, L"10", 10},
      {kPercent, L"20", 20},
  };
  UiKitTesting::TaskThread ui;
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << "field " << test.field << " typed \"" << Common::ToUtf8(test.typed) << "\"");
    std::future<int> result;
    const auto dialog = Show(ui, result);
    ASSERT_TRUE(user.Type(desktop, dialog->GetId(), test.field, test.typed));
    ASSERT_TRUE(user.PressEnter(desktop, dialog->GetId()));
    ASSERT_EQ(result.get(), UiKit::kResultOk);
    // The return type is spelled out because the branches give an unsigned and an int, from which
    // the compiler could not deduce one type.
    const long long taken = ui.Call([&]() -> long long {
      if (test.field == kPort) {
        return dialog->port;
      }
      return test.field == kTimeout ? dialog->timeout : dialog->percent;
    });
    EXPECT_EQ(taken, test.value);
  }
}

TEST_F(DataExchangeTest, TheDataShowInTheControlsAndWhatThePersonChangesComesBack) {
  UiKitTesting::TaskThread ui;
  std::future<int> result;
  const auto dialog = Show(ui, result);
  auto control = [&](int id) { return user.ReadControl(desktop, dialog->GetId(), id); };

  EXPECT_EQ(control(kTimeout)->text, L"28800");
  EXPECT_EQ(control(kPercent)->text, L"15");
  EXPECT_EQ(control(kPort)->text, L"8080");
  EXPECT_EQ(control(kUseDefault)->check, 1);
  // manual = 0 checks the first button of its group and leaves the second clear.
  EXPECT_EQ(control(kSystemProxy)->check, 1);
  EXPECT_EQ(control(kManualProxy)->check, 0);
  EXPECT_EQ(control(kAutodetect)->check, 1);
  EXPECT_EQ(control(kInterval)->selection, 1);
  EXPECT_EQ(control(kInterval)->text, L"5 minutes");
  EXPECT_EQ(control(kPasswordField)->text, L"secret");
  // The snapshot has the password in plain text next to this style, so hiding the characters is
  // left to whoever draws the field.
  EXPECT_NE(control(kPasswordField)->style & kPassword, 0u);
  // The first field reached by Tab has the focus.
  EXPECT_EQ(user.Read(desktop, dialog->GetId())->focus, control(kTimeout)->id);

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kUseDefault));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kManualProxy));
  ASSERT_TRUE(user.Pick(desktop, dialog->GetId(), kInterval, L"10 minutes"));
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kPasswordField, L"other"));
  // The clicks and the typing are only queued. Without this wait the two checks below could see
  // the state before them.
  Settle();
  EXPECT_EQ(control(kSystemProxy)->check, 0) << "the other button of the group kept its check";
  EXPECT_EQ(control(kAutodetect)->check, 1) << "a click in one group changed another group";
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultOk));
  ASSERT_EQ(result.get(), UiKit::kResultOk);

  ui.Call([&] {
    EXPECT_EQ(dialog->useDefault, 0);
    // The second button of the first group gives 1 and the third item gives 2. The untouched
    // timeout went out as text and came back as the same number.
    EXPECT_EQ(dialog->manual, 1);
    EXPECT_EQ(dialog->authentication, 0);
    EXPECT_EQ(dialog->interval, 2);
    EXPECT_EQ(dialog->password, L"other");
    EXPECT_EQ(dialog->timeout, 28800);
  });
}

TEST_F(DataExchangeTest, CancelTakesNothingOutOfTheControls) {
  UiKitTesting::TaskThread ui;
  std::future<int> result;
  const auto dialog = Show(ui, result);
  // With OK this text would raise a box. Escape ends the dialog as Cancel does, and the absence of
  // a box shows that no field was converted. The valid password typed next is dropped as well.
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kTimeout, L"12x"));
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kPasswordField, L"typed"));
  ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId()));
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
  EXPECT_TRUE(user.Boxes().empty());
  EXPECT_EQ(ui.Call([&] { return dialog->password; }), L"secret");
}

TEST_F(DataExchangeTest, ABoxNobodyScriptedAnAnswerForFailsTheTestWithItsText) {
  UiKitTesting::TaskThread ui;
  std::future<int> result;
  const auto dialog = Show(ui, result);
  // This form of the check also catches failures recorded on other threads, which matters because
  // the click is handled on `ui`. The wait stands inside the block so that the box appears while
  // failures are still being caught.
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        user.Type(desktop, dialog->GetId(), kTimeout, L"12x");
        user.Click(desktop, dialog->GetId(), UiKit::kResultOk);
        user.WaitUntilIdle(desktop, kWait);
      },
      "a message box nobody expected: \"Enter an integer.\"");
  // Answered as a person who closes it, so that the dialog goes on.
  ASSERT_EQ(user.Boxes().size(), 1u);
  EXPECT_EQ(user.Boxes()[0]->GetAnswer(), UiKit::kResultOk);
  // The box was answered, but the bad number still keeps the dialog open, so the test has to
  // cancel it.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
}

}  // namespace
}  // namespace UiKitTests
