#include "sync/ChangePriorityList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/ContentDigest.h"
#include "common/File.h"
#include "common/HashString.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "sync/ChangeOperations.h"
#include "sync/LocalItemLook.h"
#include "sync/SyncList.h"

namespace HVXSync::Impl2 {
namespace {

using Change = IChangeExecutor::IChange;

const Common::DateTime kWhen(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));

// A change as a sync list hands it over: a link entry outside any list.
std::unique_ptr<ListLinkEntry<RemoteFileInfo>> MakeChange(const std::wstring& oldPath, const std::wstring& path,
                                                          std::int64_t size = 1, bool folder = false) {
  static int nextId = 0;
  auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
  RemoteFileInfo record;
  record.remoteId = L"id" + std::to_wstring(++nextId);
  record.isDirectory = folder;
  record.size = size;
  record.mtime = kWhen;
  if (!oldPath.empty()) {
    record.path = oldPath;
    change->SetPrevious(record);
  }
  record.path = path;
  change->SetCurrent(record);
  change->LinkIds();
  return change;
}

class RecordingHandler final : public IChangeExecutor::INotifyHandler {
 public:
  void BeginResults() override { calls.push_back(L"begin"); }
  void OnChangeDone(Change* change, const CHVXReqLogEvent::Event& event, const LocalFileInfo*) override {
    calls.push_back(change->GetPath() + L" " + std::to_wstring(event.m_code));
    if (watched != nullptr) countsWhileTold.push_back(watched->GetCount());
  }
  void EndResults() override {
    calls.push_back(L"end");
    if (watched != nullptr) countsWhileTold.push_back(watched->GetCount());
  }
  void OnEvent(const CHVXReqLogEvent::Event&) override {}
  bool IsCompletionDelayed() override { return false; }
  std::vector<std::wstring> calls;
  const ChangePriorityList* watched = nullptr;  // its count is noted at each result and at the end
  std::vector<int> countsWhileTold;
};

class ChangePriorityListTest : public ::testing::Test {
 protected:
  Change* Keep(std::unique_ptr<ListLinkEntry<RemoteFileInfo>> change) {
    m_changes.push_back(std::move(change));
    return m_changes.back().get();
  }
  std::vector<std::wstring> PendingPaths(ChangePriorityList& list) {
    std::vector<ChangeData*> pending;
    list.TakePending(pending);
    std::vector<std::wstring> paths;
    for (const ChangeData* record : pending) paths.push_back(record->GetPath());
    return paths;
  }

