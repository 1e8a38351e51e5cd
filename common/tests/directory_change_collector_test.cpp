// Record processing of the directory watcher, fed with synthetic records.

#include "common/DirectoryChangeCollector.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/SystemError.h"

namespace {

using Common::DirectoryChangeCollector;
using Common::ExChangesTrackingFailed;
using Notification = Common::DirectoryChangeNotification;
using Record = Platform::DirectoryChangeRecord;
using namespace Platform;

// Starts from an empty vector, so the result is exactly one fetch. An exception from TakeChanges
// passes through, which the test of the failed collector relies on.
std::vector<Notification> Take(DirectoryChangeCollector& collector) {
  std::vector<Notification> changes;
  collector.TakeChanges(changes);
  return changes;
}

// Leaves the time at its default. Collected notifications carry a real time and still have to
// equal these, so equality must not take the time into account; tests that care about it read the
// field directly.
Notification N(std::uint32_t action, std::wstring path, std::wstring oldPath = {}) {
  return Notification{action, std::move(path), std::move(oldPath), {}};
}

struct BatchCase {
  // Becomes part of the test name through the generator at the end of the suite, so it must be
  // unique and consist of letters and digits.
  const char* name;
  std::vector<Record> records;
  std::vector<Notification> expected;
};

class CollectorBatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(CollectorBatchTest, TurnsRecordsIntoNotifications) {
  DirectoryChangeCollector collector(true);
  collector.AddBatch(0, GetParam().records);
  EXPECT_EQ(Take(collector), GetParam().expected);
}

// An old name is held until the next record. A new name directly after it makes one Renamed;
// anything else, or the end of the batch, turns it into Removed, and a new name without a held old
// name becomes Added. A Modified is dropped if one for the same path is still pending, even with
// other files in between: f, g, f gives f, g. A removal or rename that touches the path ends this,
// because folding the later change back would move it before that event. An empty batch stands for
// lost records and gives a Failure.
INSTANTIATE_TEST_SUITE_P(
    Records, CollectorBatchTest,
    ::testing::Values(
        BatchCase{"AddedRemovedModified",
                  {{kFileActionAdded, L"a"}, {kFileActionModified, L"b"}, {kFileActionRemoved, L"c"}},
                  {N(Notification::Added, L"a"), N(Notification::Modified, L"b"), N(Notification::Removed, L"c")}},
        BatchCase{"RenamePairIsOneRenamed",
                  {{kFileActionRenamedOldName, L"a.txt"}, {kFileActionRenamedNewName, L"b.txt"}},
                  {N(Notification::Renamed, L"b.txt", L"a.txt")}},
        BatchCase{"NewNameWithoutOldNameIsAdded",
                  {{kFileActionModified, L"x"}, {kFileActionRenamedNewName, L"b.txt"}},
                  {N(Notification::Modified, L"x"), N(Notification::Added, L"b.txt")}},
        BatchCase{"OldNameWithoutNewNameIsRemoved",
                  {{kFileActionRenamedOldName, L"a.txt"}},
                  {N(Notification::Removed, L"a.txt")}},
        BatchCase{"OldNameFollowedByAnotherRecordIsRemoved",
                  {{kFileActionRenamedOldName, L"a.txt"}, {kFileActionAdded, L"c"}, {kFileActionRenamedNewName, L"b"}},
                  {N(Notification::Removed, L"a.txt"), N(Notification::Added, L"c"), N(Notification::Added, L"b")}},
        BatchCase{"TenModificationsAreOne",
                  std::vector<Record>(10, Record{kFileActionModified, L"f"}),
                  {N(Notification::Modified, L"f")}},
        BatchCase{"ModificationsOfDifferentFilesStay",
                  {{kFileActionModified, L"f"}, {kFileActionModified, L"g"}, {kFileActionModified, L"f"}},
                  {N(Notification::Modified, L"f"), N(Notification::Modified, L"g")}},
        BatchCase{"ModificationAfterRemovalIsNotFoldedBack",
                  {{kFileActionModified, L"f"},
                   {kFileActionRemoved, L"f"},
                   {kFileActionAdded, L"f"},
                   {kFileActionModified, L"f"}},
                  {N(Notification::Modified, L"f"), N(Notification::Removed, L"f"), N(Notification::Added, L"f"),
                   N(Notification::Modified, L"f")}},
        BatchCase{"ModificationAfterRenameIntoThePathIsNotFoldedBack",
                  {{kFileActionModified, L"f"},
                   {kFileActionRenamedOldName, L"f"},
                   {kFileActionRenamedNewName, L"g"},
                   {kFileActionRenamedOldName, L"h"},
                   {kFileActionRenamedNewName, L"f"},
                   {kFileActionModified, L"f"}},
                  {N(Notification::Modified, L"f"), N(Notification::Renamed, L"g", L"f"),
                   N(Notification::Renamed, L"f", L"h"), N(Notification::Modified, L"f")}},
        BatchCase{"UnknownActionIsSkipped", {{9, L"x"}, {kFileActionAdded, L"y"}}, {N(Notification::Added, L"y")}},
        BatchCase{"NoRecordsIsAFailure", {}, {N(Notification::Failure, L"")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CollectorTest, LostRecordsBecomeOneFailureWithEmptyPaths) {
  DirectoryChangeCollector collector(true);
  // The error code outweighs the records: the one passed along is discarded, and the owner learns
  // only that something was lost.
  collector.AddBatch(kErrorNotifyEnumDir, {{kFileActionAdded, L"ignored"}});
  EXPECT_EQ(Take(collector), std::vector<Notification>{N(Notification::Failure, L"")});
}

TEST(CollectorTest, CollapsedModificationKeepsTheLatestTime) {
  ManualClock clock(0, 130'000'000'000'000'000ULL);
  ScopedClockOverrideForTest useClock(clock);
  DirectoryChangeCollector collector(true);
  collector.AddBatch(0, {{kFileActionModified, L"f"}});
  clock.Advance(1500);
  // Folds into the pending notification of the first batch, so folding reaches across batches
  // until a fetch. The entry takes over the new time, 1.5 seconds later than the first.
  collector.AddBatch(0, {{kFileActionModified, L"f"}});
  auto changes = Take(collector);
  ASSERT_EQ(changes.size(), 1u);
  // The manual clock moves only by Advance, so "now" is still the time of the second batch and can
  // be compared exactly.
  EXPECT_EQ(changes[0].time, Common::DateTime::UniversalNow());
}

TEST(CollectorTest, ModificationAfterAFetchIsReportedAgain) {
  DirectoryChangeCollector collector(true);
  collector.AddBatch(0, {{kFileActionModified, L"f"}});
  EXPECT_EQ(Take(collector).size(), 1u);
  // The first notification has already been handed out, so there is nothing left to fold into.
  // Dropping this one would hide a change made after the owner last looked.
  collector.AddBatch(0, {{kFileActionModified, L"f"}});
  EXPECT_EQ(Take(collector), std::vector<Notification>{N(Notification::Modified, L"f")});
  // With nothing pending, a collector that has not failed returns an empty list and does not
  // throw.
  EXPECT_TRUE(Take(collector).empty());
}

TEST(CollectorTest, FailedCollectorHandsOutPendingOnceThenThrows) {
  DirectoryChangeCollector collector(false);
  collector.AddBatch(0, {{kFileActionAdded, L"a"}});
  collector.MarkFailed();
  // The failure is visible at once, while the changes collected before it are still waiting. An
  // owner that stops at HasFailed without one more fetch would lose them.
  EXPECT_TRUE(collector.HasFailed());
  EXPECT_EQ(Take(collector), std::vector<Notification>{N(Notification::Added, L"a")});
  EXPECT_THROW(Take(collector), ExChangesTrackingFailed);
  EXPECT_THROW(Take(collector), ExChangesTrackingFailed);
}

struct UsableCase {
  bool reportOverflow;
  DWORD error;
  std::size_t records;
  bool usable;
};

TEST(CollectorTest, ReadUsability) {
  // A read without error but with no records counts as an overflow, just like kErrorNotifyEnumDir.
  // Both are usable only if overflows are to be reported, since AddBatch can then turn them into a
  // Failure. Other errors, an aborted read among them, are unusable with either setting.
  const UsableCase cases[] = {
      {false, 0, 3, true},
      {false, 0, 0, false},
      {false, kErrorNotifyEnumDir, 0, false},
      {false, 2, 0, false},
      {true, 0, 3, true},
      {true, 0, 0, true},
      {true, kErrorNotifyEnumDir, 0, true},
      {true, 2, 0, false},
      {true, kErrorOperationAborted, 0, false},
  };
  for (const UsableCase& c : cases) {
    DirectoryChangeCollector collector(c.reportOverflow);
    EXPECT_EQ(collector.IsReadUsable(c.error, c.records), c.usable)
        << "reportOverflow " << c.reportOverflow << " error " << c.error << " records " << c.records;
  }
}

TEST(CollectorTraceTest, TextOfEachAction) {
  // The batch number is right-aligned to six columns, and the action is padded so that the paths
  // line up. The space after the closing quote belongs to the text even when no old name follows.
  // An unknown action has a text here, although AddBatch skips such records.
  struct {
    Notification notification;
    const wchar_t* text;
  } cases[] = {
      {N(Notification::Added, L"a/x.txt"), L"     0 Added     'a/x.txt' "},
      {N(Notification::Removed, L"x"), L"     0 Removed   'x' "},
      {N(Notification::Modified, L"x"), L"     0 Modified  'x' "},
      {N(Notification::Renamed, L"a/new.txt", L"a/old.txt"), L"     0 Renamed   'a/new.txt'  <<-- 'a/old.txt'"},
      {N(Notification::Failure, L""), L"     0 Failure   '' "},
      {N(7, L"x"), L"     0 Unknown   'x' "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Common::DirectoryChangeTraceText(0, c.notification), c.text);
  }
  // Six columns are a minimum width: a longer number is written in full.
  EXPECT_EQ(Common::DirectoryChangeTraceText(1234567, N(Notification::Added, L"x")), L"1234567 Added     'x' ");
}

TEST(CollectorTraceTest, RenameIsTracedTwiceAndCollapsedModificationsOnce) {
  DirectoryChangeCollector collector(true);
  std::vector<std::wstring> lines;
  collector.SetTraceSink([&](const Common::DateTime&, const std::wstring& text) { lines.push_back(text); });
  // Each fetch advances the number by one, so after these three the next batch is traced as 3.
  Take(collector);
  Take(collector);  // nothing pending: the batch number still advances
  Take(collector);
  collector.AddBatch(0, {{kFileActionRenamedOldName, L"a/old.txt"},
                         {kFileActionRenamedNewName, L"a/new.txt"},
                         {kFileActionModified, L"m"},
                         {kFileActionModified, L"m"}});
  // There is no fetch after AddBatch, so the lines are written while collecting. The old name is
  // traced on arrival, when the new one is not yet known, hence the empty path in the first line.
  // The second "m" is folded and leaves no line.
  EXPECT_EQ(lines,
            (std::vector<std::wstring>{L"     3 Renamed   ''  <<-- 'a/old.txt'",
                                       L"     3 Renamed   'a/new.txt'  <<-- 'a/old.txt'", L"     3 Modified  'm' "}));
}

}  // namespace
