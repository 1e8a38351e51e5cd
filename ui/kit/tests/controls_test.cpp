// The basic controls: what input does to them, what they tell their dialog, and what the program sets.
#include "ui/kit/Controls.h"
#include "common/Text.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using namespace UiKit::Style;
using UiKit::ControlKind;

// The modal tests share one dialog that holds the controls under test and runs on a thread of its
// own, while the test's thread plays the user. Input is only queued for the dialog, so a test
// calls Settle before it looks at the outcome. It then compares two things: the state in the
// controls' snapshots, and the list of notifications that the dialog logged as they arrived. That
// list has no lock and is touched only on the dialog's thread. The link parser is tested without a
// window, and the progress bar by direct calls without a modal loop.
constexpr int kControlsDialog = 3100;
constexpr int kAutoCheck = 10;
constexpr int kPlainCheck = 11;
constexpr int kFirstA = 20;  // radio group A: 20, 21, 22
constexpr int kThirdA = 22;
constexpr int kFirstB = 30;  // radio group B: 30, 31
constexpr int kDigitsField = 40;
constexpr int kReadOnlyField = 41;
constexpr int kCombo = 50;
constexpr int kLink = 60;
constexpr int kPage = 70;

// What the dialog heard from its controls.
struct Heard {
  int controlId;
  int notification;
  friend bool operator==(const Heard&, const Heard&) = default;
};

// Logs what the controls send before handing it on, so the log keeps the order of arrival whatever
// the base class then does with a message.
class ControlsDialog final : public UiKit::Dialog {
 public:
  ControlsDialog() : UiKit::Dialog(kControlsDialog) {}

  std::vector<Heard> heard;                    // owning thread
  std::vector<UiKit::LinkText::Click> clicks;  // owning thread

 protected:
  std::intptr_t WindowProc(const UiKit::Message& message) override {
    // Notifications come in two forms: a command packs the control's id and code into wParam,
    // while the other form passes a pointer to a record in lParam. Both end up as the same pair in
    // one list, so tests can compare them alike.
    if (message.message == UiKit::kCommandMessage) {
      heard.push_back({UiKit::CommandId(message.wParam), UiKit::CommandNotification(message.wParam)});
    } else if (message.message == UiKit::kNotifyMessage) {
      const auto& notification = *reinterpret_cast<const UiKit::Notification*>(message.lParam);
      heard.push_back({notification.controlId, notification.code});
      if (notification.code == UiKit::kNotifyClick) {
        // The cast is unchecked, so it holds only while kNotifyClick comes with a LinkText::Click
        // record. The click is copied here, so the tests can look at it after the sender's record
        // is gone.
        clicks.push_back(static_cast<const UiKit::LinkText::Click&>(notification));
      }
    }
    return UiKit::Dialog::WindowProc(message);
  }
  // Gives the controls their starting state: no item selected in the list, and the first button of
  // each radio group checked. The order of the strings fixes their indexes, so Manual is 1 and
  // Disabled is 2. The tests compare the whole log, which therefore relies on SetCheck and
  // AddString sending no notification.
  bool OnInitDialog() override {
    auto& combo = dynamic_cast<UiKit::ComboBox&>(*GetChild(kCombo));
    for (const wchar_t* item : {L"Automatic", L"Manual", L"Disabled"}) {
      combo.AddString(item);
    }
    dynamic_cast<UiKit::Button&>(*GetChild(kFirstA)).SetCheck(1);
    dynamic_cast<UiKit::Button&>(*GetChild(kFirstB)).SetCheck(1);
    return true;
  }
};

