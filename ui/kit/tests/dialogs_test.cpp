// Dialogs made from templates: controls as the template gives them, the results of buttons, Enter,
// Escape and the close box, focus, and modeless dialogs that only hide.
#include <functional>

#include "ui/kit/Controls.h"
#include "ui/kit/Resources.h"
#include "ui/kit/Styles.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

constexpr int kBreakSyncConfirm = 1071;
constexpr int kRestrictedPermissions = 1122;
// These are ids of buttons in template 1122, not dialog results, so RestrictedPermissionsDialog
// has to turn each of them into a result itself.
constexpr int kYesTwoWay = 1139;
constexpr int kNoOneWay = 1138;

// The question whether to make a two-way synchronization in a filespace the member only views.
class RestrictedPermissionsDialog final : public UiKit::Dialog {
 public:
  RestrictedPermissionsDialog() : UiKit::Dialog(kRestrictedPermissions) {}

 protected:
  // Builds on the base dialog's map, so what is not listed here stays with the base: Escape ends
  // this dialog with kResultCancel although the class has no handler for it.
  const UiKit::MessageTable* GetMessageMap() const override {
    // Static, so the map is built once, on the first call, and the returned pointer stays valid
    // after the method has returned.
    static const auto map = UiKit::MessageMap<RestrictedPermissionsDialog>(UiKit::Dialog::GetMessageMap())
                                .OnCommand(kYesTwoWay, &RestrictedPermissionsDialog::OnYes)
                                .OnCommand(kNoOneWay, &RestrictedPermissionsDialog::OnNo);
    return &map;
  }

 private:
  // The value given to EndDialog is the one the future of ShowModal delivers to the test.
  void OnYes() { EndDialog(UiKit::kResultYes); }
  void OnNo() { EndDialog(UiKit::kResultNo); }
};

using DialogsTest = KitTest;

// Template 1122 needs the class with the Yes and No handlers, whose constructor already names the
// template. Any other id goes to a plain Dialog as its constructor argument. The tests call this
// through ui.Call, so that the dialog is made on the thread that runs it.
std::shared_ptr<UiKit::Dialog> MakeDialog(UiKit::Desktop& desktop, int templateId) {
  if (templateId == kRestrictedPermissions) {
    return desktop.Create<RestrictedPermissionsDialog>(nullptr, 0);
  }
  return desktop.Create<UiKit::Dialog>(nullptr, 0, templateId);
}

// Each row makes a new dialog, runs it modally through the ui thread and plays the person from the
// test thread. Enter in template 1122, for example, must give kResultNo, because No is its default
// button.
TEST_F(DialogsTest, TheTwoConfirmationsEndWithTheResultOfEachButtonKeyAndCloseBox) {
  using Action = std::function<bool(UiKitTesting::ScriptedUser&, const UiKit::Desktop&, UiKit::WindowId)>;
  auto click = [](int id) -> Action {
    // The id is captured by value, since the action runs long after click has returned.
    return [id](auto& user, const auto& desktop, UiKit::WindowId dialog) { return user.Click(desktop, dialog, id); };
  };
  const Action enter = [](auto& user, const auto& desktop, UiKit::WindowId dialog) {
    return user.PressEnter(desktop, dialog);
  };
  const Action escape = [](auto& user, const auto& desktop, UiKit::WindowId dialog) {
    return user.PressEscape(desktop, dialog);
  };
  const Action closeBox = [](auto& user, const auto& desktop, UiKit::WindowId dialog) {
    return user.Close(desktop, dialog);
  };
  struct Case {
    const char* name;
    int templateId;
    Action action;
    int result;
  };
  const Case cases[] = {
      {"Remove Synchronization", kBreakSyncConfirm, click(UiKit::kResultOk), UiKit::kResultOk},
      {"Cancel", kBreakSyncConfirm, click(UiKit::kResultCancel), UiKit::kResultCancel},
      {"Enter: the default button", kBreakSyncConfirm, enter, UiKit::kResultOk},
      {"Escape", kBreakSyncConfirm, escape, UiKit::kResultCancel},
      {"close box", kBreakSyncConfirm, closeBox, UiKit::kResultCancel},
      {"Yes, create 2 way sync", kRestrictedPermissions, click(kYesTwoWay), UiKit::kResultYes},
      {"No, create 1 way sync", kRestrictedPermissions, click(kNoOneWay), UiKit::kResultNo},
      {"Enter: the default button, No", kRestrictedPermissions, enter, UiKit::kResultNo},
      {"Escape", kRestrictedPermissions, escape, UiKit::kResultCancel},
  };
  UiKitTesting::TaskThread ui;
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.name) + " in " + std::to_string(test.templateId));
    const auto dialog = ui.Call([&] { return MakeDialog(desktop, test.templateId); });
    std::future<int> result = ShowModal(ui, dialog);
    // Without a delivered action the dialog would go on running and no result would come, so the
    // test stops here.
    ASSERT_TRUE(test.action(user, desktop, dialog->GetId()));
    // The wait has a limit, so a dialog that does not end fails the row instead of blocking in
    // get().
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), test.result);
    // The shared pointer keeps the dialog object after its end, so its last snapshot can still be
    // read.
    EXPECT_FALSE(dialog->ReadSnapshot()->visible);
  }
}

