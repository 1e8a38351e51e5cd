// The presenter and the windows' threads: a thread stuck in a handler freezes only its own windows, many
// threads' changes are shown with GTK called on its own thread only, and a GTK call from any other thread
// ends the process.

#include <future>

#include "ui/gtk/GtkThread.h"
#include "ui/gtk/tests/GtkFixture.h"
#include "ui/testing/TaskThread.h"

namespace GtkTests {
namespace {

// Each small window is built on a task thread of its own and changed there later, while the test's
// thread clicks and reads back what the screen shows. One test blocks a window's thread and works
// with another window meanwhile; one floods four windows and compares counters of the presenter
// taken before and after. The death tests use no window or fixture: they bind a GTK thread in a
// child process and break the rule from a second thread.
constexpr int kButton = 10;
constexpr int kLabel = 11;
constexpr int kBar = 12;

struct SmallWindow {
  std::shared_ptr<RecordingDialog> window;
  std::shared_ptr<UiKit::Button> button;
  std::shared_ptr<UiKit::StaticText> label;
  std::shared_ptr<UiKit::ProgressBar> bar;
};

// Builds the window inside ui.Call, so creation, controls and Show all run on the ui thread, and
// the caller gets the handles once the window is complete.
SmallWindow MakeSmallWindow(UiKit::Desktop& desktop, UiKitTesting::TaskThread& ui, const std::wstring& title, int x) {
  return ui.Call([&] {
    SmallWindow made;
    made.window = desktop.Create<RecordingDialog>(nullptr, 0);
    made.window->SetText(title);
    made.window->SetRect({x, 8, 150, 70});
    made.label = AddControl<UiKit::StaticText>(desktop, made.window, kLabel, {7, 7, 136, 10}, L"waiting");
    made.bar = AddControl<UiKit::ProgressBar>(desktop, made.window, kBar, {7, 22, 136, 10});
    made.button = AddControl<UiKit::Button>(desktop, made.window, kButton, {7, 42, 60, 14}, L"Go");
    made.window->Show(true);
    return made;
  });
}

using ThreadsTest = GtkTest;

TEST_F(ThreadsTest, AThreadStuckInALongHandlerDoesNotFreezeTheOtherWindows) {
  UiKitTesting::TaskThread stuckUi("stuck-ui");
  UiKitTesting::TaskThread liveUi("live-ui");
  const SmallWindow stuck = MakeSmallWindow(*desktop, stuckUi, L"Stuck window", 8);
  const SmallWindow live = MakeSmallWindow(*desktop, liveUi, L"Live window", 180);
  ShownWindow(L"Stuck window");
  ShownWindow(L"Live window");

  // Declared after the task threads, so it is destroyed before them: should the test end early,
  // the abandoned promise still makes the future ready and the blocked handler returns.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Run must not wait for its task as Call does, since this one ends only at release.set_value()
  // below.
  stuckUi.Run([released] { released.wait(); });
  // The person clicks in the stuck window: the click waits in its thread's queue, nothing else does.
  ClickOn(stuck.button->GetId());

  liveUi.Call([&] { live.window->SetText(L"Live window, changed"); });
  const unsigned long shown = ShownWindow(L"Live window, changed");
  EXPECT_NE(shown, 0U);
  ClickOn(live.button->GetId());
  EXPECT_TRUE(live.window->WaitForEvent("command 10 0"));
  liveUi.Call([&] { live.bar->SetPos(60); });
  EXPECT_DOUBLE_EQ(ShownNow(live.bar).fraction, 0.6);
  // The live window has already handled a later click, so an empty list here shows that the
  // earlier one is still queued behind the blocked task.
  EXPECT_TRUE(stuck.window->Events().empty());

  release.set_value();
  EXPECT_TRUE(stuck.window->WaitForEvent("command 10 0"));
}

TEST_F(ThreadsTest, EightyThousandUpdatesFromFourThreadsAreShownWithGtkCalledOnItsThreadOnly) {
  constexpr int kThreads = 4;
  constexpr int kUpdates = 20000;
  std::vector<std::unique_ptr<UiKitTesting::TaskThread>> threads;
  std::vector<SmallWindow> windows;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<UiKitTesting::TaskThread>("flood-" + std::to_string(i)));
    windows.push_back(MakeSmallWindow(*desktop, *threads.back(), L"Flood " + std::to_wstring(i), 8 + 170 * i));
  }
  for (int i = 0; i < kThreads; ++i) {
    ShownWindow(L"Flood " + std::to_wstring(i));
  }
  const std::uint64_t checksBefore = UiGtk::GtkThreadChecksForTest();
  const std::uint64_t shownBefore = presenter->SnapshotsShownForTest();