// Two choices in this table matter to the tests. A check box toggles itself unless it has the
// kCheckBox style, which only the plain one has. A radio group starts at a button with kGroup and
// runs to the next one, which gives 20 to 22 and 30 to 31. The second link has no href on purpose,
// to show that a link without an address still reports its click.
UiKit::Resources ControlsResources() {
  UiKit::DialogTemplate dialog{
      kControlsDialog,
      L"Controls",
      kPopup | kCaption | kSystemMenu,
      0,
      200,
      200,
      L"MS Shell Dlg",
      8,
      {
          {kAutoCheck, ControlKind::kCheckBox, L"Auto", kTabStop, {7, 7, 80, 10}},
          {kPlainCheck, ControlKind::kCheckBox, L"Plain", kCheckBox | kTabStop, {7, 20, 80, 10}},
          {kFirstA, ControlKind::kRadioButton, L"A1", kGroup | kTabStop, {7, 33, 80, 10}},
          {21, ControlKind::kRadioButton, L"A2", 0, {7, 46, 80, 10}},
          {kThirdA, ControlKind::kRadioButton, L"A3", 0, {7, 59, 80, 10}},
          {kFirstB, ControlKind::kRadioButton, L"B1", kGroup | kTabStop, {100, 33, 80, 10}},
          {31, ControlKind::kRadioButton, L"B2", 0, {100, 46, 80, 10}},
          {kDigitsField, ControlKind::kEdit, L"", kDigitsOnly | kTabStop, {7, 80, 80, 12}},
          {kReadOnlyField, ControlKind::kEdit, L"fixed", kReadOnly | kTabStop, {7, 95, 80, 12}},
          {kCombo, ControlKind::kComboBox, L"", kDropDownList | kTabStop, {7, 110, 80, 50}},
          {kLink,
           ControlKind::kLink,
           L"Read the <a href=\"https://example.test/notes\">notes</a> or <a>ask</a>.",
           kTabStop,
           {7, 130, 150, 10}},
          {kPage, ControlKind::kWebPage, L"", kTabStop, {7, 145, 120, 30}},
          {UiKit::kResultCancel, ControlKind::kPushButton, L"Close", kTabStop, {140, 180, 50, 14}},
      }};
  return UiKit::Resources(UiKitTesting::TestStrings(), 2001, {dialog}, {}, {});
}

class ControlsTest : public KitTest {
 protected:
  ControlsTest() : KitTest(ControlsResources()) {}

  void SetUp() override {
    // Created on `ui` because a window belongs to the thread that makes it, and the modal loop
    // runs there too. When ShowModal returns, the dialog is already visible and can take input.
    dialog = ui.Call([&] { return desktop.Create<ControlsDialog>(nullptr, 0); });
    result = ShowModal(ui, dialog);
  }
  void TearDown() override {
    // Ends the modal loop from the test's thread and then waits for DoModal to return, so the loop
    // is over before the members are destroyed. A future gives its value once, so a test of this
    // fixture must not take `result` itself.
    dialog->EndDialog(UiKit::kResultCancel);
    result.get();
  }
  // Reads the control's state as of this call. Call it again after further input instead of
  // keeping the pointer.
  std::shared_ptr<const UiKit::WindowSnapshot> Control(int id) {
    return user.ReadControl(desktop, dialog->GetId(), id);
  }
  // Empties the log as it reads it, so the next check sees only what came in between. The swap
  // runs on the owning thread, which is what makes the unlocked vector usable from a test.
  std::vector<Heard> TakeHeard() {
    return ui.Call([&] { return std::exchange(dialog->heard, {}); });
  }

  // Members are destroyed in reverse order, and before the base class: first the future and the
  // dialog pointer, then the thread, and last the desktop that they use.
  UiKitTesting::TaskThread ui;
  std::shared_ptr<ControlsDialog> dialog;
  std::future<int> result;
};

TEST_F(ControlsTest, ACheckBoxTogglesItselfOnlyWhenAutomaticAndTellsTheDialogEitherWay) {
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kAutoCheck));
  Settle();
  EXPECT_EQ(Control(kAutoCheck)->check, 1);
  // The second click takes the automatic box from 1 back to 0. The log is not emptied between the
  // two rounds, so the list below has both of its clicks, followed by the one on the plain box.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kAutoCheck));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kPlainCheck));
  Settle();
  EXPECT_EQ(Control(kAutoCheck)->check, 0);
  EXPECT_EQ(Control(kPlainCheck)->check, 0) << "a plain check box is checked by its dialog, not by the click";
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kAutoCheck, UiKit::kButtonClicked},
                                             {kAutoCheck, UiKit::kButtonClicked},
                                             {kPlainCheck, UiKit::kButtonClicked}}));
  // The clicked control has the focus.
  EXPECT_EQ(user.Read(desktop, dialog->GetId())->focus, Control(kPlainCheck)->id);
}

