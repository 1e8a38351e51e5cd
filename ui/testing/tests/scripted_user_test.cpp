// The scripted user: clicks reach a window as its thread's input, and only where a person could click.
#include <future>

#include <gtest/gtest.h>

#include "ui/kit/Dialog.h"
#include "ui/testing/TaskThread.h"
#include "ui/testing/TestDesktop.h"

namespace {

using namespace std::chrono_literals;

constexpr int kViewLog = 1006;
constexpr int kStatusText = 12291;

// A dialog whose "View Log" button counts its clicks into the status text.
class StatusDialog final : public UiKit::Dialog {
 public:
  // Called after Create has returned the dialog, because shared_from_this needs an owning
  // shared_ptr, which does not exist yet inside a constructor.
  void Build(UiKit::Desktop& desktop) {
    desktop.Create<UiKit::Window>(shared_from_this(), kViewLog, L"Button")->SetText(L"View Log");
    desktop.Create<UiKit::Window>(shared_from_this(), kStatusText, L"Static")->SetText(L"no clicks");
    auto close = desktop.Create<UiKit::Window>(shared_from_this(), UiKit::kResultCancel, L"Button");
    close->SetText(L"Close");
    for (const auto& control : GetChildren()) {
      control->Show(true);
    }
  }

 protected:
  const UiKit::MessageTable* GetMessageMap() const override {
    // Static, because the caller gets a pointer to the map that must stay valid after the return.
    static const auto map = UiKit::MessageMap<StatusDialog>().OnCommand(kViewLog, &StatusDialog::OnViewLog);
    return &map;
  }

 private:
  void OnViewLog() { GetChild(kStatusText)->SetText(L"clicks: " + std::to_wstring(++m_clicks)); }
  int m_clicks = 0;
};

// The desktop is a base of the fixture, so it outlives the TaskThread that each test holds as a
// local.
class ScriptedUserTest : public ::testing::Test, protected UiKitTesting::TestDesktop {};

TEST_F(ScriptedUserTest, AClickReachesTheDialogAsItsButtonsCommand) {
  UiKitTesting::TaskThread ui;
  const auto dialog = ui.Call([&] {
    auto made = desktop.Create<StatusDialog>(nullptr, 0);
    made->Build(desktop);
    return made;
  });
  std::promise<int> result;
  // Run and not Call: DoModal blocks the UI thread until the dialog ends, and the test thread has
  // to go on to click.
  ui.Run([&] { result.set_value(dialog->DoModal()); });
  // A click in a window that is not visible yet would be refused, so the test waits for the dialog
  // to show.
  ASSERT_TRUE(presenter.WaitForLatest(
      dialog->GetId(), [](const auto& shown) { return shown.visible; }, 20s));

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kViewLog));
  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), kViewLog));
  // A click is only posted, so a true result does not mean it was handled; read too early, the
  // text could still be "clicks: 1".
  ASSERT_TRUE(user.WaitUntilIdle(desktop, 20s));
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), kStatusText)->text, L"clicks: 2");
  EXPECT_EQ(user.Read(desktop, dialog->GetId())->className, L"Dialog");

  ASSERT_TRUE(user.Click(desktop, dialog->GetId(), UiKit::kResultCancel));
  // The get blocks until DoModal has returned on the UI thread, which shows that the Cancel click
  // ended the modal loop.
  EXPECT_EQ(result.get_future().get(), UiKit::kResultCancel);
}

TEST_F(ScriptedUserTest, NobodyClicksAControlThatIsMissingHiddenOrDisabled) {
  UiKitTesting::TaskThread ui;
  const auto dialog = ui.Call([&] {
    auto made = desktop.Create<StatusDialog>(nullptr, 0);
    made->Build(desktop);
    made->Show(true);
    return made;
  });
  const std::pair<const char*, std::function<void()>> states[] = {
      {"disabled", [&] { dialog->GetChild(kViewLog)->Enable(false); }},
      {"hidden", [&] { dialog->GetChild(kViewLog)->Show(false); }},
      {"in a hidden window", [&] { dialog->Show(false); }},
      {"in a disabled window", [&] { dialog->Enable(false); }},
  };
  for (const auto& [name, change] : states) {
    ui.Call([&] {
      // Everything is shown and enabled again first, so that a single cause is tested at a time:
      // without this, the button would still be disabled in the "hidden" case.
      dialog->Show(true);
      dialog->Enable(true);
      dialog->GetChild(kViewLog)->Show(true);
      dialog->GetChild(kViewLog)->Enable(true);
      change();
    });
    EXPECT_FALSE(user.Click(desktop, dialog->GetId(), kViewLog)) << name;
  }
  // Build creates no control with this id, which covers the missing case.
  EXPECT_FALSE(user.Click(desktop, dialog->GetId(), 4242));
  // Once the threads are idle, a click posted by mistake would have been counted, so the unchanged
  // text shows that none got through.
  ASSERT_TRUE(user.WaitUntilIdle(desktop, 20s));
  EXPECT_EQ(user.ReadControl(desktop, dialog->GetId(), kStatusText)->text, L"no clicks");
}

}  // namespace
