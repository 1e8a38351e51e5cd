// Directory watching on a real temporary tree.

#include "common/DirectoryChanges.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "common/LogText.h"
#include "common/tests/LinesLog.h"
#include "common/tests/inotify_flood.h"
#include "platform/DirectoryWatch.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using Common::DirectoryChanges;
using Common::ExChangesTrackingFailed;
using Common::ExDirectoryChanges;
using Notification = DirectoryChanges::Notification;

constexpr DWORD kMirrorFilter = 0x5F;
// Limits a single wait, not a whole test. The waits end as soon as their condition holds, so only
// a failing test takes this long.
constexpr auto kPatience = std::chrono::seconds(10);

// Counts OnChanges calls; can hold the watcher thread inside OnChanges so that the system's queue fills
// while the watcher does not read.
class TestHandler final : public DirectoryChanges::NotifyHandler {
 public:
  // Counts the call and wakes the waiters before it may block, so a held call is already visible
  // to WaitForCallAfter.
  void OnChanges() override {
    std::unique_lock lock(m_mutex);
    ++m_calls;
    m_lastCaller = std::this_thread::get_id();
    m_changed.notify_all();
    // A call on the test's own thread must not block: only that thread calls Release, so it would
    // wait for itself.
    if (m_holdArmed && std::this_thread::get_id() != m_owner) {
      m_holding = true;
      m_changed.notify_all();
      // Waiting gives up the mutex, so the test thread can still call Calls, WaitUntilHolding and
      // Release meanwhile.
      m_changed.wait(lock, [&] { return !m_holdArmed; });
      m_holding = false;
    }
  }

  // Waits for an OnChanges call after the `seen`-th one; false after the patience ran out.
  bool WaitForCallAfter(int seen) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_calls > seen; });
  }
  int Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::thread::id LastCaller() {
    std::lock_guard lock(m_mutex);
    return m_lastCaller;
  }

  // The next OnChanges on the watcher thread stays there until Release.
  void ArmHold() {
    // Takes effect at the next call only; a watcher that is not inside OnChanges keeps reading
    // until then. Tests therefore cause a change and call WaitUntilHolding before they rely on the
    // hold.
    std::lock_guard lock(m_mutex);
    m_holdArmed = true;
  }
  bool WaitUntilHolding() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, kPatience, [&] { return m_holding; });
  }
  void Release() {
    // Clears the flag, so later calls pass without stopping until ArmHold is called again. The
    // watcher thread cannot end while it is held, so this has to come before the DirectoryChanges
    // object is destroyed.
    std::lock_guard lock(m_mutex);
    m_holdArmed = false;
    m_changed.notify_all();
  }

 private:
  // The thread that creates the handler, here the one running the test.
  const std::thread::id m_owner = std::this_thread::get_id();
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_calls = 0;
  std::thread::id m_lastCaller;
  bool m_holdArmed = false;
  bool m_holding = false;
};

// Appends, so the first call creates the file and later ones modify it. The stream is closed at
// the end of the statement, so the content has reached the file system on return. Empty content
// creates a file without writing to it.
void WriteFile(const fs::path& path, const std::string& content = "x") {
  std::ofstream(path, std::ios::binary | std::ios::app) << content;
}

// Finds the watcher by its thread name, which Linux lists for each thread of the process. The
// count covers the whole process, so it only means something while no other watcher is alive. A
// thread that ends during the loop leaves an empty name and is not counted.
int CountWatcherThreads() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "hvx-dirwatch";
  }
  return count;
}

class DirectoryChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watched folder lies one level below the temporary one, so tests can put things beside
    // it, move trees in and out by a plain rename, or move the root itself away.
    m_root = m_temp.path() / "root";
    fs::create_directory(m_root);
  }

  std::unique_ptr<DirectoryChanges> Watch(bool reportOverflow = true, DWORD filter = kMirrorFilter) {
    // The watcher keeps a pointer to the fixture's handler and still calls it while being
    // destroyed. The tests hold the result in a local variable, which goes away before the fixture
    // does.
    return std::make_unique<DirectoryChanges>(m_root.wstring(), &m_handler, reportOverflow, filter, true);
  }

  // Fetches (waiting for the handler between fetches) until `done` holds for everything fetched so far.
  // Returns what was fetched; fails the test when the watcher stays silent too long.
  std::vector<Notification> CollectUntil(DirectoryChanges& watch,
                                         const std::function<bool(const std::vector<Notification>&)>& done) {
    std::vector<Notification> all;
    for (;;) {
      // Read before the fetch: a change that arrives between the fetch and the wait then raises
      // the count above `seen`, and the wait returns at once. Read afterwards, that call would
      // already be included, and the loop could wait for one that never comes.
      int seen = m_handler.Calls();
      std::vector<Notification> batch;
      watch.GetChanges(batch);
      all.insert(all.end(), batch.begin(), batch.end());
      // The condition sees everything gathered in this call, so it may be met by changes spread
      // over several fetches.
      if (done(all)) {
        return all;
      }
      if (!m_handler.WaitForCallAfter(seen)) {
        ADD_FAILURE() << "no further changes; got " << Describe(all);
        return all;
      }
    }
  }

  // Fetches until GetChanges throws ExChangesTrackingFailed; returns what was fetched before.
  std::vector<Notification> CollectUntilTrackingFails(DirectoryChanges& watch) {
    std::vector<Notification> all;
    for (;;) {
      int seen = m_handler.Calls();
      std::vector<Notification> batch;
      try {
        watch.GetChanges(batch);
      } catch (const ExChangesTrackingFailed&) {
        // Pending changes are handed out before the first throw, so the list is complete at this
        // point.
        return all;
      }
      all.insert(all.end(), batch.begin(), batch.end());
      if (!m_handler.WaitForCallAfter(seen)) {
        ADD_FAILURE() << "watching did not fail; got " << Describe(all);
        return all;
      }
    }
  }

  // Returns the whole last batch, including what came after the wanted entry. The following call
  // starts empty, so changes already returned are not seen again.
  std::vector<Notification> CollectUntilSeen(DirectoryChanges& watch, const Notification& wanted) {
    return CollectUntil(watch, [&](const auto& all) { return Count(all, wanted) > 0; });
  }

  static int Count(const std::vector<Notification>& all, const Notification& wanted) {
    return static_cast<int>(std::count(all.begin(), all.end(), wanted));
  }
  // Looks for a part of the text in both paths, so a file is also found below a folder or as the
  // old name of a rename.
  static bool Mentions(const std::vector<Notification>& all, const std::wstring& text) {
    return std::any_of(all.begin(), all.end(), [&](const Notification& n) {
      return n.path.find(text) != std::wstring::npos || n.oldPath.find(text) != std::wstring::npos;
    });
  }
  static std::string Describe(const std::vector<Notification>& all) {
    std::string text;
    for (const Notification& n : all) {
      text += std::to_string(n.action) + " " + fs::path(n.path).string() + " <- " + fs::path(n.oldPath).string() + "; ";
    }
    return text;
  }

  static Notification N(std::uint32_t action, std::wstring path, std::wstring oldPath = {}) {
    return Notification{action, std::move(path), std::move(oldPath), {}};
  }

  TestSupport::TempFolder m_temp;
  fs::path m_root;
  TestHandler m_handler;
};

TEST_F(DirectoryChangesTest, FileCreatedModifiedRenamedAndDeleted) {
  auto watch = Watch();
  WriteFile(m_root / "a.txt", "");  // created empty: its only modifications are the ten writes below
  CollectUntilSeen(*watch, N(Notification::Added, L"a.txt"));

  // Ten writes while the watcher does not read: they reach it as one batch and are fetched together.
  m_handler.ArmHold();
  // Only there to make the watcher call OnChanges and stop in it.
  WriteFile(m_root / "gate");
  ASSERT_TRUE(m_handler.WaitUntilHolding());
  for (int i = 0; i < 10; ++i) {
    WriteFile(m_root / "a.txt", "more");
  }
  // Written last, so once it is reported, the ten writes before it have been delivered as well.
  WriteFile(m_root / "marker");
  m_handler.Release();
  auto all = CollectUntilSeen(*watch, N(Notification::Added, L"marker"));
  EXPECT_EQ(Count(all, N(Notification::Modified, L"a.txt")), 1) << Describe(all);

  fs::rename(m_root / "a.txt", m_root / "b.txt");
  all = CollectUntilSeen(*watch, N(Notification::Renamed, L"b.txt", L"a.txt"));
  // Exactly one entry: the rename must not come with a separate Removed and Added, nor with a
  // Modified for the file.
  EXPECT_EQ(all.size(), 1u) << Describe(all);

  fs::remove(m_root / "b.txt");
  all = CollectUntilSeen(*watch, N(Notification::Removed, L"b.txt"));
  EXPECT_EQ(all.size(), 1u) << Describe(all);
}