  std::set<Change*> m_queued;
  std::vector<std::unique_ptr<ListLinkEntry<RemoteFileInfo>>> m_changes;
};

TEST_F(ChangePriorityListTest, AChangeAndAPathAreAdmittedOnce) {
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  ChangePriorityList renames(kFileRename, &m_queued);
  Change* a = Keep(MakeChange(L"", L"/Docs/a.txt"));
  EXPECT_TRUE(transfers.Add(kRemoteSide, kChangeCreated, a));
  EXPECT_TRUE(a->IsQueued());

  const struct {
    const char* what;
    ChangePriorityList& list;
    Change* change;
    bool admitted;
  } cases[] = {
      {"the same change again", transfers, a, false},
      {"the same change in another list", renames, a, false},
      {"the path in other letter case", transfers, Keep(MakeChange(L"", L"/DOCS/A.txt")), false},
      {"the path in another list", renames, Keep(MakeChange(L"/x.txt", L"/Docs/a.txt")), true},
      {"a name with a backslash", transfers, Keep(MakeChange(L"", L"/Docs\\a.txt")), true},
      {"another path", transfers, Keep(MakeChange(L"", L"/Docs/b.txt")), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.list.Add(kRemoteSide, kChangeCreated, c.change), c.admitted) << c.what;
  EXPECT_EQ(transfers.GetCount(), 3);
  EXPECT_EQ(m_queued.size(), 4u);
}

TEST_F(ChangePriorityListTest, ADeletionIsKnownByItsOldPath) {
  ChangePriorityList deletions(kFileDeletion, &m_queued);
  auto gone = MakeChange(L"/old.txt", L"/old.txt");
  gone->MarkDeleted();
  EXPECT_TRUE(deletions.Add(kLocalSide, kChangeDeleted, Keep(std::move(gone))));
  EXPECT_EQ(deletions.PathState(L"/OLD.txt"), ChangeData::kPending);
  auto again = MakeChange(L"/old.txt", L"/old.txt");
  again->MarkDeleted();
  EXPECT_FALSE(deletions.Add(kLocalSide, kChangeDeleted, Keep(std::move(again))));
}

// Found once by a birthday search: the key forms of the two paths have the same 32-bit hash.
constexpr const wchar_t* kCollidingA = L"/docs/report-68083.txt";
constexpr const wchar_t* kCollidingB = L"/docs/report-94254.txt";

TEST_F(ChangePriorityListTest, PathsWithTheSameHashKeepTheirOwnIndexEntries) {
  ASSERT_EQ(Common::HashString(ChangePathKey(kCollidingA)), Common::HashString(ChangePathKey(kCollidingB)))
      << "the fixture must collide";
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  ASSERT_TRUE(transfers.Add(kRemoteSide, kChangeCreated, Keep(MakeChange(L"", kCollidingA))));
  ASSERT_TRUE(transfers.Add(kRemoteSide, kChangeCreated, Keep(MakeChange(L"", kCollidingB))));

  std::vector<ChangeData*> pending;
  transfers.TakePending(pending);
  pending[1]->state = ChangeData::kUploading;
  EXPECT_EQ(transfers.PathState(kCollidingA), ChangeData::kPending);
  EXPECT_EQ(transfers.PathState(kCollidingB), ChangeData::kUploading);

  // Removing one leaves the other indexed.
  pending[0]->AddEvent(CHVXReqLogEvent::Event{});
  RecordingHandler handler;
  transfers.RemoveFinished(handler);
  EXPECT_EQ(transfers.PathState(kCollidingA), 0);
  EXPECT_EQ(transfers.PathState(kCollidingB), ChangeData::kUploading);
  EXPECT_FALSE(transfers.Add(kRemoteSide, kChangeCreated, Keep(MakeChange(L"", kCollidingB))));
}

TEST_F(ChangePriorityListTest, TransfersAreHandedOutInBoundedSlices) {
  const struct {
    int changes;
    std::int64_t size;
    std::size_t slice;
  } cases[] = {
      {300, 1024, 250},            // the most a slice holds
      {30, 100 * 1024, 21},        // at least 21, then up to a mebibyte
      {15, 10 * 1024 * 1024, 15},  // fewer than 21: all of them, whatever their sizes
      {250, 1, 250},
  };
  for (const auto& c : cases) {
    std::set<Change*> queued;
    ChangePriorityList transfers(kFileTransfer, &queued);
    for (int i = 0; i < c.changes; ++i) {
      transfers.Add(kRemoteSide, kChangeCreated, Keep(MakeChange(L"", L"/f" + std::to_wstring(i), c.size)));
    }
    std::vector<ChangeData*> slice;
    EXPECT_EQ(transfers.TakePending(slice), c.changes);
    ASSERT_EQ(slice.size(), c.slice) << c.changes << " of " << c.size;
    EXPECT_EQ(slice[0]->GetPath(), L"/f0") << "arrival order";
    EXPECT_EQ(slice.back()->GetPath(), L"/f" + std::to_wstring(c.slice - 1));
    EXPECT_EQ(transfers.TotalSize(), c.changes * c.size);
  }
}

TEST_F(ChangePriorityListTest, DeletionsRunDeepestFirstAndCreationsShallowestFirst) {
  const std::vector<std::wstring> paths{L"/a/b", L"/a", L"/a/b/c"};
  ChangePriorityList deletions(kFolderDeletion, &m_queued);
  ChangePriorityList creations(kFolderCreation, &m_queued);
  for (const std::wstring& path : paths) {
    auto gone = MakeChange(path, path, 0, true);
    gone->MarkDeleted();
    deletions.Add(kLocalSide, kChangeDeleted, Keep(std::move(gone)));
    creations.Add(kLocalSide, kChangeCreated, Keep(MakeChange(L"", path + L"-new", 0, true)));
  }
  EXPECT_EQ(PendingPaths(deletions), (std::vector<std::wstring>{L"/a/b/c", L"/a/b", L"/a"}));
  EXPECT_EQ(PendingPaths(creations), (std::vector<std::wstring>{L"/a-new", L"/a/b-new", L"/a/b/c-new"}));
}

TEST_F(ChangePriorityListTest, ChangesBelowARenamedFolderFollowIt) {
  ChangePriorityList renames(kFolderRename, &m_queued);
  ChangePriorityList fileRenames(kFileRename, &m_queued);
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  ASSERT_TRUE(renames.Add(kRemoteSide, kChangeRenamed, Keep(MakeChange(L"/a", L"/b", 0, true))));
  // The file moved with its folder: the listing shows it at its new place.
  ASSERT_TRUE(fileRenames.Add(kRemoteSide, kChangeRenamed, Keep(MakeChange(L"/a/y.txt", L"/b/y.txt"))));
  // A file renamed in the folder as well: still a rename of its own.
  ASSERT_TRUE(fileRenames.Add(kRemoteSide, kChangeRenamed, Keep(MakeChange(L"/a/z.txt", L"/b/z2.txt"))));
  ASSERT_TRUE(transfers.Add(kRemoteSide, kChangeModified, Keep(MakeChange(L"/a/x.txt", L"/a/x.txt", 7))));

  std::vector<ChangeData*> folder;
  renames.TakePending(folder);
  folder[0]->AddEvent(CHVXReqLogEvent::Event{});
  for (ChangePriorityList* list : {&renames, &fileRenames, &transfers}) list->AdjustForRename(*folder[0]);

  EXPECT_EQ(PendingPaths(fileRenames), std::vector<std::wstring>{L"/b/z2.txt"});
  EXPECT_EQ(PendingPaths(transfers), std::vector<std::wstring>{L"/b/x.txt"});
  RecordingHandler handler;
  fileRenames.RemoveFinished(handler);
  EXPECT_EQ(handler.calls, (std::vector<std::wstring>{L"begin", L"end"})) << "carried along: no event";
  EXPECT_EQ(fileRenames.GetCount(), 1);
  // The indexes keep the path the change was admitted under.
  EXPECT_EQ(transfers.PathState(L"/a/x.txt"), ChangeData::kPending);
}

TEST_F(ChangePriorityListTest, PathStatesFollowAScriptedRun) {
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  EXPECT_EQ(transfers.PathState(L""), 0);
  EXPECT_FALSE(transfers.HasQueuedPaths());
  Change* up = Keep(MakeChange(L"", L"/Docs/Sub/up.txt"));
  Change* down = Keep(MakeChange(L"", L"/Docs/down.txt"));
  ASSERT_TRUE(transfers.Add(kRemoteSide, kChangeCreated, up));
  ASSERT_TRUE(transfers.Add(kLocalSide, kChangeCreated, down));
  std::vector<ChangeData*> pending;
  transfers.TakePending(pending);

  struct Step {
    const char* what;
    int upState;
    int downState;
    int file;     // PathState of up.txt
    int folder;   // of /Docs/Sub
    int root;     // of /Docs
    int anyPath;  // of the empty path
  };
  const Step steps[] = {
      {"queued", ChangeData::kPending, ChangeData::kPending, 1, 1, 1, 1},
      {"running", ChangeData::kUploading, ChangeData::kDownloading, 2, 1, 1, 1},
      {"finished, not yet removed", ChangeData::kFinished, ChangeData::kDownloading, 0, 1, 1, 1},
  };
  for (const Step& step : steps) {
    pending[0]->state = step.upState;
    pending[1]->state = step.downState;
    EXPECT_EQ(transfers.PathState(L"/Docs/Sub/up.txt"), step.file) << step.what;
    EXPECT_EQ(transfers.PathState(L"/docs/sub"), step.folder) << step.what;
    EXPECT_EQ(transfers.PathState(L"/Docs"), step.root) << step.what;
    EXPECT_EQ(transfers.PathState(L"/Docs/down.txt"), step.downState) << step.what;
    EXPECT_EQ(transfers.PathState(L""), step.anyPath) << step.what;
    EXPECT_TRUE(transfers.HasQueuedPaths()) << step.what;
  }

  pending[0]->AddEvent(CHVXReqLogEvent::Event{});
  RecordingHandler handler;
  transfers.RemoveFinished(handler);
  EXPECT_EQ(transfers.PathState(L"/Docs/Sub/up.txt"), 0);
  EXPECT_EQ(transfers.PathState(L"/Docs/Sub"), 0) << "nothing beneath any more";
  EXPECT_EQ(transfers.PathState(L"/Docs"), 1) << "the download is still there";
  EXPECT_TRUE(transfers.HasQueuedPaths());
  pending[1]->AddEvent(CHVXReqLogEvent::Event{});
  transfers.RemoveFinished(handler);
  EXPECT_EQ(transfers.PathState(L"/Docs"), 0);
  EXPECT_EQ(transfers.PathState(L""), 0);
  // Questions skip the queue's lock from here on.
  EXPECT_FALSE(transfers.HasQueuedPaths());
}

TEST_F(ChangePriorityListTest, FinishedChangesAreReportedAndReleased) {
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  Change* done = Keep(MakeChange(L"", L"/done.txt"));
  Change* waiting = Keep(MakeChange(L"", L"/waiting.txt"));
  Change* cancelled = Keep(MakeChange(L"", L"/cancelled.txt"));
  done->SetChangeFlags(kChangeCreated);
  for (Change* change : {done, waiting, cancelled}) transfers.Add(kRemoteSide, kChangeCreated, change);

  RecordingHandler handler;
  transfers.RemoveFinished(handler);
  EXPECT_EQ(handler.calls, (std::vector<std::wstring>{L"begin", L"end"})) << "nothing finished yet";

  std::vector<ChangeData*> pending;
  transfers.TakePending(pending);
  CHVXReqLogEvent::Event first, second;
  first.m_code = 46;
  second.m_code = 8;
  pending[0]->AddEvent(first);
  pending[0]->AddEvent(second);
  pending[2]->state = ChangeData::kCancelled;
  handler.calls.clear();
  transfers.RemoveFinished(handler);

  EXPECT_EQ(handler.calls, (std::vector<std::wstring>{L"begin", L"/done.txt 46", L"/done.txt 8", L"end"}));
  EXPECT_EQ(transfers.GetCount(), 1);
  EXPECT_EQ(m_queued, std::set<Change*>{waiting});
  EXPECT_FALSE(done->IsQueued());
  EXPECT_EQ(done->GetChangeFlags(), 0);
  EXPECT_FALSE(cancelled->IsQueued());
  EXPECT_TRUE(waiting->IsQueued());
  EXPECT_TRUE(transfers.Add(kRemoteSide, kChangeModified, done)) << "may be queued again";

  transfers.CancelPending();
  transfers.TakePending(pending);
  EXPECT_TRUE(pending.empty());
}

// A finished change is counted until its results are told: whoever reads the count without the queue lock
// and finds the list empty (a window, a test waiting for the executor to be idle) finds them handed over.
TEST_F(ChangePriorityListTest, AFinishedChangeIsCountedUntilItsResultsAreTold) {
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  Change* done = Keep(MakeChange(L"", L"/done.txt"));
  transfers.Add(kRemoteSide, kChangeCreated, done);
  std::vector<ChangeData*> pending;
  transfers.TakePending(pending);
  CHVXReqLogEvent::Event result;
  result.m_code = 8;
  pending[0]->AddEvent(result);

  RecordingHandler handler;
  handler.watched = &transfers;
  transfers.RemoveFinished(handler);
  EXPECT_EQ(handler.countsWhileTold, (std::vector<int>{1, 1}));
  EXPECT_EQ(transfers.GetCount(), 0);
  EXPECT_TRUE(transfers.IsEmpty());
}

// A change that finished with nothing done, for a path its item had left meanwhile, keeps its state: the
// next pass offers it again at the item's new path. At the path it was queued for, it is done.
TEST_F(ChangePriorityListTest, AChangeFinishedWithNothingDoneKeepsItsStateWhenItsItemMovedMeanwhile) {
  ChangePriorityList transfers(kFileTransfer, &m_queued);
  Change* moved = Keep(MakeChange(L"", L"/New/a.txt"));
  Change* stayed = Keep(MakeChange(L"", L"/b.txt"));
  Change* reported = Keep(MakeChange(L"", L"/New/c.txt"));
  for (Change* change : {moved, stayed, reported}) {
    change->SetChangeFlags(kChangeCreated);
    transfers.Add(kRemoteSide, kChangeCreated, change);
  }
  std::vector<ChangeData*> pending;
  transfers.TakePending(pending);
  for (ChangeData* record : pending) record->state = ChangeData::kFinished;
  pending[2]->AddEvent(CHVXReqLogEvent::Event(8, std::wstring()));
  moved->ReplacePathPrefix(L"/Renamed", L"/New");
  reported->ReplacePathPrefix(L"/Renamed", L"/New");

  RecordingHandler handler;
  transfers.RemoveFinished(handler);
  EXPECT_EQ(transfers.GetCount(), 0);
  for (Change* change : {moved, stayed, reported}) EXPECT_FALSE(change->IsQueued()) << change->GetPath();
  EXPECT_EQ(moved->GetChangeFlags(), kChangeCreated);
  EXPECT_EQ(stayed->GetChangeFlags(), 0);
  EXPECT_EQ(reported->GetChangeFlags(), 0) << "a change with a result is recorded by its result";
}

TEST(ChangeDataTest, ADownloadIsNeededUnlessTheLocalFileIsTheServicesOwn) {
  TestSupport::TempFolder folder("hvx-download");
  const std::wstring path = Common::FromFileNameBytes((folder.path() / "f.txt").string());
  auto change = MakeChange(L"", L"/f.txt", 5);
  ChangeData record(kLocalSide, kChangeCreated, change.get());
  EXPECT_TRUE(record.NeedsDownload(path)) << "no local file";

  const auto at = [](int seconds) {
    return Common::DateTimeFromPtime(Common::DateTimeToPtime(kWhen) + boost::posix_time::seconds(seconds));
  };
  const struct {
    const char* content;
    Common::DateTime mtime;
    bool needed;
  } cases[] = {
      {"12345", kWhen, false},   // the same file
      {"123", at(60), true},     // changed locally since: a later time does not make it the service's
      {"12345", at(-60), true},  // older
      {"123", kWhen, true},      // same time, other size
  };
  for (const auto& c : cases) {
    {
      Common::File file(path, Common::File::WriteAccess | Common::File::CreateAlways);
      file.Write(c.content, std::strlen(c.content));
      file.SetModificationTime(c.mtime);
    }
    EXPECT_EQ(record.NeedsDownload(path), c.needed) << c.content << " " << Common::ToString(c.mtime);
  }
}

// What a download makes of the local file at its path. The service's file was replaced by an earlier one of
// another size (an older version put back). A local file still as the last synchronization left it is no
// edit of this side and is replaced by the service's file; so is one holding the contents synchronized
// (only touched) or the downloaded ones. Any other local file, whatever its size and times, is kept aside:
// one written with other bytes of the size synchronized and its old time put back too (its change time
// tells, and its contents decide); so is every file the records do not know. A file that is not the one
// synchronized and changed within the quiet time is left alone.
class DownloadVerdictTest : public Common::Testing::TempFolderTest {
 protected:
  // The file written with `content` and `mtime` (whole seconds), looked at.
  LocalItemLook Write(const char* content, const Common::DateTime& mtime) {
    {
      Common::File file(Path("f.txt"), Common::File::WriteAccess | Common::File::CreateAlways);
      file.Write(content, std::strlen(content));
      file.SetModificationTime(mtime);
    }
    return *LocalItemLook::Take(Path("f.txt"));
  }
};

TEST_F(DownloadVerdictTest, OnlyTheLastSynchronizedLocalFileOrItsContentsAreReplaced) {
  using Verdict = DownloadCheck::Verdict;
  const auto at = [](int seconds) {
    return Common::DateTimeFromPtime(Common::DateTimeToPtime(kWhen) + boost::posix_time::seconds(seconds));
  };
  ListLinkEntry<RemoteFileInfo> change;
  RemoteFileInfo record;
  record.remoteId = L"id-replaced";
  record.path = L"/f.txt";
  record.size = 7;
  record.mtime = at(60);  // synchronized: "1234567" at a minute past
  change.SetPrevious(record);
  record.size = 3;
  record.mtime = kWhen;  // now on the service: three bytes, a minute earlier
  change.SetCurrent(record);
  change.LinkIds();
  ListLinkEntry<RemoteFileInfo> created;  // on the service only, never synchronized
  created.SetCurrent(record);
  const auto downloaded = Common::ContentDigest::Of(std::string("abc"));

  // The local records: the file as it was synchronized, its contents' digest.
  const LocalItemLook synchronizedLook = Write("1234567", at(60));
  LocalFileInfo synchronized = synchronizedLook.Record();
  const auto synchronizedDigest = Common::ContentDigest::Of(std::string("1234567"));
  const auto judge = [&](const ListLinkEntry<RemoteFileInfo>& of, const LocalItemLook& now, bool withRecords,
                         std::chrono::milliseconds quiet = std::chrono::milliseconds(0)) {
    DownloadCheck check = DownloadCheck::Take(Path("f.txt"), of);
    if (withRecords) {
      check.synchronized = synchronized;
      check.synchronizedDigest = synchronizedDigest;
    }
    return check.Judge(now, downloaded, quiet);
  };

  EXPECT_EQ(judge(change, synchronizedLook, true), Verdict::kReplace) << "as synchronized";
  EXPECT_EQ(judge(change, synchronizedLook, false), Verdict::kReplace) << "as synchronized, no records of this side";
  EXPECT_EQ(judge(change, Write("1234567", at(120)), true), Verdict::kReplace) << "only touched since";
  EXPECT_EQ(judge(change, Write("7654321", at(60)), true), Verdict::kKeepAside)
      << "other bytes of the same size, its time put back";
  EXPECT_EQ(judge(change, Write("1234567", at(60)), true), Verdict::kReplace) << "the same bytes written again";
  EXPECT_EQ(judge(change, Write("7654321", at(120)), true), Verdict::kKeepAside) << "edited here since, later";
  EXPECT_EQ(judge(change, Write("12345678", at(60)), true), Verdict::kKeepAside) << "edited here since, its time kept";
  EXPECT_EQ(judge(change, Write("12345678", at(-60)), true), Verdict::kKeepAside) << "edited, earlier than theirs";
  EXPECT_EQ(judge(change, Write("abc", kWhen), true), Verdict::kReplace) << "the service's file already";
  EXPECT_EQ(judge(change, Write("xyz", kWhen), true), Verdict::kKeepAside)
      << "the service's size and time, not its bytes";
  EXPECT_EQ(judge(created, Write("1234567", at(60)), false), Verdict::kKeepAside) << "a file the records do not know";
  EXPECT_EQ(judge(created, Write("abc", kWhen), false), Verdict::kReplace) << "the service's file, not in the records";
  EXPECT_EQ(judge(change, Write("7654321", at(120)), true, std::chrono::hours(1)), Verdict::kWait)
      << "an edit a program may be writing still";
  EXPECT_EQ(judge(change, Write("1234567", at(120)), true, std::chrono::hours(1)), Verdict::kWait)
      << "touched, and maybe written still";
}

}  // namespace
}  // namespace HVXSync::Impl2