TEST_F(ControlsTest, ARadioButtonTakesTheCheckFromTheOthersOfItsGroupOnly) {
  // Group A starts with 20 checked. The click moves the check to 22 and leaves 30 alone; the later
  // click on 31 clears 30 and leaves 22 alone. Both directions are needed to show that the groups
  // are separate.
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kThirdA));
  Settle();
  EXPECT_EQ(Control(kFirstA)->check, 0);
  EXPECT_EQ(Control(21)->check, 0);
  EXPECT_EQ(Control(kThirdA)->check, 1);
  EXPECT_EQ(Control(kFirstB)->check, 1);
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), 31));
  Settle();
  EXPECT_EQ(Control(kFirstB)->check, 0);
  EXPECT_EQ(Control(kThirdA)->check, 1);
}

TEST_F(ControlsTest, ADigitsOnlyFieldDropsOtherKeysAndAReadOnlyFieldTakesNothing) {
  // Typing replaces the whole text. The x is dropped from 12x3, leaving 123, and the a from 1a23
  // leaves 123 again, so the second round brings no further change notification.
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kDigitsField, L"12x3"));
  Settle();
  EXPECT_EQ(Control(kDigitsField)->text, L"123");
  // The same text again changes nothing and tells nobody.
  ASSERT_TRUE(user.Type(desktop, dialog->GetId(), kDigitsField, L"1a23"));
  Settle();
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kDigitsField, UiKit::kEditChanged}}));

  // Here the scripted user refuses, as a person could not type there. That says nothing about the
  // field itself, so the message posted next goes round the user to reach the field's own check.
  EXPECT_FALSE(user.Type(desktop, dialog->GetId(), kReadOnlyField, L"changed"));
  // Input that reaches it all the same does nothing either.
  ASSERT_TRUE(desktop.Find(Control(kReadOnlyField)->id)->PostText(UiKit::kTypeInput, L"changed"));
  Settle();
  EXPECT_EQ(Control(kReadOnlyField)->text, L"fixed");
  EXPECT_TRUE(TakeHeard().empty());

  // The program's own text is not filtered.
  ui.Call([&] { dialog->GetChild(kDigitsField)->SetText(L"n/a"); });
  // No Settle is needed, since ui.Call returns after SetText has run.
  EXPECT_EQ(Control(kDigitsField)->text, L"n/a");
}

TEST_F(ControlsTest, ADropListTakesAPickedItemAndTheProgramsSelectionQuietly) {
  ASSERT_TRUE(user.Pick(desktop, dialog->GetId(), kCombo, L"Manual"));
  Settle();
  EXPECT_EQ(Control(kCombo)->selection, 1);
  EXPECT_EQ(Control(kCombo)->text, L"Manual");
  EXPECT_EQ(Control(kCombo)->items, (std::vector<std::wstring>{L"Automatic", L"Manual", L"Disabled"}));
  // Picking the item that is already selected is accepted as input but is no change, so the log
  // has one entry for the two picks. Weekly is not in the list, so the user cannot pick it.
  ASSERT_TRUE(user.Pick(desktop, dialog->GetId(), kCombo, L"Manual"));
  EXPECT_FALSE(user.Pick(desktop, dialog->GetId(), kCombo, L"Weekly"));
  Settle();
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kCombo, UiKit::kComboSelectionChanged}}));

  ui.Call([&] {
    auto& combo = dynamic_cast<UiKit::ComboBox&>(*dialog->GetChild(kCombo));
    EXPECT_EQ(combo.SetCurSel(2), 2);
    // Three items have the indexes 0 to 2, so 3 is past the end. The call does not keep the
    // earlier selection of 2: it clears it, and the text becomes empty with it.
    EXPECT_EQ(combo.SetCurSel(3), UiKit::ComboBox::kNone);
    EXPECT_EQ(combo.GetCurSel(), UiKit::ComboBox::kNone);
  });
  EXPECT_EQ(Control(kCombo)->text, L"");
  EXPECT_TRUE(TakeHeard().empty());
}