TEST_F(DirectoryChangesTest, NestedFolderCreatedAfterStartLosesNoFile) {
  auto watch = Watch();
  // The watcher can watch a new folder only after learning of it, so files written before that
  // moment may not be reported one by one. The test therefore requires that reports and
  // enumeration together cover all 50 files, not that either does so alone.
  fs::create_directories(m_root / "d" / "e");
  std::set<std::wstring> written;
  for (int i = 0; i < 50; ++i) {
    std::wstring name = L"d/e/f" + std::to_wstring(i);
    WriteFile(m_root / name);
    written.insert(name);
  }
  auto all = CollectUntilSeen(*watch, N(Notification::Added, L"d"));
  // What the owner learns: the files reported one by one, and what it finds enumerating the added folder.
  std::set<std::wstring> known;
  for (const Notification& n : all) {
    if (n.action == Notification::Added && n.path.starts_with(L"d/e/f")) {
      known.insert(n.path);
    }
  }
  // Enumerating after the report of "d" finds the files that got in before the watch. Paths are
  // made relative to the root to match those in notifications, and the set absorbs files learned
  // both ways.
  for (const auto& entry : fs::recursive_directory_iterator(m_root / "d")) {
    if (entry.is_regular_file()) {
      known.insert(fs::relative(entry.path(), m_root).wstring());
    }
  }
  EXPECT_EQ(known, written);

  // The new folders are watched.
  WriteFile(m_root / "d" / "e" / "late.txt");
  CollectUntilSeen(*watch, N(Notification::Added, L"d/e/late.txt"));

  fs::remove_all(m_root / "d");
  all = CollectUntilSeen(*watch, N(Notification::Removed, L"d"));
  // remove_all empties a folder before deleting it, so "d" goes last and its report means the
  // inner ones are there already. "d/e" is a watched folder as well as an entry of "d", yet its
  // removal must be reported once.
  EXPECT_EQ(Count(all, N(Notification::Removed, L"d/e/late.txt")), 1) << Describe(all);
  EXPECT_EQ(Count(all, N(Notification::Removed, L"d/e")), 1) << Describe(all);
}

TEST_F(DirectoryChangesTest, FolderTreeMovedInIsWatchedAndFollowsRenamesAndMovesOut) {
  fs::path outside = m_temp.path() / "outside";
  fs::create_directories(outside / "t" / "u" / "v");
  WriteFile(outside / "t" / "u" / "v" / "deep.txt");
  auto watch = Watch();

  fs::rename(outside / "t", m_root / "t");
  auto all = CollectUntilSeen(*watch, N(Notification::Added, L"t"));
  EXPECT_EQ(all.size(), 1u) << "only the folder itself is reported: " << Describe(all);

  // This file was there before the move and was never reported, so the change is seen only if the
  // watcher itself descended into the moved tree.
  WriteFile(m_root / "t" / "u" / "v" / "deep.txt", "changed");
  CollectUntilSeen(*watch, N(Notification::Modified, L"t/u/v/deep.txt"));

  // A folder renamed in the tree keeps its watches under the new name.
  fs::rename(m_root / "t", m_root / "t2");
  all = CollectUntilSeen(*watch, N(Notification::Renamed, L"t2", L"t"));
  EXPECT_EQ(all.size(), 1u) << Describe(all);
  WriteFile(m_root / "t2" / "u" / "v" / "deep.txt", "again");
  CollectUntilSeen(*watch, N(Notification::Modified, L"t2/u/v/deep.txt"));

  // Moved out of the tree: reported as removed, and no longer watched.
  fs::rename(m_root / "t2", outside / "gone");
  CollectUntilSeen(*watch, N(Notification::Removed, L"t2"));
  // The marker follows the write outside, so once it is reported, a notification for deep.txt
  // would have arrived too. Without it, the absence of one would prove nothing.
  WriteFile(outside / "gone" / "u" / "v" / "deep.txt", "outside");
  WriteFile(m_root / "marker");
  all = CollectUntilSeen(*watch, N(Notification::Added, L"marker"));
  EXPECT_FALSE(Mentions(all, L"deep.txt")) << Describe(all);
}