  std::vector<std::future<void>> done;
  for (int i = 0; i < kThreads; ++i) {
    // A promise can only be moved; holding it by shared_ptr keeps the lambda copyable.
    auto finished = std::make_shared<std::promise<void>>();
    done.push_back(finished->get_future());
    threads[i]->Run([&, i, finished] {
      for (int update = 1; update <= kUpdates; ++update) {
        // Even rounds move the bar through 0 to 100 (update 100 gives 100, update 202 gives 0),
        // odd rounds change the label.
        if (update % 2 == 0) {
          windows[i].bar->SetPos(update % 101);
        } else {
          windows[i].label->SetText(L"update " + std::to_wstring(update));
        }
      }
      // The loop ends with the bar at 20000 % 101 = 2 and the label at "update 19999", so the
      // checks below pass only if these last values reach the screen.
      windows[i].bar->SetPos(100);
      windows[i].label->SetText(L"done " + std::to_wstring(i));
      finished->set_value();
    });
  }
  for (auto& finished : done) {
    ASSERT_EQ(finished.wait_for(kWait), std::future_status::ready);
  }
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ShownNow(windows[i].label).text, L"done " + std::to_wstring(i));
    EXPECT_DOUBLE_EQ(ShownNow(windows[i].bar).fraction, 1.0);
  }
  // Every GTK call of those rounds passed the presenter's check that it runs on the GTK thread; the
  // windows' threads never reached GTK.
  if constexpr (Platform::kThreadChecks) {
    EXPECT_GT(UiGtk::GtkThreadChecksForTest(), checksBefore);
  }
  // Changes that came faster than the screen were taken as one snapshot each round.
  const std::uint64_t shown = presenter->SnapshotsShownForTest() - shownBefore;
  RecordProperty("snapshots_shown", static_cast<int>(shown));
  // Four threads make 4 * 20002 = 80008 changes, so one snapshot for each change would exceed the
  // limit of 80000.
  EXPECT_LT(shown, static_cast<std::uint64_t>(kThreads * kUpdates));
  ShownWindow(L"Flood 0");
}

TEST(GtkThreadDeathTest, AGtkCallOffTheGtkThreadEndsTheProcess) {
  if (!Platform::kThreadChecks) GTEST_SKIP() << "an optimised build checks nothing";
  // The threadsafe style runs the test afresh in a new process instead of only forking, which
  // matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const UiGtk::GtkThreadScope gtkThread;
        std::thread other([] { HVX_ON_GTK_THREAD(); });
        other.join();
      },
      "thread rule broken: in ::UiGtk::GtkThread\\(\\), on thread .*, at .*threads_test");
}

// The first scope is still alive while the second is constructed, because join() comes before the
// end of the block.
TEST(GtkThreadDeathTest, ASecondThreadRunningGtkEndsTheProcess) {
  if (!Platform::kThreadChecks) GTEST_SKIP() << "an optimised build checks nothing";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const UiGtk::GtkThreadScope gtkThread;
        std::thread other([] { const UiGtk::GtkThreadScope second; });
        other.join();
      },
      "thread rule broken: one GTK thread at a time");
}

}  // namespace
}  // namespace GtkTests
