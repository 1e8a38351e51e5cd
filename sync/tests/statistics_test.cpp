// A mirror's transfer statistics, the process-wide limit of running transfers, and the engine's timing.

#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "platform/Clock.h"
#include "sync/MirrorStatistics.h"
#include "sync/RunningOperationLimit.h"
#include "sync/SyncSettings.h"

namespace HVXSync {
namespace {

using Event = CHVXReqLogEvent::Event;
namespace pt = boost::posix_time;

// The size is set after construction, so only the events built here carry a byte count; the
// periodic test adds these up, 1000 and 250.
Event Sized(int code, const std::wstring& path, std::int64_t size) {
  Event event(code, path);
  event.SetSize(size);
  return event;
}
// The exception's type is what tells a cancel from a failure: codes 51 and 53 count as canceled
// with ExAbort and as errors with the exception that Failed wraps.
Event Canceled(int code, const std::wstring& path) { return Event(code, path, std::make_shared<Common::ExAbort>()); }
Event Failed(int code, const std::wstring& path) {
  return Event(code, path, std::make_shared<Common::ExUnknownStdException>(std::runtime_error("x")));
}

class MirrorStatisticsTest : public ::testing::Test {
 protected:
  // Pins the wall time to a fixed date, so that no result depends on the day or the speed of the
  // run; time moves only through Advance.
  MirrorStatisticsTest()
      : clock(0, Platform::FileTimeToTicks(
                     Common::DateTimeToFileTime(Common::DateTime(std::string("2026-05-01 12:00:00"))))) {
    // The upload in the periodic test starts as "up.txt" and ends as "/home/u/Work/up.txt"; the
    // root is what lets the two be matched.
    statistics.SetRoot(L"/home/u/Work");
  }