TEST_F(DirectoryChangesTest, DeletedRootHandsOutPendingOnceThenFails) {
  auto watch = Watch();
  int calls = m_handler.Calls();
  WriteFile(m_root / "a.txt");
  // Waits until the new file has been noticed before the tree is deleted, so its Added is already
  // pending when watching fails.
  ASSERT_TRUE(m_handler.WaitForCallAfter(calls));
  fs::remove_all(m_root);

  auto all = CollectUntilTrackingFails(*watch);
  EXPECT_EQ(Count(all, N(Notification::Added, L"a.txt")), 1) << Describe(all);
  EXPECT_EQ(Count(all, N(Notification::Removed, L"a.txt")), 1) << Describe(all);
  std::vector<Notification> again;
  // The failure is lasting: later fetches throw too instead of returning an empty list.
  EXPECT_THROW(watch->GetChanges(again), ExChangesTrackingFailed);
}

TEST_F(DirectoryChangesTest, MovedAwayRootEndsWatching) {
  auto watch = Watch();
  // The folder still exists under its new name, but watching ends because it is no longer at the
  // watched path.
  fs::rename(m_root, m_temp.path() / "elsewhere");
  CollectUntilTrackingFails(*watch);
}

TEST_F(DirectoryChangesTest, OverflowWithReportingGivesFailureAndWatchingGoesOn) {
  auto watch = Watch(true);
  m_handler.ArmHold();
  WriteFile(m_root / "gate");
  ASSERT_TRUE(m_handler.WaitUntilHolding());
  // With the watcher held, nothing empties the queue, so the flood makes it overflow; a watcher
  // that kept reading might keep up with it.
  Common::Testing::FloodInotifyQueue(m_root);
  m_handler.Release();
  const auto all = CollectUntilSeen(*watch, N(Notification::Failure, L""));
  // The search compares by equality, which ignores the error code, so the code needs a check of
  // its own.
  EXPECT_EQ(std::find(all.begin(), all.end(), N(Notification::Failure, L""))->error, Platform::kErrorNotifyEnumDir);

  // Watching goes on, also in folders made after the overflow.
  fs::create_directory(m_root / "after");
  // May be written before "after" is watched, so no report of its own is awaited. By the time
  // "after" has been reported the folder is watched, so "y" must be reported by name.
  WriteFile(m_root / "after" / "x");
  CollectUntilSeen(*watch, N(Notification::Added, L"after"));
  WriteFile(m_root / "after" / "y");
  CollectUntilSeen(*watch, N(Notification::Added, L"after/y"));
}

TEST_F(DirectoryChangesTest, OverflowWithoutReportingEndsWatching) {
  // The same flood as above, but without overflow reporting the lost records end the watch, and
  // GetChanges throws.
  auto watch = Watch(false);
  m_handler.ArmHold();
  WriteFile(m_root / "gate");
  ASSERT_TRUE(m_handler.WaitUntilHolding());
  Common::Testing::FloodInotifyQueue(m_root);
  m_handler.Release();
  CollectUntilTrackingFails(*watch);
}