TEST_F(ControlsTest, AHiddenOrDisabledControlIgnoresInputThatReachesIt) {
  ui.Call([&] {
    dialog->GetChild(kAutoCheck)->Enable(false);
    dialog->GetChild(kCombo)->Show(false);
  });
  EXPECT_FALSE(user.Click(desktop, dialog->GetId(), kAutoCheck));
  EXPECT_FALSE(user.Pick(desktop, dialog->GetId(), kCombo, L"Manual"));
  // Posting directly skips the scripted user's refusal above, so these two lines test the
  // controls' own checks. The list had no selection to begin with, so -1 below means that the pick
  // did nothing.
  ASSERT_TRUE(desktop.Find(Control(kAutoCheck)->id)->Post({UiKit::kClickInput, 0, 0}));
  ASSERT_TRUE(desktop.Find(Control(kCombo)->id)->Post({UiKit::kPickInput, 1, 0}));
  Settle();
  EXPECT_EQ(Control(kAutoCheck)->check, 0);
  EXPECT_EQ(Control(kCombo)->selection, -1);
  EXPECT_TRUE(TakeHeard().empty());
}

TEST_F(ControlsTest, AClickOnALinkTellsTheDialogWhichLinkWithItsAddress) {
  EXPECT_EQ(Control(kLink)->text, L"Read the notes or ask.");
  ASSERT_EQ(Control(kLink)->links.size(), 2u);
  ASSERT_TRUE(user.ClickLink(desktop, dialog->GetId(), kLink, 0));
  ASSERT_TRUE(user.ClickLink(desktop, dialog->GetId(), kLink, 1));
  // Links are counted from 0, so with two links the index 2 names none.
  EXPECT_FALSE(user.ClickLink(desktop, dialog->GetId(), kLink, 2));
  Settle();
  const auto clicks = ui.Call([&] { return dialog->clicks; });
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].item, 0);
  EXPECT_EQ(clicks[0].link, (UiKit::LinkItem{L"notes", L"https://example.test/notes", L""}));
  // The notification names its sender by window id, which differs from the control id kLink that
  // the dialog logs.
  EXPECT_EQ(clicks[0].from, Control(kLink)->id);
  EXPECT_EQ(clicks[1].item, 1);
  EXPECT_EQ(clicks[1].link.text, L"ask");
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kLink, UiKit::kNotifyClick}, {kLink, UiKit::kNotifyClick}}));
}

TEST_F(ControlsTest, AWebPageTellsTheDialogOnceForEachAddressThatThePageClosedItsWindow) {
  auto closePage = [&] { return user.ClosePage(desktop, dialog->GetId(), kPage); };
  EXPECT_EQ(Control(kPage)->className, L"WebPage");
  // Before it was sent anywhere, no page shows that could close.
  ASSERT_TRUE(closePage());
  Settle();
  EXPECT_EQ(TakeHeard(), std::vector<Heard>{});

  const std::wstring address = L"https://example.test/page?ticket=T";
  // Navigating is what arms the notification: one close is reported, and the second close of the
  // same page adds nothing. The next Navigate, to another address, arms it again.
  ui.Call([&] { dynamic_cast<UiKit::WebPage&>(*dialog->GetChild(kPage)).Navigate(address); });
  Settle();
  EXPECT_EQ(Control(kPage)->address, address);
  // The presenter may hear of one closing twice (WebKit's signal and the page's script).
  ASSERT_TRUE(closePage());
  ASSERT_TRUE(closePage());
  Settle();
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kPage, UiKit::kNotifyPageClosed}}));

  ui.Call([&] { dynamic_cast<UiKit::WebPage&>(*dialog->GetChild(kPage)).Navigate(address + L"2"); });
  ASSERT_TRUE(closePage());
  Settle();
  EXPECT_EQ(TakeHeard(), (std::vector<Heard>{{kPage, UiKit::kNotifyPageClosed}}));
}

