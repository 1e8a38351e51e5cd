// A job's progress window as the kit's progress dialog: it shows the operation and where from and to,
// counts in the running calls while it lives, its bar follows the job's operation, and it closes when the
// job ends or when the person cancels, which cancels the job.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "manager/app/KitProgressWindow.h"
#include "manager/ui/TotalProgressDialog.h"
#include "manager/ui/tests/ManagerDesktop.h"
#include "testing/support/Eventually.h"
#include "ui/testing/TestDesktop.h"

namespace {

using namespace std::chrono_literals;
using Dlg = HVXUi::CHVXDlgTotalProgress;

// The job's operation as far as the window looks at it: its progress.
class ReadOnlyOperation final : public Common::Operation {
 public:
  bool Begin(const std::shared_ptr<Common::Completion>&) override { return false; }
  void End() override {}
  void Abort() noexcept override {}
  std::uint32_t GetId() const override { return 1; }
  Common::Progress GetProgress() const override {
    Common::Progress progress;
    progress.done = 1024;
    progress.total = 4096;
    return progress;
  }
  std::wstring GetDescription() const override { return L"copy"; }
};

class KitProgressWindowTest : public ::testing::Test, protected HVXUiTests::ManagerDesktop {
 protected:
  std::shared_ptr<const UiKit::WindowSnapshot> Control(UiKit::WindowId window, int id) {
    return user.ReadControl(desktop, window, id);
  }
};

TEST_F(KitProgressWindowTest, TheWindowFollowsTheJobAndClosesWhenItEndsOrThePersonCancelsIt) {
  struct Case {
    const char* what;
    std::function<void(UiKitTesting::TestDesktop&, HVXUi::ProgressWindow&)> close;
    bool cancelled;
  };
  const Case cases[] = {
      {"the job ends", [](UiKitTesting::TestDesktop&, HVXUi::ProgressWindow& window) { window.End(); }, false},
      {"the person cancels",
       [](UiKitTesting::TestDesktop& test, HVXUi::ProgressWindow& window) {
         ASSERT_TRUE(test.user.Click(test.desktop, window.GetWindow(), UiKit::kResultCancel));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<int> running{0};
    std::atomic<int> cancels{0};
    std::shared_ptr<HVXUi::KitProgressWindow> window =
        HVXUi::KitProgressWindow::Show(desktop, L"Copying...", L"Src/", L"Dest/", &running);
    EXPECT_EQ(running.load(), 1) << "counted once, by the window";
    const UiKit::WindowId id = window->GetWindow();
    const std::shared_ptr<UiKit::Window> shown = desktop.Find(id);
    ASSERT_NE(shown, nullptr) << "the window is there before the job gets it";
    EXPECT_EQ(shown->ReadSnapshot()->text, L"Copying...");
    EXPECT_TRUE(shown->ReadSnapshot()->visible);
    EXPECT_EQ(Control(id, Dlg::kFirstLineId)->text, L"From 'Src/'");
    EXPECT_EQ(Control(id, Dlg::kSecondLineId)->text, L"to 'Dest/'");

    const auto operation = std::make_shared<ReadOnlyOperation>();
    window->SetOperation(operation);
    window->SetCancelHandler([&cancels] { ++cancels; });
    user.AdvanceClock(200ms);  // the bar's period
    ASSERT_TRUE(TestSupport::Eventually([&] { return Control(id, Dlg::kBarId)->position == 1024; }));
    EXPECT_EQ(Control(id, Dlg::kBarId)->rangeHigh, 4096);

    c.close(*this, *window);
    window->WaitUntilClosed();
    EXPECT_EQ(window->IsCancelled(), c.cancelled);
    // The cancel handler runs right after the window closed, on the window's thread.
    EXPECT_TRUE(TestSupport::Eventually([&] { return cancels.load() == (c.cancelled ? 1 : 0); }));
    EXPECT_TRUE(TestSupport::Eventually([&] { return !shown->ReadSnapshot()->visible; })) << "the window stays";
    EXPECT_TRUE(user.Boxes().empty()) << "a closing window tells nothing";

    window.reset();
    EXPECT_EQ(running.load(), 0);
    EXPECT_TRUE(shown->IsDestroyed());
  }
}

}  // namespace