TEST_F(DirectoryChangesTest, WatchLimitReachedIsReportedAsLostChangesThatNameTheLimit) {
  for (const char* name : {"s1", "s2", "s3"}) {
    fs::create_directory(m_root / name);
  }
  // Three subfolders exceed a limit of two, whether or not the root counts. The override lasts
  // until the end of the test, so it also applies to the second watch below.
  Platform::ScopedMaxWatchedFoldersOverrideForTest limit(2);
  {
    auto watch = Watch(true);
    const auto all = CollectUntilSeen(*watch, N(Notification::Failure, L""));
    const auto failure = std::find(all.begin(), all.end(), N(Notification::Failure, L""));
    ASSERT_NE(failure, all.end());
    EXPECT_EQ(failure->error, Platform::kErrorWatchLimit);

    // A folder made later that the limit refuses is told the same way.
    std::vector<Notification> drained;
    // Takes away anything still pending, so that the next Failure can only come from "s4".
    watch->GetChanges(drained);
    fs::create_directory(m_root / "s4");
    const auto later = CollectUntilSeen(*watch, N(Notification::Failure, L""));
    EXPECT_EQ(std::find(later.begin(), later.end(), N(Notification::Failure, L""))->error, Platform::kErrorWatchLimit);
  }
  // Without reporting there is no way to tell the owner later, so the constructor itself throws.
  ExpectThrows<ExDirectoryChanges>([&] { Watch(false); },
                                   [&](const ExDirectoryChanges& e) {
                                     EXPECT_EQ(e.GetReason(), ExDirectoryChanges::FailedBeforeStart);
                                     EXPECT_EQ(e.GetError(), Platform::kErrorWatchLimit);
                                   });
}