TEST_F(DialogsTest, ADialogWithoutSystemMenuHasNoCloseBoxAndKeepsRunning) {
  UiKitTesting::TaskThread ui;
  const auto dialog = ui.Call([&] { return MakeDialog(desktop, kRestrictedPermissions); });
  std::future<int> result = ShowModal(ui, dialog);

  EXPECT_FALSE(user.Close(desktop, dialog->GetId()));
  // Gives a close that was wrongly accepted the time to take effect. Without this the check for a
  // pending result could pass too early.
  Settle();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  // Escape shows that the dialog still answers, and it ends the modal run before the ui thread
  // goes out of scope.
  ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId()));
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
}

TEST_F(DialogsTest, TheWindowShowsTheTemplatesCaptionSizeFontAndControls) {
  UiKitTesting::TaskThread ui;
  const auto dialog = ui.Call([&] { return MakeDialog(desktop, kRestrictedPermissions); });
  std::future<int> result = ShowModal(ui, dialog);

  const auto shown = user.Read(desktop, dialog->GetId());
  EXPECT_EQ(shown->text, L"Restricted permissions");
  EXPECT_EQ(shown->rect, (UiKit::DialogRect{0, 0, 316, 73}));
  EXPECT_EQ(shown->font, L"MS Shell Dlg");
  EXPECT_EQ(shown->fontSize, 8);
  // Style words hold several flags, so each check masks out the one bit it is about and ignores
  // the others.
  EXPECT_EQ(shown->style & UiKit::Style::kSystemMenu, 0u);
  EXPECT_NE(shown->style & UiKit::Style::kCentered, 0u);
  // The question and the two buttons. This is an ASSERT because children[0] is read next.
  ASSERT_EQ(shown->children.size(), 3u);

  const auto question = user.Read(desktop, shown->children[0]);
  EXPECT_EQ(question->className, L"Static");
  // The question has no control id of its own, so it is found by its place among the children and
  // not with ReadControl.
  EXPECT_EQ(question->controlId, UiKit::kNoControlId);
  EXPECT_NE(question->text.find(L"VIEWER permissions only"), std::wstring::npos);
  const auto yes = user.ReadControl(desktop, dialog->GetId(), kYesTwoWay);
  const auto no = user.ReadControl(desktop, dialog->GetId(), kNoOneWay);
  EXPECT_EQ(yes->className, L"Button");
  EXPECT_EQ(yes->text, L"Yes, create 2 way sync");
  // The kind of a button is a value within the masked bits, so it is compared as a whole and not
  // tested as a single flag.
  EXPECT_EQ(yes->style & UiKit::Style::kButtonKind, UiKit::Style::kPushButton);
  EXPECT_EQ(no->style & UiKit::Style::kButtonKind, UiKit::Style::kDefaultPushButton);
  EXPECT_TRUE(yes->visible && no->visible);
  // Enter proposes the default button: the focus starts there, not on the first button.
  EXPECT_EQ(shown->focus, no->id);

  // Called from the test thread. The get() that follows waits until the modal run is over, before
  // the locals it uses are destroyed.
  dialog->EndDialog(UiKit::kResultCancel);
  result.get();
}

