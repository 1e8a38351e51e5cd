// The snapshots a presenter takes: changes coalesce into few wake-ups, the last snapshot is current, and
// taking one never waits for the window's thread.
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "ui/kit/tests/KitFixture.h"

namespace UiKitTests {
namespace {

using SnapshotsTest = KitTest;

// Changes windows on task threads and checks which states reach the presenter. A window's state is
// published as immutable snapshots with a rising version, and several changes may merge into one
// snapshot as long as the order and the final state survive. Windows are created and changed on
// their own threads, while the test's thread reads the snapshots and waits, with a time limit, for
// the one it expects.
TEST_F(SnapshotsTest, EightyThousandChangesFromFourThreadsReachThePresenterAsFarFewerCurrentSnapshots) {
  constexpr int kThreads = 4;
  constexpr int kChanges = 20000;
  std::vector<std::unique_ptr<UiKitTesting::TaskThread>> threads;
  std::vector<std::shared_ptr<UiKit::Window>> windows;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<UiKitTesting::TaskThread>("ui-changer-" + std::to_string(i)));
    windows.push_back(threads.back()->Call([&] { return desktop.Create<UiKit::Window>(nullptr, 0, L"Static"); }));
  }
  // The changes start once all windows exist. Run does not wait for its task, so the four threads
  // write at the same time.
  for (int i = 0; i < kThreads; ++i) {
    // The window is captured by value because the task outlasts this round of the loop.
    threads[i]->Run([window = windows[i]] {
      for (int change = 1; change <= kChanges; ++change) {
        window->SetText(L"change " + std::to_wstring(change));
      }
    });
  }

  const std::wstring last = L"change " + std::to_wstring(kChanges);
  for (const auto& window : windows) {
    // Texts in between may be skipped, so the wait is for the final one, "change 20000", which has
    // to get through.
    ASSERT_TRUE(presenter.WaitForLatest(
        window->GetId(), [&](const auto& shown) { return shown.text == last; }, kWait));
  }
  for (const auto& thread : threads) {
    // An empty call returns after the work queued before it, so each thread has finished its
    // changes before the snapshots are counted.
    thread->Call([] {});
  }
  ASSERT_TRUE(user.WaitUntilIdle(desktop, kWait));

  std::printf("%d changes from %d threads reached the presenter as %zu snapshots\n", kThreads * kChanges, kThreads,
              presenter.SnapshotCount());
  // 4 * 20000 makes 80000 changes, so fewer than 8000 snapshots are accepted.
  EXPECT_LT(presenter.SnapshotCount(), static_cast<std::size_t>(kThreads * kChanges / 10));
  EXPECT_EQ(presenter.ExtraWakeUps(), 0u);
  for (const auto& window : windows) {
    const auto snapshots = presenter.Snapshots(window->GetId());
    ASSERT_FALSE(snapshots.empty());
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
      // Merging may skip version numbers, but they must rise strictly: an equal one would be a
      // repeat, a lower one a step back.
      EXPECT_GT(snapshots[i]->version, snapshots[i - 1]->version) << "an older state came after a newer one";
    }
    // The last snapshot delivered must be the window's current state, or the final change was lost
    // in the merging.
    EXPECT_EQ(snapshots.back()->version, window->ReadSnapshot()->version);
  }
}

TEST_F(SnapshotsTest, ThePresenterNeverWaitsForABusyWindowThread) {
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] { return desktop.Create<UiKit::Window>(nullptr, 0, L"Static"); });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Run leaves the window's thread blocked in this task while the test goes on; a Call would block
  // the test too.
  ui.Run([&, released] {
    window->SetText(L"working");
    window->Show(true);
    // Busy in a handler until the test lets it go.
    released.wait();
  });

  // The window's thread can handle nothing during this wait, so success means the snapshot got
  // through without its help.
  const bool shownWhileBusy = presenter.WaitForLatest(
      window->GetId(), [](const auto& shown) { return shown.text == L"working" && shown.visible; }, kWait);
  // The thread is let go before the assertion, since a failed ASSERT returns from the test at
  // once.
  release.set_value();
  ASSERT_TRUE(shownWhileBusy);
}

TEST_F(SnapshotsTest, ASnapshotNeverChangesAfterItWasTaken) {
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] {
    auto made = desktop.Create<UiKit::Window>(nullptr, 0, L"Static");
    made->SetText(L"before");
    return made;
  });
  // Holding this pointer keeps the old state readable after the window has moved on to a new
  // snapshot.
  const std::shared_ptr<const UiKit::WindowSnapshot> before = window->ReadSnapshot();
  ui.Call([&] {
    window->SetText(L"after");
    window->Enable(false);
  });
  const std::shared_ptr<const UiKit::WindowSnapshot> after = window->ReadSnapshot();

  EXPECT_EQ(before->text, L"before");
  EXPECT_TRUE(before->enabled);
  EXPECT_EQ(after->text, L"after");
  EXPECT_FALSE(after->enabled);
  EXPECT_GT(after->version, before->version);
  EXPECT_EQ(after->className, L"Static");
}

TEST_F(SnapshotsTest, AChangeThatChangesNothingIsNoChange) {
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] {
    auto made = desktop.Create<UiKit::Window>(nullptr, 0, L"Static");
    made->SetText(L"same");
    return made;
  });
  ASSERT_TRUE(presenter.WaitForLatest(
      window->GetId(), [](const auto& shown) { return shown.text == L"same"; }, kWait));
  const std::uint64_t sameVersion = window->ReadSnapshot()->version;
  ui.Call([&] {
    window->SetText(L"same");
    window->Enable(true);
    window->Show(false);
    // A real change after them, so that the presenter has something to wait for.
    window->SetText(L"other");
  });
  ASSERT_TRUE(presenter.WaitForLatest(
      window->GetId(), [](const auto& shown) { return shown.text == L"other"; }, kWait));
  // The same text, enabling an enabled window and hiding a hidden one must not raise the version.
  // Of the four calls only "other" counts, so the result is one more, not four.
  EXPECT_EQ(presenter.Latest(window->GetId())->version, sameVersion + 1);
}

TEST_F(SnapshotsTest, ThePresenterSeesAWindowMadeAndDestroyed) {
  UiKitTesting::TaskThread ui;
  const auto window = ui.Call([&] { return desktop.Create<UiKit::Window>(nullptr, 0, L"Dialog"); });
  // The living window has to be seen before Destroy is called, or both states could merge into one
  // snapshot.
  ASSERT_TRUE(presenter.WaitForLatest(
      window->GetId(), [](const auto& shown) { return !shown.destroyed; }, kWait));
  ui.Call([&] { window->Destroy(); });
  EXPECT_TRUE(presenter.WaitForLatest(
      window->GetId(), [](const auto& shown) { return shown.destroyed; }, kWait));
}

}  // namespace
}  // namespace UiKitTests