TEST_F(DirectoryChangesTest, FilterChoosesWhatIsReported) {
  struct Case {
    const char* name;
    DWORD filter;
    std::function<void(const fs::path&)> change;
    Notification expected;
    bool reported;
  };
  // Made before the first watch, so their creation does not show up among the changes.
  WriteFile(m_root / "f");
  fs::create_directory(m_root / "sub");
  // The order matters, as the cases share one tree. The second chmod sets a mode different from
  // the one the first left behind, and the last case writes into the folder made by the case
  // before it. That folder's creation is not reported with filter 0x01, but files in it are.
  const Case cases[] = {
      {"write, last write", 0x13, [](const fs::path& r) { WriteFile(r / "f", "w"); }, N(Notification::Modified, L"f"),
       true},
      {"write, size", 0x0B, [](const fs::path& r) { WriteFile(r / "f", "w"); }, N(Notification::Modified, L"f"), true},
      {"write, names only", 0x03, [](const fs::path& r) { WriteFile(r / "f", "w"); }, N(Notification::Modified, L"f"),
       false},
      {"chmod, attributes", 0x07, [](const fs::path& r) { fs::permissions(r / "f", fs::perms::owner_all); },
       N(Notification::Modified, L"f"), true},
      {"chmod, names only", 0x03,
       [](const fs::path& r) { fs::permissions(r / "f", fs::perms::owner_read | fs::perms::owner_write); },
       N(Notification::Modified, L"f"), false},
      {"folder, file names only", 0x01, [](const fs::path& r) { fs::create_directory(r / "newdir"); },
       N(Notification::Added, L"newdir"), false},
      {"file in new folder, file names only", 0x01, [](const fs::path& r) { WriteFile(r / "newdir" / "g"); },
       N(Notification::Added, L"newdir/g"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = Watch(true, c.filter);
    c.change(m_root);
    WriteFile(m_root / "sub" / c.name);  // a file name change every case reports
    auto all = CollectUntilSeen(*watch, N(Notification::Added, std::wstring(L"sub/") + fs::path(c.name).wstring()));
    // The file in "sub" was written after the change under test and has been reported, so an
    // expected entry that is still missing was filtered out and is not merely late.
    EXPECT_EQ(Count(all, c.expected) > 0, c.reported) << Describe(all);
  }
}

TEST_F(DirectoryChangesTest, ConstructorFailsForAFolderThatCannotBeWatched) {
  WriteFile(m_root / "file");
  // A missing folder whose parent exists gives 2; a missing parent, or a file in place of the
  // folder, gives 3.
  struct {
    fs::path folder;
    DWORD error;
  } cases[] = {{m_root / "missing", 2}, {m_temp.path() / "no" / "parent", 3}, {m_root / "file", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ExpectThrows<ExDirectoryChanges>(
        [&] { DirectoryChanges watch(c.folder.wstring(), &m_handler, true, kMirrorFilter, true); },
        [&](const ExDirectoryChanges& e) {
          EXPECT_EQ(e.GetReason(), ExDirectoryChanges::OpenFailed) << c.folder;
          EXPECT_EQ(e.GetError(), c.error) << c.folder;
          EXPECT_STREQ(e.what(), "ExDirectoryChanges");
        });
  }
  // The constructor threw, so no destructor runs for the object; a thread started before the
  // failure would still be counted here.
  EXPECT_EQ(CountWatcherThreads(), 0);
}

TEST_F(DirectoryChangesTest, DestructionEndsTheWatcherThreadBeforeReturning) {
  auto watch = Watch();
  EXPECT_EQ(CountWatcherThreads(), 1);
  // Read while nothing changes in the tree, so the single further call can only come from ending
  // the watch. By the time reset returns the thread is gone and the count is final.
  int calls = m_handler.Calls();
  watch.reset();
  EXPECT_EQ(CountWatcherThreads(), 0);
  // The watcher told the owner once more that it ended, from its own thread.
  EXPECT_EQ(m_handler.Calls(), calls + 1);
  EXPECT_NE(m_handler.LastCaller(), std::this_thread::get_id());
}

using CommonTest::LinesLog;

TEST_F(DirectoryChangesTest, TraceLinesCountTheFetches) {
  auto watch = Watch();
  auto log = std::make_shared<LinesLog>();
  watch->SetLog(log);
  std::vector<Notification> none;
  // These two fetches find nothing but still advance the number, which is why the first line below
  // carries a 2.
  watch->GetChanges(none);
  watch->GetChanges(none);
  int calls = m_handler.Calls();
  std::ofstream(m_root / "old.txt") << "";
  ASSERT_TRUE(m_handler.WaitForCallAfter(calls));  // collected, and traced, before the third fetch
  CollectUntilSeen(*watch, N(Notification::Added, L"old.txt"));
  // Remembers how many lines there are, so the two lines of the rename can be found behind them.
  const auto before = log->Lines().size();
  fs::rename(m_root / "old.txt", m_root / "new.txt");
  CollectUntilSeen(*watch, N(Notification::Renamed, L"new.txt", L"old.txt"));

  auto lines = log->Lines();
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_EQ(lines[0][0], L'[');
  // The bracketed time stamp is 19 characters long, which puts the closing bracket at index 20.
  // The number after it is padded to six columns.
  EXPECT_EQ(lines[0].substr(20), L"]      2 Added     'old.txt' ");
  // Only the end is compared, because the number depends on how many fetches CollectUntilSeen
  // needed.
  EXPECT_TRUE(lines[before].ends_with(L"Renamed   ''  <<-- 'old.txt'")) << fs::path(lines[before]).string();
  EXPECT_TRUE(lines[before + 1].ends_with(L"Renamed   'new.txt'  <<-- 'old.txt'"))
      << fs::path(lines[before + 1]).string();
}

TEST(DirectoryChangesExceptionTest, TrackingFailedCarriesItsName) {
  ExChangesTrackingFailed e;
  EXPECT_STREQ(e.what(), "ExChangesTrackingFailed");
  auto clone = e.Clone();
  // Thrown through the cloned object, the exception must keep its own type, so that a handler for
  // ExChangesTrackingFailed still catches it.
  EXPECT_THROW(clone->Rethrow(), ExChangesTrackingFailed);
  ExDirectoryChanges d(ExDirectoryChanges::FailedBeforeStart, 5);
  auto dclone = d.Clone();
  // The cast to a reference throws if the clone has lost its derived type. The literal 4 pins the
  // value of FailedBeforeStart.
  EXPECT_EQ(dynamic_cast<ExDirectoryChanges&>(*dclone).GetReason(), 4);
  EXPECT_EQ(dynamic_cast<ExDirectoryChanges&>(*dclone).GetError(), 5u);
}

}  // namespace