  // The order of these members matters: the override refers to the clock, so the clock must be
  // built before it and destroyed after it, and the statistics live wholly inside the override.
  Platform::ManualClock clock;
  Platform::ScopedClockOverrideForTest useClock{clock};
  MirrorStatistics statistics{std::chrono::hours(1)};
};

TEST_F(MirrorStatisticsTest, EachKindOfEventCountsWhereItBelongs) {
  struct Case {
    Event event;
    // Compared as a whole, so a counter the row leaves out must be zero; a row with {} expects its
    // event to count nowhere.
    TransferStatistic counts;
  } cases[] = {
      {Event(3, L"a"), {.filesChangedLocally = 1}},
      {Event(4, L"a"), {.localFoldersCreated = 1}},
      {Event(5, L"a"), {.foldersDeleted = 1}},
      {Event(10, L"a"), {.foldersDeleted = 1}},
      {Event(6, L"a"), {.filesDeleted = 1}},
      {Event(11, L"a"), {.filesDeleted = 1}},
      {Event(7, L"a"), {.filesChangedLocally = 1}},
      {Event(8, L"a"), {.filesChangedRemotely = 1}},
      {Event(9, L"a"), {.remoteFoldersCreated = 1}},
      {Event(12, L"a"), {.filesChangedRemotely = 1}},
      {Failed(51, L"a"), {.errors = 1}},
      {Failed(53, L"a"), {.errors = 1}},
      {Canceled(51, L"a"), {.canceledOperations = 1}},
      {Canceled(53, L"a"), {.canceledOperations = 1}},
      {Event(15, L"a"), {}},
      {Event(46, 2), {}},
      {Event(43, 2), {}},
  };
  for (const Case& c : cases) {
    statistics.OnEvent(c.event);
    // The first argument asks for a reset after the read. Without it the counts would add up from
    // row to row, and the second row would still show the first row's filesChangedLocally.
    EXPECT_EQ(statistics.GetTransferStatistic(true, false), c.counts) << c.event.m_code;
  }
}

TEST_F(MirrorStatisticsTest, AResetWaitsUntilTheMirrorIsIdle) {
  statistics.OnEvent(Event(3, L"a"));
  statistics.OnEvent(Event(8, L"b"));
  // The reset is asked for while the mirror is synchronizing, so it is not done. It is not
  // remembered either: the next idle read, which asks for none, still finds the counts.
  TransferStatistic active = statistics.GetTransferStatistic(true, true);
  EXPECT_TRUE(active.synchronizing);
  EXPECT_EQ(active.filesChangedLocally, 1);
  EXPECT_EQ(statistics.GetTransferStatistic(false, false).filesChangedRemotely, 1);  // kept
  EXPECT_EQ(statistics.GetTransferStatistic(true, false).filesChangedRemotely, 1);   // read, then reset
  EXPECT_EQ(statistics.GetTransferStatistic(false, false), TransferStatistic());
  statistics.OnEvent(Event(4, L"c"));
  // Clears the counters directly, without a read, so the folder created just before must be gone.
  statistics.ResetCounters();
  EXPECT_EQ(statistics.GetTransferStatistic(false, false), TransferStatistic());
}

TEST_F(MirrorStatisticsTest, ACanceledDownloadCountsAsCanceledNotAsError) {
  EXPECT_FALSE(statistics.HasCanceledOperations());
  // Starts the download that the canceled event ends; the path ties the two together.
  statistics.OnEvent(Event(15, L"a.txt"));
  statistics.OnEvent(Canceled(53, L"a.txt"));
  EXPECT_TRUE(statistics.HasCanceledOperations());
  // This read also resets the counters, which the check of the flag further down relies on.
  const TransferStatistic counts = statistics.GetTransferStatistic(true, false);
  EXPECT_EQ(counts.canceledOperations, 1);
  EXPECT_EQ(counts.errors, 0);
  EXPECT_EQ(statistics.GetPeriodicTransferStatistic(), PeriodicTransferStatistic());  // its transfer is gone
  // The flag follows the counters at the next event that looks at it.
  EXPECT_TRUE(statistics.HasCanceledOperations());
  // Event 46 adds to no counter, as the table above shows, but it makes the flag be worked out
  // again from the counters, by now zero.
  statistics.OnEvent(Event(46, 2));
  EXPECT_FALSE(statistics.HasCanceledOperations());
}

// The hour's view: finished transfers keep their bytes for an hour after they ended, running ones stay,
// errors count for an hour. Uploads end with their full path, downloads with the relative one.
TEST_F(MirrorStatisticsTest, ThePeriodicStatisticLooksBackOneHour) {
  // Times in this test count from here: the upload runs from 0 to 4 s, the second upload starts at
  // 4 s, and the download runs from 0 to 64 s, when the error comes too.
  statistics.OnEvent(Event(17, L"up.txt"));
  statistics.OnEvent(Event(15, L"down.txt"));
  clock.Advance(4000);
  statistics.OnEvent(Sized(8, L"/home/u/Work/up.txt", 1000));
  statistics.OnEvent(Event(17, L"up.txt"));  // the same file again: a transfer of its own
  clock.Advance(60000);
  statistics.OnEvent(Sized(3, L"down.txt", 250));
  statistics.OnEvent(Failed(51, L"other.txt"));

  PeriodicTransferStatistic hour = statistics.GetPeriodicTransferStatistic();
  // Only finished transfers are counted here, while the durations include the running one: 2
  // against 3.
  EXPECT_EQ(hour.transfers, 2);
  EXPECT_EQ(hour.bytes, 1250);
  EXPECT_EQ(hour.errors, 1);
  ASSERT_EQ(hour.durations.size(), 3u);
  EXPECT_EQ(hour.durations[0], pt::seconds(4));
  EXPECT_EQ(hour.durations[1], pt::seconds(64));
  EXPECT_TRUE(hour.durations[2].is_not_a_date_time());  // still running

  // The clock now stands at 64 + 3541 = 3605 s. The upload ended 3601 s ago and drops out; the
  // download and the error are 3541 s old and stay.
  clock.Advance(3600000 - 60000 + 1000);  // the upload ended more than an hour ago, the download not yet
  hour = statistics.GetPeriodicTransferStatistic();
  EXPECT_EQ(hour.transfers, 1);
  EXPECT_EQ(hour.bytes, 250);
  EXPECT_EQ(hour.errors, 1);
  EXPECT_EQ(hour.durations.size(), 2u);

  // At 3665 s the download and the error are 3601 s old as well.
  clock.Advance(60000);
  hour = statistics.GetPeriodicTransferStatistic();
  EXPECT_EQ(hour.transfers, 0);
  EXPECT_EQ(hour.errors, 0);
  // It began at 4 s, more than an hour ago, so a transfer's age counts from its end and not from
  // its start.
  ASSERT_EQ(hour.durations.size(), 1u);  // the running one stays
}

// A running transfer of the executor, for the limit.
class FakeTransfer final : public RunningOperationLimit::Transfer {
 public:
  FakeTransfer(int direction, std::int64_t total, std::int64_t done, bool withItem = true) : m_done(done) {
    // Without an item the direction and total are ignored and GetTransferItem returns null, a case
    // the limit has to bear.
    if (withItem) {
      auto item = std::make_shared<TransferItem>();
      item->direction = direction;
      item->totalBytes = total;
      m_item = item;
    }
  }
  std::shared_ptr<const TransferItem> GetTransferItem() const override { return m_item; }
  // Reports the bytes done alone; the total is given through the item.
  Common::Progress GetInnerProgress() const override {
    Common::Progress progress;
    progress.done = m_done;
    return progress;
  }