TEST(LinkMarkupTest, TheTextLosesItsTagsAndEachLinkKeepsItsTextAddressAndId) {
  struct Case {
    const wchar_t* markup;
    const wchar_t* text;
    std::vector<UiKit::LinkItem> links;
  };
  // The cases fix the parser's limits. Tag and attribute names match in either case, and values
  // may stand in double quotes, single quotes or none. A > inside quotes does not end the tag, so
  // x>y is a whole address. A link that is never closed runs to the end of the text, while <ab>, a
  // lone </a> and a tag with an unclosed quote stay in the text as written.
  const Case cases[] = {
      {L"There are still <a>transfers</a> in progress.",
       L"There are still transfers in progress.",
       {{L"transfers", L"", L""}}},
      {L"<A HREF=\"https://x.test/notes\">Release Notes</A>",
       L"Release Notes",
       {{L"Release Notes", L"https://x.test/notes", L""}}},
      {L"Support: <a href='https://s.test' id=support>site</a>!",
       L"Support: site!",
       {{L"site", L"https://s.test", L"support"}}},
      {L"<a href=\"x>y\">z</a>", L"z", {{L"z", L"x>y", L""}}},
      {L"a < b <ab> <a>open", L"a < b <ab> open", {{L"open", L"", L""}}},
      {L"<a>one</a> and <a>two</a>", L"one and two", {{L"one", L"", L""}, {L"two", L"", L""}}},
      {L"no links </a>", L"no links </a>", {}},
      {L"<a href=\"unclosed>text", L"<a href=\"unclosed>text", {}},
  };
  for (const Case& test : cases) {
    const auto [text, links] = UiKit::LinkText::ParseMarkup(test.markup);
    EXPECT_EQ(text, test.text);
    EXPECT_EQ(links, test.links) << Common::ToUtf8(test.markup);
  }
}

using ProgressBarTest = KitTest;

TEST_F(ProgressBarTest, RangesOfBothFormsPositionsAndStepsStayInRange) {
  UiKitTesting::TaskThread ui;
  // Template 1011 and its bar 1012 come from the resources that the fixture uses by default. Build
  // makes the child controls without DoModal, so the thread stays free to run the calls below.
  const auto dialog = ui.Call([&] { return desktop.Create<UiKit::Dialog>(nullptr, 0, 1011); });
  ui.Call([&] { dialog->Build(); });
  ui.Call([&] {
    auto& bar = dynamic_cast<UiKit::ProgressBar&>(*dialog->GetChild(1012));
    EXPECT_EQ(bar.GetRange(), std::make_pair(0, 100));
    // The setters answer with the value they replace, so many lines here check the result of the
    // line before: 10 is the step the bar started with.
    EXPECT_EQ(bar.SetStep(1), 10);

    // The 16-bit form reaches 65535.
    EXPECT_EQ(bar.SetRange(0, 65535), std::make_pair(0, 100));
    EXPECT_EQ(bar.SetPos(70000), 0);
    EXPECT_EQ(bar.GetPos(), 65535);
    // The 32-bit form: 3 GB counted in 4 KB units; a smaller range pulls the position in.
    bar.SetRange32(0, 786432);
    // The answer 65535 also shows that widening the range left the position where it was.
    EXPECT_EQ(bar.SetPos(500000), 65535);
    EXPECT_EQ(bar.GetPos(), 500000);
    bar.SetRange32(0, 1000);
    EXPECT_EQ(bar.GetPos(), 1000);
    bar.SetRange32(-100, 100);
    bar.SetPos(-150);
    EXPECT_EQ(bar.GetPos(), -100);
    // From -100 the offset leads to 150, which is cut to the high end of 100. The answer is still
    // the old position.
    EXPECT_EQ(bar.OffsetPos(250), -100);
    EXPECT_EQ(bar.GetPos(), 100);

    // Past the high end a step starts again from the low end, and the other way round.
    bar.SetRange32(0, 100);
    bar.SetStep(30);
    bar.SetPos(60);
    EXPECT_EQ(bar.StepIt(), 60);
    EXPECT_EQ(bar.GetPos(), 90);
    // 90 + 30 is 120, past the end, so the bar goes to 0 rather than stopping at 100 or carrying
    // the extra 20 over. With a step of -30, 0 leads to -30 and so to 100.
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 0);
    bar.SetStep(-30);
    bar.StepIt();
    EXPECT_EQ(bar.GetPos(), 100);
  });
  const auto shown = user.ReadControl(desktop, dialog->GetId(), 1012);
  EXPECT_EQ(shown->className, L"Progress");
  EXPECT_EQ(shown->rangeLow, 0);
  EXPECT_EQ(shown->rangeHigh, 100);
  EXPECT_EQ(shown->position, 100);
  EXPECT_EQ(shown->step, -30);
}

}  // namespace
}  // namespace UiKitTests