TEST_F(DialogsTest, EnterFollowsTheFocusedButtonAndNeitherKeyPressesADisabledButton) {
  UiKitTesting::TaskThread ui;
  const auto dialog = ui.Call([&] { return MakeDialog(desktop, kBreakSyncConfirm); });
  std::future<int> result = ShowModal(ui, dialog);

  // The modal dialog is already running, and its thread still takes this call.
  ui.Call([&] {
    dialog->GetChild(UiKit::kResultOk)->Enable(false);
    dialog->GetChild(UiKit::kResultCancel)->Enable(false);
  });
  // True only means that the key was delivered. Whether it pressed something shows in the result,
  // which must still be pending.
  ASSERT_TRUE(user.PressEnter(desktop, dialog->GetId()));
  ASSERT_TRUE(user.PressEscape(desktop, dialog->GetId()));
  Settle();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "a key pressed a disabled button";

  // The person moves the focus to Cancel; Enter then presses Cancel, not the default button.
  ui.Call([&] {
    // OK is enabled again as well. If it stayed disabled, Enter could not have pressed it, and the
    // result would not show that the focus wins over the default button.
    dialog->GetChild(UiKit::kResultOk)->Enable(true);
    dialog->GetChild(UiKit::kResultCancel)->Enable(true);
    dialog->GetChild(UiKit::kResultCancel)->SetFocus();
  });
  ASSERT_TRUE(user.PressEnter(desktop, dialog->GetId()));
  EXPECT_EQ(result.get(), UiKit::kResultCancel);
}

TEST_F(DialogsTest, AModelessDialogShowsAsItsTemplateSaysAndOnlyHidesWhenItEnds) {
  // A copy, so the new id and style do not change the fixture's resources. The two templates made
  // here differ only in their id and in kVisible.
  UiKit::DialogTemplate visible = resources.GetDialog(kBreakSyncConfirm);
  visible.id = 2000;
  visible.style |= UiKit::Style::kVisible;
  UiKit::DialogTemplate hidden = resources.GetDialog(kBreakSyncConfirm);
  hidden.id = 2001;
  UiKit::Resources tables(UiKitTesting::TestStrings(), 2001, {visible, hidden}, {}, {});
  // This test has its own desktop with its own user, so the calls below go to test.user and
  // test.desktop and not to the fixture's members.
  UiKitTesting::TestDesktop test(std::move(tables));
  UiKitTesting::TaskThread ui;

  const auto shown = ui.Call([&] {
    auto made = test.desktop.Create<UiKit::Dialog>(nullptr, 0, 2000);
    // CreateModeless returns while the dialog lives on, so there is no future here and the outcome
    // is read from snapshots.
    made->CreateModeless();
    return made;
  });
  const auto notShown = ui.Call([&] {
    auto made = test.desktop.Create<UiKit::Dialog>(nullptr, 0, 2001);
    made->CreateModeless();
    return made;
  });
  EXPECT_TRUE(shown->ReadSnapshot()->visible);
  EXPECT_FALSE(notShown->ReadSnapshot()->visible);
  EXPECT_EQ(notShown->ReadSnapshot()->children.size(), 3u) << "made, though not shown";

  ASSERT_TRUE(test.user.PressEscape(test.desktop, shown->GetId()));
  // The key is handled on another thread, so the snapshot is read only when the desktop is idle.
  ASSERT_TRUE(test.user.WaitUntilIdle(test.desktop, kWait));
  EXPECT_FALSE(shown->ReadSnapshot()->visible);
  // Hidden is not destroyed: the same object is shown again below.
  EXPECT_FALSE(shown->IsDestroyed());

  // Shown again, and ended from another thread: hidden on its own.
  ui.Call([&] { shown->Show(true); });
  shown->EndDialog(UiKit::kResultOk);
  ASSERT_TRUE(test.user.WaitUntilIdle(test.desktop, kWait));
  EXPECT_FALSE(shown->ReadSnapshot()->visible);
  EXPECT_FALSE(shown->IsDestroyed());
}

TEST_F(DialogsTest, ADialogWhoseTemplateIsMissingSaysWhichOne) {
  UiKitTesting::TaskThread ui;
  // Making the dialog succeeds even though no template 4711 exists. The template is first needed
  // in DoModal.
  const auto dialog = ui.Call([&] { return desktop.Create<UiKit::Dialog>(nullptr, 0, 4711); });
  try {
    // The exception is thrown on the ui thread, and ui.Call hands it on to the test thread, where
    // it is caught by type.
    ui.Call([&] { return dialog->DoModal(); });
    ADD_FAILURE() << "a dialog without its template ran";
  } catch (const UiKit::ExMissingResource& missing) {
    EXPECT_NE(std::string(missing.what()).find("dialog template 4711"), std::string::npos) << missing.what();
  }
}

}  // namespace
}  // namespace UiKitTests