 private:
  std::shared_ptr<const TransferItem> m_item;
  std::int64_t m_done;
};

TEST(RunningOperationLimitTest, AnUploadThatSentItsBytesGivesUpItsSlot) {
  constexpr int kUpload = TransferItem::kUpload;
  constexpr int kDownload = TransferItem::kDownload;
  // The threshold is 99.999 %: 99999 of 100000 frees the slot, 99998 does not. A total of zero or
  // below gives no share to compare. The huge row guards the arithmetic: its byte counts times
  // 100000 would be about 9.9999e18, beyond a signed 64-bit integer.
  struct Case {
    const char* what;
    std::shared_ptr<FakeTransfer> seventh;
    bool freeSlot;
  } cases[] = {
      {"upload at 99.999 %", std::make_shared<FakeTransfer>(kUpload, 100000, 99999), true},
      {"upload complete", std::make_shared<FakeTransfer>(kUpload, 5, 5), true},
      {"upload just below", std::make_shared<FakeTransfer>(kUpload, 100000, 99998), false},
      {"download at 100 %", std::make_shared<FakeTransfer>(kDownload, 10, 10), false},
      {"upload of an empty file", std::make_shared<FakeTransfer>(kUpload, 0, 0), false},
      {"upload of zero total with bytes sent", std::make_shared<FakeTransfer>(kUpload, 0, 7), false},
      {"upload whose size is not known", std::make_shared<FakeTransfer>(kUpload, -1, 7), false},
      {"upload not started", std::make_shared<FakeTransfer>(kUpload, 10, -1), false},
      {"operation without transfer item", std::make_shared<FakeTransfer>(kUpload, 10, 10, false), false},
      {"huge upload at 99.999 %", std::make_shared<FakeTransfer>(kUpload, 100000000000000, 99999000000000), true},
  };
  for (const Case& c : cases) {
    RunningOperationLimit limit(7);
    std::vector<std::shared_ptr<FakeTransfer>> running;
    // Six uploads at 1 % hold six of the seven slots, so the seventh transfer alone decides the
    // result.
    for (int i = 0; i < 6; ++i) {
      running.push_back(std::make_shared<FakeTransfer>(kUpload, 1000, 10));
      limit.Add(running.back());
    }
    EXPECT_TRUE(limit.HasFreeSlot()) << c.what;
    limit.Add(c.seventh);
    EXPECT_EQ(limit.HasFreeSlot(), c.freeSlot) << c.what;
    // Removing a running one always frees a slot; removing it again changes nothing.
    limit.Remove(*running[0]);
    // If the second removal lowered a count again, adding the transfer back would leave six
    // counted instead of seven, and the last check would find a free slot in the rows that expect
    // none.
    limit.Remove(*running[0]);
    EXPECT_TRUE(limit.HasFreeSlot()) << c.what;
    limit.Add(running[0]);
    EXPECT_EQ(limit.HasFreeSlot(), c.freeSlot) << c.what;
  }
}

TEST(RunningOperationLimitTest, OneLimitOfSevenServesTheProcess) {
  EXPECT_EQ(RunningOperationLimit::ProcessWide(), RunningOperationLimit::ProcessWide());
  // The limit is shared by all tests of the process, so this holds only while no other test leaves
  // it full.
  EXPECT_TRUE(RunningOperationLimit::ProcessWide()->HasFreeSlot());
}

// Pins the defaults, so a changed default has to be changed here too. The plain numbers carry no
// unit, while the timing values are durations and compare by length, whatever unit they are stored
// in.
TEST(SyncSettingsTest, Defaults) {
  const SyncSettings settings;
  EXPECT_EQ(settings.syncInterval, 300000);
  EXPECT_EQ(settings.localScanInterval, 5000);
  EXPECT_EQ(settings.firstSyncDelay, 0);
  EXPECT_EQ(settings.staleTouchWindow, 10000);
  EXPECT_EQ(settings.changeLogFolder, L"");
  EXPECT_EQ(settings.slowMode, 0);
  const EngineTiming& timing = settings.timing;
  EXPECT_EQ(timing.mirrorWorkerCycle, std::chrono::milliseconds(500));
  EXPECT_EQ(timing.preparationPoll, std::chrono::milliseconds(500));
  EXPECT_EQ(timing.restartDelay, std::chrono::milliseconds(180000));
  EXPECT_EQ(timing.cancelableWait, std::chrono::milliseconds(1));
  EXPECT_EQ(timing.cancelPoll, std::chrono::milliseconds(10));
  EXPECT_EQ(timing.openMirrorsPoll, std::chrono::milliseconds(10));
  EXPECT_EQ(timing.statisticsWindow, std::chrono::hours(1));
  // The same number the limit test above passes by hand.
  EXPECT_EQ(timing.runningOperations, 7);
  EXPECT_EQ(timing.executorPause, std::chrono::milliseconds(400));
  EXPECT_EQ(timing.executorStopPoll, std::chrono::milliseconds(50));
  EXPECT_EQ(timing.completionDelay, std::chrono::milliseconds(1000));
  EXPECT_EQ(timing.transferStateWait, std::chrono::milliseconds(1000));
  EXPECT_EQ(timing.passInterval, std::chrono::milliseconds(2000));
  EXPECT_EQ(timing.localQuiet, std::chrono::milliseconds(5000));
  EXPECT_EQ(timing.localQuietLimit, std::chrono::milliseconds(60000));
  EXPECT_EQ(timing.retryFirstPause, std::chrono::milliseconds(1000));
  // With a pause that doubles after each failure from 1 s, this limit is reached after 256 s,
  // where 512 would follow; the shorter one below cuts in after 8 s, giving 15 instead of 16.
  EXPECT_EQ(timing.retryPauseLimit, std::chrono::milliseconds(300000));
  EXPECT_EQ(timing.unreachableRetryPauseLimit, std::chrono::milliseconds(15000));
  EXPECT_EQ(timing.listingWaitLimit, std::chrono::milliseconds(60000));
  EXPECT_EQ(timing.firstSyncStep, std::chrono::milliseconds(10));
  EXPECT_EQ(timing.slowProgressPause, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace HVXSync
