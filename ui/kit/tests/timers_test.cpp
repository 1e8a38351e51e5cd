// Timers of windows on the virtual clock and on the steady clock.
#include <future>

#include "ui/kit/MessageBox.h"
#include "ui/kit/UiClock.h"
#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using TimersTest = KitTest;

// Counts the timer messages a recording window receives while a virtual clock is moved by exact
// amounts; one test uses the steady clock and lets real time pass. Timers are set and killed on
// the window's thread, and the clock is moved from the test's thread. Advancing the clock gives
// one message for each period that fits, whereas a single jump past many periods gives only one.
TEST_F(TimersTest, SixVirtualMinutesFireEachTimerOncePerPeriodThatFits) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui, {{1, 100ms}, {2, 2000ms}, {4, 180000ms}});

  user.AdvanceClock(6min);

  // Six minutes are 360000 ms: 3600 periods of 100 ms, 180 of 2000 ms and 2 of 180000 ms. A timer
  // due exactly at the end still fires.
  EXPECT_EQ(window->TimerCount(1), 3600u);
  EXPECT_EQ(window->TimerCount(2), 180u);
  EXPECT_EQ(window->TimerCount(4), 2u);
  // Due at the same moment, they come in the order they were set.
  const std::vector<UiKit::Message> messages = window->Messages();
  // 360000 is a multiple of all three periods, so the last three messages belong to the same
  // moment. The size check keeps the subtractions below from wrapping around.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[messages.size() - 3].wParam, 1u);
  EXPECT_EQ(messages[messages.size() - 2].wParam, 2u);
  EXPECT_EQ(messages[messages.size() - 1].wParam, 4u);
}

TEST_F(TimersTest, TimersKeepFiringInsideAModalLoopAndAMessageBox) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui, {{7, 1000ms}});
  const auto dialog = Make<UiKit::Dialog>(ui);
  std::future<int> dialogResult = ShowModal(ui, dialog);
  user.AdvanceClock(3000ms);
  EXPECT_EQ(window->TimerCount(7), 3u);

  user.ExpectBox();
  std::promise<int> boxResult;
  // The box blocks the window's thread until it is answered, so it is opened with Run and its
  // result comes back through the promise.
  ui.Run([&] { boxResult.set_value(UiKit::MessageBox(desktop, dialog->GetId(), L"Wait", L"Product", 0)); });
  const auto box = user.WaitForOpenBox(kWait);
  ASSERT_NE(box, nullptr);
  user.AdvanceClock(2000ms);
  // Three from the dialog's loop and two more while the box is open.
  EXPECT_EQ(window->TimerCount(7), 5u);

  box->Answer(UiKit::kResultOk);
  EXPECT_EQ(boxResult.get_future().get(), UiKit::kResultOk);
  // The box runs inside the dialog's loop, so it is answered and its result taken before the
  // dialog is ended.
  dialog->EndDialog(UiKit::kResultOk);
  EXPECT_EQ(dialogResult.get(), UiKit::kResultOk);
}

TEST_F(TimersTest, SettingATimerAgainRestartsItAndKillingItStopsIt) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui, {{1, 1000ms}});
  user.AdvanceClock(2500ms);
  // Fired at 1000 and 2000 ms; the half period left over is dropped when the timer is set again.
  EXPECT_EQ(window->TimerCount(1), 2u);

  // From now on every 300 ms, counted from now.
  ui.Call([&] { window->SetTimer(1, 300ms); });
  user.AdvanceClock(600ms);
  // 600 ms holds two periods of 300, added to the earlier two. If the old timer still ran, its
  // firing at 3000 ms would make this 5.
  EXPECT_EQ(window->TimerCount(1), 4u);

  EXPECT_TRUE(ui.Call([&] { return window->KillTimer(1); }));
  // The first kill removed the timer, so the second finds none and returns false.
  EXPECT_FALSE(ui.Call([&] { return window->KillTimer(1); }));
  user.AdvanceClock(5000ms);
  EXPECT_EQ(window->TimerCount(1), 4u);
}

TEST_F(TimersTest, ADestroyedWindowsTimersStop) {
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui, {{1, 100ms}});
  user.AdvanceClock(250ms);
  ui.Call([&] { window->Destroy(); });
  user.AdvanceClock(1000ms);
  // Fired at 100 and 200 ms, before the window was destroyed; the next ten periods add nothing.
  EXPECT_EQ(window->TimerCount(1), 2u);
}

TEST_F(TimersTest, ABusyThreadGetsOneTimerMessageNotABurst) {
  // A jump of the clock far past the due time, as a thread kept busy for many periods sees it.
  UiKitTesting::TaskThread ui;
  const auto window = Make(ui, {{1, 100ms}});
  std::promise<void> release;
  std::promise<void> busy;
  ui.Run([&] {
    busy.set_value();
    release.get_future().wait();
  });
  // Makes sure the task already occupies the thread when the clock jumps.
  busy.get_future().wait();
  clock.Jump(1000ms);
  release.set_value();
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));
  // Ten periods passed during the jump, yet they give a single message.
  EXPECT_EQ(window->TimerCount(1), 1u);
  // From then on, one period at a time again.
  user.AdvanceClock(200ms);
  EXPECT_EQ(window->TimerCount(1), 3u);
}

TEST(SteadyTimersTest, ATimerOnTheSteadyClockFiresByItself) {
  // The scripted user needs a clock to be built, but the desktop below runs on the steady clock,
  // so this one is never moved.
  UiKitTesting::VirtualClock unused;
  UiKitTesting::ScriptedUser user(unused);
  UiKit::Desktop desktop(UiKit::SteadyUiClock(), user);
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] {
    auto made = desktop.Create<RecordingWindow>(nullptr, 0);
    made->SetTimer(3, 5ms);
    return made;
  });
  ASSERT_TRUE(window->WaitForMessages(3));
  // Real time goes on between the wait and this read, so more than three may have come.
  EXPECT_GE(window->TimerCount(3), 3u);
  ui.Call([&] { window->Destroy(); });
}

}  // namespace
}  // namespace UiKitTests
