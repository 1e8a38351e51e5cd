#include "sync/SyncList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/File.h"
#include "common/HashString.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "platform/ThreadName.h"
#include "sync/ExecutedChange.h"
#include "sync/FileStore.h"
#include "sync/tests/ScriptedExecutor.h"
#include "testing/support/FoldersSwappedForLinks.h"
#include "testing/support/ItemsOnDisk.h"

namespace HVXSync {
namespace {

using Change = IChangeExecutor::IChange;

using Testing::ScriptedExecutor;

class CountingScope final : public IChangeQueueScope {
 public:
  void NoticeQueuedChange() override { ++notices; }
  int notices = 0;
};

class RecordingLog final : public Common::ILogText {
 public:
  void Write(const std::wstring& line) override { lines.push_back(line); }
  std::vector<std::wstring> lines;
};

Common::DateTime HoursAgo(int hours) {
  return WholeSeconds(Common::DateTimeFromPtime(Common::DateTimeToPtime(Common::DateTime::UniversalNow()) -
                                                boost::posix_time::hours(hours)));
}

// Two mirror sides over a real local folder, a remote side the test describes, and a real db.dat.
class SyncListTest : public Common::Testing::TempFolderTest {
 protected:
  SyncListTest() {
    std::filesystem::create_directory(Bytes("local"));
    m_connection = std::make_shared<SQLite::Connection>(Path("db.dat"));
    LocalFileStore(*m_connection).CreateFileTable();
    RemoteFileStore(*m_connection).CreateFileTable();
    m_database = std::make_shared<DatabaseHolder>(m_connection);
    local = std::make_unique<LocalSyncList>(m_database, nullptr, 10000, m_localRoot);
    remote = std::make_unique<RemoteSyncList>(m_database, nullptr, 0, L"");
  }

  std::string Disk(const std::string& relative) const { return Bytes("local" + relative); }

  // The record of a local item as the local detector reports it.
  LocalFileInfo Observed(const std::wstring& relative) {
    LocalFileInfo record = LocalFileInfo::FromPath(FullLocalPath(m_localRoot, relative));
    record.MakeRelative(m_localRoot);
    return record;
  }

  // An item on both sides, synchronized: created on disk, listed on the service, committed to both lists.
  void Seed(const std::string& relative, bool folder = false, const std::string& content = "seed") {
    if (folder) {
      std::filesystem::create_directory(Disk(relative));
    } else {
      WriteBytes("local" + relative, content);
    }
    LocalFileInfo record = Observed(Common::FromUtf8(relative));
    record.remoteId = L"r" + std::to_wstring(++m_nextRemoteId);
    const RemoteFileInfo remoteRecord = RemoteFileInfo::FromOtherSide(record.path, record);
    local->Commit(record);
    remote->Commit(remoteRecord);
    remoteTree.push_back(remoteRecord);
  }

  RemoteFileInfo* RemoteItem(const std::wstring& path) {
    for (RemoteFileInfo& record : remoteTree) {
      if (record.path == path) return &record;
    }
    return nullptr;
  }

  // The remote detector's full listing of remoteTree.
  void ListRemote(const Common::DateTime& scanTime = Common::DateTime::UniversalNow()) {
    std::vector<RemoteFileInfo> listing = remoteTree;
    SortById(listing);
    remote->Update(listing, scanTime);
  }

  // One detection pass of both lists; returns what the executors were given.
  std::vector<ScriptedExecutor::Queued> DetectLocal(bool checkAll = true) {
    bool incomplete = false;
    local->DetectChanges(checkAll, true, incomplete, localChanges, nullptr);
    return localChanges.Take();
  }
  std::vector<ScriptedExecutor::Queued> DetectRemote(bool checkAll = true) {
    bool incomplete = false;
    remote->DetectChanges(checkAll, true, incomplete, remoteChanges, nullptr);
    return remoteChanges.Take();
  }

  // The change succeeded: the processor commits it, and after a folder move both lists follow it.
  template <class FI>
  void Succeed(ScriptedExecutor::Queued& queued) {
    auto& change = static_cast<ListLinkEntry<FI>&>(*queued.clone);
    const std::wstring newPath = change.GetPath(), oldPath = change.GetOldPath();
    CommitExecutedChange(change, *local, *remote);
    if (queued.kind == kFolderRename) {
      local->RenameChildren(newPath, oldPath);
      remote->RenameChildren(newPath, oldPath);
    }
    queued.original->SetQueued(false);
  }

  template <class FI>
  std::vector<FI> Rows() {
    std::vector<FI> rows;
    FileStore<FI>(*m_connection).LoadFileRows(rows);
    return rows;
  }
  template <class FI>
  std::vector<std::wstring> RowPaths() {
    std::vector<std::wstring> paths;
    for (const FI& row : Rows<FI>()) paths.push_back(row.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  const std::wstring m_localRoot = Path("local");
  std::shared_ptr<SQLite::Connection> m_connection;
  std::shared_ptr<DatabaseHolder> m_database;
  std::unique_ptr<LocalSyncList> local;
  std::unique_ptr<RemoteSyncList> remote;
  ScriptedExecutor localChanges;   // changes found on disk
  ScriptedExecutor remoteChanges;  // changes found on the service
  std::vector<RemoteFileInfo> remoteTree;
  int m_nextRemoteId = 0;
};

// --- the vocabulary

TEST(ChangeKindTest, FlagsAndTheFolderBitGiveTheKind) {
  const struct {
    int flags;
    bool folder;
    int kind;
  } cases[] = {
      {kChangeCreated, true, kFolderCreation},
      {kChangeCreated | kChangeDeleted, true, kFolderCreation},  // creation wins on a folder
      {kChangeCreated | kChangeDeleted, false, kFileDeletion},
      {kChangeDeleted, true, kFolderDeletion},
      {kChangeDeleted, false, kFileDeletion},
      {kChangeRenamed, true, kFolderRename},
      {kChangeRenamed, false, kFileRename},
      {kChangeRenamed | kChangeModified, false, kFileTransfer},
      {kChangeRenamed | kChangeModified, true, kFileTransfer},
      {kChangeCreated, false, kFileTransfer},
      {kChangeModified, false, kFileTransfer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChangeKindOf(c.flags, c.folder), c.kind) << "flags " << c.flags << " folder " << c.folder;
  }
}

TEST(ListLinkEntryTest, APrefixIsReplacedOnlyWhereAWholeFolderMatches) {
  RemoteFileInfo record;
  record.remoteId = L"id";
  record.path = L"/Docs/a.txt";
  ListLinkEntry<RemoteFileInfo> entry;
  entry.SetCurrent(record);
  entry.SetPrevious(record);

  // "/Doc" matches "/Docs/a.txt" only up to "s": nothing changes.
  EXPECT_FALSE(entry.ReplacePathPrefix(L"/Other", L"/Doc"));
  EXPECT_EQ(entry.GetPath(), L"/Docs/a.txt");
  EXPECT_EQ(entry.GetOldPath(), L"/Docs/a.txt");

  // The folder, in other letter case: both paths move.
  EXPECT_TRUE(entry.ReplacePathPrefix(L"/Archive", L"/DOCS"));
  EXPECT_EQ(entry.GetPath(), L"/Archive/a.txt");
  EXPECT_EQ(entry.GetOldPath(), L"/Archive/a.txt");

  // Without a previous record the current path moves alone.
  ListLinkEntry<RemoteFileInfo> created;
  created.SetCurrent(record);
  EXPECT_TRUE(created.ReplacePathPrefix(L"/New", L"/Docs"));
  EXPECT_EQ(created.GetPath(), L"/New/a.txt");

  // Moved into the folder after it was synchronized elsewhere: the current path follows the folder, the
  // synchronized one stays where it was.
  ListLinkEntry<RemoteFileInfo> movedInto;
  movedInto.SetPrevious(record);
  record.path = L"/Inbox/a.txt";
  movedInto.SetCurrent(record);
  EXPECT_TRUE(movedInto.ReplacePathPrefix(L"/Filed", L"/Inbox"));
  EXPECT_EQ(movedInto.GetPath(), L"/Filed/a.txt");
  EXPECT_EQ(movedInto.GetOldPath(), L"/Docs/a.txt");
}

TEST(PathIndexTest, TheFirstEntryUnderATextIsFoundAndTheOthersInTheOrderTheyCame) {
  // Three entries under one current path, one under another.
  std::vector<ListLinkEntry<RemoteFileInfo>> entries(4);
  const std::wstring paths[] = {L"/a.txt", L"/a.txt", L"/a.txt", L"/b.txt"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    RemoteFileInfo record;
    record.remoteId = L"id" + std::to_wstring(i);
    record.path = paths[i];
    entries[i].SetCurrent(record);
  }
  ListIndexes<RemoteFileInfo> indexes;
  for (auto& entry : entries) indexes.current.Add(&entry);
  indexes.current.Add(&entries[1]);  // a second Add of an entry changes nothing
  EXPECT_EQ(indexes.current.Find(L"/b.txt"), &entries[3]);
  EXPECT_EQ(indexes.current.Find(L"/A.TXT"), nullptr) << "the exact text only";
  EXPECT_EQ(indexes.previous.Find(L"/a.txt"), nullptr) << "the other index";

  const struct {
    std::size_t removed;
    ListLinkEntry<RemoteFileInfo>* found;  // then under "/a.txt"
  } steps[] = {
      {2, &entries[0]},  // a later one leaves: the first stays
      {0, &entries[1]},  // the first leaves: the next in line
      {0, &entries[1]},  // an entry no longer there
      {1, nullptr},
  };
  for (const auto& step : steps) {
    indexes.current.Remove(&entries[step.removed]);
    EXPECT_EQ(indexes.current.Find(L"/a.txt"), step.found) << "after removing " << step.removed;
  }
  indexes.current.Add(&entries[2]);
  EXPECT_EQ(indexes.current.Find(L"/a.txt"), &entries[2]);
  EXPECT_EQ(indexes.current.Find(L"/b.txt"), &entries[3]);
}

// --- changes found and committed

TEST_F(SyncListTest, ARenamedFileGivesOneRenameAndNoTransfer) {
  Seed("/a.txt");
  std::filesystem::rename(Disk("/a.txt"), Disk("/b.txt"));
  EXPECT_TRUE(local->UpdateItem(Observed(L"/b.txt"), false));

  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, kFileRename);
  EXPECT_EQ(changes[0].flags, kChangeRenamed);
  EXPECT_EQ(changes[0].clone->GetOldPath(), L"/a.txt");
  EXPECT_EQ(changes[0].clone->GetPath(), L"/b.txt");
  EXPECT_EQ(changes[0].clone->GetRemoteId(), L"r1");

  Succeed<LocalFileInfo>(changes[0]);
  EXPECT_TRUE(DetectLocal().empty());
  EXPECT_TRUE(DetectRemote().empty());
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/b.txt"});
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), std::vector<std::wstring>{L"/b.txt"});

  // The service's next listing shows the rename carried out: nothing more to do.
  RemoteItem(L"/a.txt")->path = L"/b.txt";
  ListRemote();
  EXPECT_TRUE(DetectRemote().empty());
}

TEST_F(SyncListTest, AFileRenamedOnTheServiceGivesOneLocalRename) {
  Seed("/a.txt");
  RemoteItem(L"/a.txt")->path = L"/moved.txt";
  ListRemote();

  auto changes = DetectRemote();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, kFileRename);

  // The executor renames the local file, then the change is committed.
  std::filesystem::rename(Disk("/a.txt"), Disk("/moved.txt"));
  Succeed<RemoteFileInfo>(changes[0]);
  EXPECT_TRUE(DetectRemote().empty());
  EXPECT_FALSE(local->UpdateItem(Observed(L"/moved.txt"), false)) << "the local list knows the new path";
  EXPECT_TRUE(DetectLocal().empty());
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/moved.txt"});
}

// A folder renamed on the service, and a folder made in it under its new name: the rename goes first, and
// what lies below the new name waits for it (made first, the new folder would make the renamed folder's new
// name, and the rename could never be done).
TEST_F(SyncListTest, WhatLiesBelowARenamedFolderWaitsForItsRename) {
  Seed("/Plans", true);
  Seed("/Plans/a.txt");
  for (RemoteFileInfo& record : remoteTree) record.path = L"/Drawings" + record.path.substr(6);
  RemoteFileInfo made;
  made.path = L"/Drawings/New";
  made.remoteId = L"new-folder";
  made.isDirectory = true;
  remoteTree.push_back(made);
  ListRemote();

  // The renames (the file's comes after the folder's anyway); no creation below the new name.
  auto first = DetectRemote();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, kFolderRename);
  EXPECT_EQ(first[0].clone->GetPath(), L"/Drawings");
  EXPECT_EQ(first[1].kind, kFileRename);
  EXPECT_TRUE(DetectRemote().empty()) << "nothing made below the new name while the rename runs";

  std::filesystem::rename(Disk("/Plans"), Disk("/Drawings"));
  Succeed<RemoteFileInfo>(first[0]);
  auto next = DetectRemote();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].kind, kFolderCreation);
  EXPECT_EQ(next[0].clone->GetPath(), L"/Drawings/New");
}

// A file renamed on the service and a folder made there at its old name (with a file in it): carried out
// here, the folder would meet the file still at the name, creations running before renames. The folder and
// what lies in it wait until the file's rename has freed the name. Unless the file goes into that folder
// (or into another such folder whose own file goes into the first): each needs the other's step first, so
// nothing waits, and nothing stalls.
struct FolderAtALeavingName {
  const char* name;
  std::vector<std::pair<std::wstring, std::wstring>> renamed;  // synchronized file -> its new name
  std::vector<int> firstKinds;                                 // what the first pass offers, sorted
};
class FolderAtALeavingNameTest : public SyncListTest, public ::testing::WithParamInterface<FolderAtALeavingName> {};

TEST_P(FolderAtALeavingNameTest, WaitsForTheRenameThatFreesItsName) {
  Seed("/docs", true);
  for (const auto& [from, to] : GetParam().renamed) {
    Seed(Common::ToUtf8(from));
    RemoteItem(from)->path = to;
  }
  int made = 0;
  for (const auto& [from, to] : GetParam().renamed) {
    RemoteFileInfo folder;
    folder.path = from;
    folder.remoteId = L"new-folder-" + std::to_wstring(++made);
    folder.isDirectory = true;
    remoteTree.push_back(folder);
    RemoteFileInfo inside = *RemoteItem(to);
    inside.path = from + L"/inside" + std::to_wstring(made) + L".txt";
    inside.remoteId = L"new-file-" + std::to_wstring(made);
    remoteTree.push_back(inside);
  }
  ListRemote();

  auto first = DetectRemote();
  std::vector<int> kinds;
  for (const auto& queued : first) kinds.push_back(queued.kind);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, GetParam().firstKinds);
  if (first.size() != 1) return;

  ASSERT_EQ(first[0].kind, kFileRename);
  EXPECT_TRUE(DetectRemote().empty()) << "nothing made at the name while the rename runs";
  std::filesystem::rename(Disk("/docs/report.txt"), Disk("/A-second.txt"));
  Succeed<RemoteFileInfo>(first[0]);
  auto next = DetectRemote();
  kinds.clear();
  for (const auto& queued : next) kinds.push_back(queued.kind);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<int>{kFolderCreation, kFileTransfer}));
}

INSTANTIATE_TEST_SUITE_P(Renames, FolderAtALeavingNameTest,
                         ::testing::Values(FolderAtALeavingName{"ElsewhereTheFolderWaits",
                                                                {{L"/docs/report.txt", L"/A-second.txt"}},
                                                                {kFileRename}},
                                           FolderAtALeavingName{"IntoTheFolderNothingWaits",
                                                                {{L"/docs/report.txt", L"/docs/report.txt/report.txt"}},
                                                                {kFolderCreation, kFileRename, kFileTransfer}},
                                           FolderAtALeavingName{"EachIntoTheOthersFolderNothingWaits",
                                                                {{L"/docs/a.txt", L"/docs/b.txt/a.txt"},
                                                                 {L"/docs/b.txt", L"/docs/a.txt/b.txt"}},
                                                                {kFolderCreation, kFolderCreation, kFileRename,
                                                                 kFileRename, kFileTransfer, kFileTransfer}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another member moves a folder (/F to /M), the mirror moves it here, and the user turns it into a file
// between that move and its record, the user's observation coming before the record or after it. The
// record of the move is the folder's where the move put it, not the file's that stands there now: the
// folder's deletion goes to /M, where the service holds it, and the file is new and goes up. Taken for the
// moved folder, the file counted as synchronized with the service's folder and never went up, and the
// folder's deletion went to /F, where nothing stood: the sides never met again.
class FolderTurnedIntoFileAsItMovedTest : public SyncListTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderTurnedIntoFileAsItMovedTest, TheFolderGoesFromWhereItMovedAndTheFileGoesUp) {
  const bool observedBeforeTheRecord = GetParam();
  Seed("/F", true);
  Seed("/F/in.txt");
  for (RemoteFileInfo& record : remoteTree) record.path = L"/M" + record.path.substr(2);
  ListRemote();
  auto move = DetectRemote();
  ASSERT_EQ(move.size(), 2u);
  ASSERT_EQ(move[0].kind, kFolderRename);

  std::filesystem::rename(Disk("/F"), Disk("/M"));
  std::filesystem::remove_all(Disk("/M"));
  WriteBytes("local/M", "a file now");
  // A look at the whole folder that began after everything before it.
  const auto observeTheUser = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    local->Update({Observed(L"/M")}, Common::DateTime::UniversalNow());
  };
  if (observedBeforeTheRecord) observeTheUser();
  Succeed<RemoteFileInfo>(move[0]);
  if (!observedBeforeTheRecord) observeTheUser();

  std::map<std::pair<int, std::wstring>, std::wstring> changes;  // by kind and old path: the new path
  for (const auto& change : DetectLocal()) {
    changes[{change.kind, change.clone->GetOldPath()}] = change.clone->GetPath();
    if (change.kind == kFolderDeletion) {
      EXPECT_EQ(change.clone->GetOldEntryId(), RemoteItem(L"/M")->remoteId) << "the service's folder goes";
    }
  }
  EXPECT_EQ(changes, (std::map<std::pair<int, std::wstring>, std::wstring>{
                         {{kFileDeletion, L"/M/in.txt"}, L""},
                         {{kFolderDeletion, L"/M"}, L""},
                         {{kFileTransfer, L""}, L"/M"},
                     }));
}

INSTANTIATE_TEST_SUITE_P(ObservedBeforeOrAfterTheRecord, FolderTurnedIntoFileAsItMovedTest, ::testing::Bool());

// Files renamed here in a ring (a to b, b to c, c to a through c.tmp) while one of the ring's renames, c's,
// waits: the item went quiet later than the others, or its rename failed and waits for its next try. b's
// rename onto c's synchronized name waits with it (sent alone it would meet c's item at the name on the
// service), a's onto b's in turn; the ring goes out in one pass once c's is due. A rename of another file
// goes meanwhile.
enum class RingMemberWaits { kNotQuietYet, kForItsNextTry };

class RingWaitsTest : public SyncListTest, public ::testing::WithParamInterface<RingMemberWaits> {};

TEST_P(RingWaitsTest, RenamesOntoTheNameItLeavesWaitWithIt) {
  const boost::posix_time::ptime base = Common::DateTimeToPtime(Common::DateTime::UniversalNow());
  long long ahead = 0;  // ms
  local = std::make_unique<LocalSyncList>(m_database, nullptr, 10000, m_localRoot, [&] {
    return Common::DateTimeFromPtime(base + boost::posix_time::milliseconds(ahead));
  });
  const auto quiet = std::chrono::milliseconds(GetParam() == RingMemberWaits::kNotQuietYet ? 200 : 0);
  local->SetQuietLimit(std::chrono::minutes(1), {});
  local->SetRetryPolicy(
      {std::chrono::milliseconds(1000), std::chrono::milliseconds(4000), std::chrono::milliseconds(2000)});
  for (const char* name : {"/a.txt", "/b.txt", "/c.txt", "/x.txt"}) Seed(name);
  const auto rename = [&](const std::string& from, const std::string& to) {
    std::filesystem::rename(Disk(from), Disk(to));
    local->UpdateItem(Observed(Common::FromUtf8(to)), false);
  };
  const auto detect = [&] {
    bool incomplete = false;
    local->DetectChanges(false, true, incomplete, localChanges, nullptr, quiet);
    return localChanges.Take();
  };
  const auto paths = [](const std::vector<ScriptedExecutor::Queued>& changes) {
    std::vector<std::wstring> offered;
    for (const auto& queued : changes) offered.push_back(queued.clone->GetPath());
    std::sort(offered.begin(), offered.end());
    return offered;
  };
  rename("/c.txt", "/c.tmp");
  rename("/b.txt", "/c.txt");
  rename("/a.txt", "/b.txt");
  rename("/x.txt", "/y.txt");
  ahead += 100;
  rename("/c.tmp", "/a.txt");

  if (GetParam() == RingMemberWaits::kNotQuietYet) {
    ahead += 100;  // all quiet but c, observed last
  } else {
    // Tried once, all at once: the ring's renames fail, c's last; x's is done.
    auto first = detect();
    ASSERT_EQ(first.size(), 4u);
    std::sort(first.begin(), first.end(),
              [](const auto& a, const auto& b) { return a.clone->GetOldPath() < b.clone->GetOldPath(); });
    for (auto& queued : first) {
      if (queued.clone->GetOldPath() == L"/x.txt") {
        Succeed<LocalFileInfo>(queued);
        continue;
      }
      if (queued.clone->GetOldPath() == L"/c.txt") ahead += 1;
      local->TakeBack(static_cast<ListLinkEntry<LocalFileInfo>&>(*queued.clone), queued.clone->GetChangeTime());
      queued.original->SetQueued(false);
    }
    ahead += 999;  // a's and b's next tries are due, c's not yet
  }
  const auto due = detect();
  const std::vector<std::wstring> alone =
      GetParam() == RingMemberWaits::kNotQuietYet ? std::vector<std::wstring>{L"/y.txt"} : std::vector<std::wstring>{};
  EXPECT_EQ(paths(due), alone) << "offered while c's rename waits";

  ahead += 100;
  const auto ring = detect();
  EXPECT_EQ(paths(ring), (std::vector<std::wstring>{L"/a.txt", L"/b.txt", L"/c.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Renames, RingWaitsTest,
                         ::testing::Values(RingMemberWaits::kNotQuietYet, RingMemberWaits::kForItsNextTry),
                         [](const auto& info) {
                           return std::string(info.param == RingMemberWaits::kNotQuietYet ? "NotQuietYet"
                                                                                          : "ForItsNextTry");
                         });

TEST_F(SyncListTest, ARenamedFolderWithFiftyChildrenGivesOneRenameAndNoTransfer) {
  Seed("/A", true);
  for (int i = 0; i < 50; ++i) Seed("/A/f" + std::to_string(i) + ".txt");
  std::filesystem::rename(Disk("/A"), Disk("/B"));
  // The watcher reports the folder alone.
  EXPECT_TRUE(local->UpdateItem(Observed(L"/B"), false));

  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, kFolderRename);
  EXPECT_EQ(changes[0].clone->GetOldPath(), L"/A");
  Succeed<LocalFileInfo>(changes[0]);

  // A full rescan afterwards finds every child where the lists expect it.
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(local->UpdateItem(Observed(L"/B/f" + std::to_wstring(i) + L".txt"), false)) << i;
  }
  EXPECT_TRUE(DetectLocal().empty());
  EXPECT_TRUE(DetectRemote().empty());
  for (const auto& paths : {RowPaths<LocalFileInfo>(), RowPaths<RemoteFileInfo>()}) {
    ASSERT_EQ(paths.size(), 51u);
    EXPECT_TRUE(std::all_of(paths.begin(), paths.end(), [](const std::wstring& p) { return p.rfind(L"/B", 0) == 0; }));
  }
}

// A folder's rename goes through every entry of both lists: the items outside it stay as they were, each
// still carrying one record for both states, and an item that was synchronized is still found by its path
// when the service deletes it afterwards.
TEST_F(SyncListTest, AFolderRenameLeavesTheItemsOutsideItAsTheyWere) {
  Seed("/A", true);
  Seed("/A/in.txt");
  Seed("/AB.txt");
  Seed("/Other", true);
  Seed("/Other/out.txt");
  std::filesystem::rename(Disk("/A"), Disk("/B"));
  EXPECT_TRUE(local->UpdateItem(Observed(L"/B"), false));
  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  Succeed<LocalFileInfo>(changes[0]);

  for (const std::wstring path : {L"/AB.txt", L"/Other", L"/Other/out.txt"}) {
    const auto localEntry = local->LookUpByPath(path);
    const auto remoteEntry = remote->LookUpByPath(path);
    ASSERT_TRUE(localEntry && remoteEntry) << Common::ToUtf8(path);
    EXPECT_TRUE(localEntry->PreviousFollowsCurrent()) << Common::ToUtf8(path);
    EXPECT_TRUE(remoteEntry->PreviousFollowsCurrent()) << Common::ToUtf8(path);
  }
  EXPECT_FALSE(local->LookUpByPath(L"/B/in.txt")->PreviousFollowsCurrent()) << "the moved child was rewritten";

  // The service holds the renamed folder; then the file outside it is deleted there.
  RemoteItem(L"/A")->path = L"/B";
  RemoteItem(L"/A/in.txt")->path = L"/B/in.txt";
  remoteTree.erase(std::remove_if(remoteTree.begin(), remoteTree.end(),
                                  [](const RemoteFileInfo& record) { return record.path == L"/Other/out.txt"; }),
                   remoteTree.end());
  ListRemote();
  auto deletions = DetectRemote();
  ASSERT_EQ(deletions.size(), 1u);
  EXPECT_EQ(deletions[0].clone->GetOldPath(), L"/Other/out.txt");
  std::filesystem::remove(Disk("/Other/out.txt"));
  Succeed<RemoteFileInfo>(deletions[0]);
  EXPECT_EQ(local->LookUpByPath(L"/Other/out.txt"), nullptr);
  const std::vector<std::wstring> rows = RowPaths<LocalFileInfo>();
  EXPECT_EQ(std::count(rows.begin(), rows.end(), L"/Other/out.txt"), 0);
}

TEST_F(SyncListTest, ARenamedAndModifiedFileIsOneTransfer) {
  Seed("/a.txt");
  std::filesystem::rename(Disk("/a.txt"), Disk("/b.txt"));
  WriteBytes("local/b.txt", "longer content");
  local->UpdateItem(Observed(L"/b.txt"), false);

  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].flags, kChangeRenamed | kChangeModified);
  EXPECT_EQ(changes[0].kind, kFileTransfer);
  EXPECT_EQ(changes[0].clone->GetSize(), 14);
}

TEST_F(SyncListTest, ContentBackToTheStoredStateIsNoChange) {
  Seed("/a.txt");
  const LocalFileInfo stored = Observed(L"/a.txt");
  WriteBytes("local/a.txt", "changed!");
  EXPECT_TRUE(local->UpdateItem(Observed(L"/a.txt"), false));
  local->UpdateItem(stored, false);  // put back as it was
  EXPECT_TRUE(DetectLocal().empty());
}

TEST_F(SyncListTest, ANewFileIsCommittedToDbDatOnBothSides) {
  WriteBytes("local/new.txt", "fresh");
  local->UpdateItem(Observed(L"/new.txt"), false);
  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].flags, kChangeCreated);
  EXPECT_EQ(changes[0].kind, kFileTransfer);

  // The upload gives the item its service id.
  changes[0].clone->SetEntryId(L"fresh-id");
  Succeed<LocalFileInfo>(changes[0]);

  const auto localRows = Rows<LocalFileInfo>();
  ASSERT_EQ(localRows.size(), 1u);
  EXPECT_EQ(localRows[0].path, L"/new.txt");
  EXPECT_EQ(localRows[0].remoteId, L"fresh-id");
  EXPECT_EQ(localRows[0].localId, Observed(L"/new.txt").localId);
  EXPECT_EQ(localRows[0].size, 5);
  const auto remoteRows = Rows<RemoteFileInfo>();
  ASSERT_EQ(remoteRows.size(), 1u);
  EXPECT_EQ(remoteRows[0].path, L"/new.txt");
  EXPECT_EQ(remoteRows[0].remoteId, L"fresh-id");
  EXPECT_EQ(remoteRows[0].mtime, localRows[0].mtime);
  EXPECT_TRUE(DetectLocal().empty());
}

// A failed change is taken back and offered again, in any pass, once a pause has passed that doubles with
// each failure in a row up to a limit (on the list's clock, which the test moves); a failure for want of the
// service has a shorter limit, and is offered at once when the service answers again. Until then the list
// has work left.
TEST_F(SyncListTest, AFailedChangeIsOfferedAgainAfterAPauseThatGrowsWithEachFailure) {
  const boost::posix_time::ptime base = Common::DateTimeToPtime(Common::DateTime::UniversalNow());
  long long ahead = 0;  // ms
  local = std::make_unique<LocalSyncList>(m_database, nullptr, 10000, m_localRoot, [&] {
    return Common::DateTimeFromPtime(base + boost::posix_time::milliseconds(ahead));
  });
  local->SetRetryPolicy(
      {std::chrono::milliseconds(1000), std::chrono::milliseconds(4000), std::chrono::milliseconds(2000)});
  Seed("/a.txt");
  WriteBytes("local/a.txt", "edited");
  local->UpdateItem(Observed(L"/a.txt"), false);
  auto changes = DetectLocal(false);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(DetectLocal(false).empty()) << "a queued change is not offered twice";
  const auto fail = [&](ScriptedExecutor::Queued& queued, bool unreachable) {
    local->TakeBack(static_cast<ListLinkEntry<LocalFileInfo>&>(*queued.clone), queued.clone->GetChangeTime(),
                    unreachable);
    queued.original->SetQueued(false);
  };

  fail(changes[0], false);
  EXPECT_EQ(changes[0].original->GetChangeFlags(), 0);
  EXPECT_TRUE(local->HasFailedChanges()) << "a failed change waits for its next try";
  EXPECT_FALSE(local->HasChanges());
  EXPECT_TRUE(DetectLocal(true).empty()) << "not even a full pass offers it before its pause ends";
  for (const long long pause : {1000, 2000, 4000, 4000}) {
    ahead += pause - 1;
    EXPECT_TRUE(DetectLocal(false).empty()) << pause;
    ahead += 1;
    auto again = DetectLocal(false);
    ASSERT_EQ(again.size(), 1u) << "offered again after " << pause << " ms";
    fail(again[0], false);
  }

  // For want of the service: the shorter limit, and at once when it answers.
  ahead += 4000;
  auto unreachable = DetectLocal(false);
  ASSERT_EQ(unreachable.size(), 1u);
  fail(unreachable[0], true);
  ahead += 1999;
  EXPECT_TRUE(DetectLocal(false).empty());
  local->RetryUnreachableNow();
  auto answered = DetectLocal(false);
  ASSERT_EQ(answered.size(), 1u);

  Succeed<LocalFileInfo>(answered[0]);
  EXPECT_TRUE(DetectLocal(true).empty());
  EXPECT_FALSE(local->HasChanges());
  EXPECT_FALSE(local->HasFailedChanges());
}

// A full pass over a list whose entries have all been compared looks at the changed ones alone; what it
// must still find, it finds: a failed change taken back while others of the list succeed, again and again,
// and one of a folder whose time alone had changed before (no change, not compared again until then).
TEST_F(SyncListTest, AFullPassFindsEveryTakenBackChangeWhileTheRestOfTheListSettles) {
  // A failed change is due again at once.
  local->SetRetryPolicy({std::chrono::milliseconds(0), std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  for (int i = 0; i < 6; ++i) Seed("/f" + std::to_string(i) + ".txt");
  Seed("/dir", true);
  const std::filesystem::file_time_type later = std::filesystem::last_write_time(Disk("/dir")) + std::chrono::hours(1);
  std::filesystem::last_write_time(Disk("/dir"), later);
  local->UpdateItem(Observed(L"/dir"), false);
  EXPECT_TRUE(DetectLocal(true).empty()) << "a folder's time is no change";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::wstring failing = L"/f" + std::to_wstring(round) + L".txt";
    const std::wstring succeeding = L"/f" + std::to_wstring(round + 3) + L".txt";
    for (const std::wstring& path : {failing, succeeding}) {
      WriteBytes("local" + Common::ToUtf8(path), "edited in round " + std::to_string(round));
      local->UpdateItem(Observed(path), false);
    }
    auto changes = DetectLocal(false);
    ASSERT_EQ(changes.size(), 2u);
    for (auto& change : changes) {
      if (change.clone->GetPath() == succeeding) {
        Succeed<LocalFileInfo>(change);
        continue;
      }
      local->TakeBack(static_cast<ListLinkEntry<LocalFileInfo>&>(*change.clone), change.clone->GetChangeTime());
      change.original->SetQueued(false);
    }
    auto again = DetectLocal(true);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].clone->GetPath(), failing);
    Succeed<LocalFileInfo>(again[0]);
    EXPECT_TRUE(DetectLocal(true).empty());
  }

  std::filesystem::rename(Disk("/dir"), Disk("/moved"));
  local->UpdateItem(Observed(L"/moved"), false);
  auto renamed = DetectLocal(false);
  ASSERT_EQ(renamed.size(), 1u);
  local->TakeBack(static_cast<ListLinkEntry<LocalFileInfo>&>(*renamed[0].clone), renamed[0].clone->GetChangeTime());
  renamed[0].original->SetQueued(false);
  auto offered = DetectLocal(true);
  ASSERT_EQ(offered.size(), 1u);
  EXPECT_EQ(offered[0].clone->GetPath(), L"/moved");
  EXPECT_EQ(offered[0].flags, kChangeRenamed);
}

TEST_F(SyncListTest, APassOverChangesAloneOffersEveryChangeInListOrderAndNoMore) {
  std::vector<std::wstring> edited;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "/f" + std::to_string(i) + ".txt";
    Seed(name);
    if (i % 3 == 1) edited.push_back(Common::FromUtf8(name));
  }
  EXPECT_TRUE(DetectLocal(true).empty());
  for (const std::wstring& path : edited) {
    WriteBytes("local" + Common::ToUtf8(path), "edited");
    local->UpdateItem(Observed(path), false);
  }
  // The list's order is the order of the file ids.
  std::sort(edited.begin(), edited.end(),
            [&](const std::wstring& a, const std::wstring& b) { return IdLess(Observed(a), Observed(b)); });

  auto changes = DetectLocal(false);
  std::vector<std::wstring> offered;
  for (const auto& change : changes) offered.push_back(change.clone->GetPath());
  EXPECT_EQ(offered, edited);

  for (auto& change : changes) Succeed<LocalFileInfo>(change);
  EXPECT_TRUE(DetectLocal(false).empty()) << "committed changes leave the pass";
  EXPECT_TRUE(DetectLocal(true).empty());

  // A deletion seen after the commits is found by the same pass.
  std::filesystem::remove(Disk(Common::ToUtf8(edited[0])));
  local->MarkDeleted(edited[0]);
  changes = DetectLocal(false);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].clone->GetOldPath(), edited[0]);
  EXPECT_EQ(changes[0].flags, kChangeDeleted);
}

TEST_F(SyncListTest, ATakeBackLeavesAChangeMadeMeanwhile) {
  Seed("/a.txt");
  WriteBytes("local/a.txt", "edited");
  local->UpdateItem(Observed(L"/a.txt"), false);
  auto changes = DetectLocal(false);
  ASSERT_EQ(changes.size(), 1u);

  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a change time of its own
  std::filesystem::rename(Disk("/a.txt"), Disk("/b.txt"));
  local->UpdateItem(Observed(L"/b.txt"), false);  // changes the state, and its time
  local->TakeBack(static_cast<ListLinkEntry<LocalFileInfo>&>(*changes[0].clone), changes[0].clone->GetChangeTime());
  EXPECT_EQ(changes[0].original->GetChangeFlags(), kChangeRenamed);
}

// A folder's rename fails (another member's item holds the name, and the folder goes aside for it) while the
// move aside is observed: the state shown does not change (a rename still), but the executor clears it as it
// hands the failure back. The rename is offered again from where the folder stands now; cleared for good, the
// folder was renamed on neither side, and what lies in it waited for that rename forever.
TEST_F(SyncListTest, AFailedChangeWhoseItemMovedOnMeanwhileIsOfferedFromWhereItStands) {
  Seed("/F", true);
  std::filesystem::rename(Disk("/F"), Disk("/G"));
  local->UpdateItem(Observed(L"/G"), false);
  auto changes = DetectLocal(false);
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_EQ(changes[0].flags, kChangeRenamed);

  std::filesystem::rename(Disk("/G"), Disk("/G (Sync Conflict)"));
  local->UpdateItem(Observed(L"/G (Sync Conflict)"), false);
  // The executor lets go of the failed change (its state cleared), and the failure takes it back.
  changes[0].original->SetChangeFlags(0);
  changes[0].original->SetQueued(false);
  local->TakeBack(static_cast<ListLinkEntry<LocalFileInfo>&>(*changes[0].clone), changes[0].clone->GetChangeTime());

  auto offered = DetectLocal(false);
  ASSERT_EQ(offered.size(), 1u) << "the rename is not offered again";
  EXPECT_EQ(offered[0].flags, kChangeRenamed);
  EXPECT_EQ(offered[0].clone->GetOldPath(), L"/F");
  EXPECT_EQ(offered[0].clone->GetPath(), L"/G (Sync Conflict)");
}

TEST_F(SyncListTest, ACommitKeepsANewerCurrentRecord) {
  Seed("/a.txt");
  WriteBytes("local/a.txt", "edited");
  local->UpdateItem(Observed(L"/a.txt"), false);
  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);

  WriteBytes("local/a.txt", "edited again, longer");  // while the upload runs
  local->UpdateItem(Observed(L"/a.txt"), false);
  Succeed<LocalFileInfo>(changes[0]);

  EXPECT_EQ(Rows<LocalFileInfo>()[0].size, 6) << "the uploaded state is the stored one";
  auto again = DetectLocal();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].flags, kChangeModified);
  EXPECT_EQ(again[0].clone->GetSize(), 20);
}

// A file goes up while the other member moves its folder, and the mirror carries the move out here before
// the upload ends: a new file (it went up to the folder's old name, made again there), or one synchronized
// before and edited here (the move took both its records to the folder's new place). The upload's commit
// names the place it read, and the place the move gave the file here stays its current one: a rename of the
// file follows. Taken back to the place the upload read, the file would rest here in the moved folder while
// the lists held it where nothing is, and nothing would move it again.
class UploadEndingAfterItsFolderMovedTest : public SyncListTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadEndingAfterItsFolderMovedTest, LeavesTheFileWhereTheMoveTookIt) {
  const bool synchronizedBefore = GetParam();
  Seed("/A", true);
  if (synchronizedBefore) Seed("/A/f.txt");
  WriteBytes("local/A/f.txt", "written here");
  local->UpdateItem(Observed(L"/A/f.txt"), false);
  auto upload = DetectLocal();
  ASSERT_EQ(upload.size(), 1u);
  ASSERT_EQ(upload[0].kind, kFileTransfer);

  RemoteItem(L"/A")->path = L"/B";
  if (synchronizedBefore) RemoteItem(L"/A/f.txt")->path = L"/B/f.txt";
  ListRemote();
  auto moves = DetectRemote();
  const auto move =
      std::find_if(moves.begin(), moves.end(), [](const auto& queued) { return queued.kind == kFolderRename; });
  ASSERT_NE(move, moves.end());
  std::filesystem::rename(Disk("/A"), Disk("/B"));
  Succeed<RemoteFileInfo>(*move);
  Succeed<LocalFileInfo>(upload[0]);

  ASSERT_NE(local->LookUpByPath(L"/B/f.txt"), nullptr) << "the file is not known where it stands";
  auto follows = DetectLocal();
  ASSERT_EQ(follows.size(), 1u);
  EXPECT_EQ(follows[0].kind, kFileRename);
  EXPECT_EQ(follows[0].clone->GetOldPath(), L"/A/f.txt");
  EXPECT_EQ(follows[0].clone->GetPath(), L"/B/f.txt");
}

INSTANTIATE_TEST_SUITE_P(NewOrSynchronizedBefore, UploadEndingAfterItsFolderMovedTest, ::testing::Bool());

// Edited on both sides; the local edit goes up over the service's. The listing that showed the service's
// edit is out of date once the upload replaced that file: no change of the service is left to bring down.
TEST_F(SyncListTest, AnUploadTakesThePlaceOfTheServicesEditListedBeforeIt) {
  Seed("/a.txt");
  RemoteItem(L"/a.txt")->size = 30;
  ListRemote();
  WriteBytes("local/a.txt", "edited");
  local->UpdateItem(Observed(L"/a.txt"), false);
  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);

  Succeed<LocalFileInfo>(changes[0]);
  EXPECT_TRUE(DetectRemote().empty()) << "the upload would come back down";
  EXPECT_TRUE(DetectLocal().empty());
}

TEST_F(SyncListTest, AFileDeletedOnTheServiceIsDeletedLocallyAndLeavesBothTables) {
  Seed("/keep.txt");
  Seed("/gone.txt");
  remoteTree.erase(remoteTree.begin() + 1);
  ListRemote();
  auto changes = DetectRemote();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].kind, kFileDeletion);
  EXPECT_EQ(changes[0].clone->GetOldPath(), L"/gone.txt");

  std::filesystem::remove(Disk("/gone.txt"));
  Succeed<RemoteFileInfo>(changes[0]);
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/keep.txt"});
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), std::vector<std::wstring>{L"/keep.txt"});
  EXPECT_EQ(local->LookUpByPath(L"/gone.txt"), nullptr);
  EXPECT_TRUE(DetectRemote().empty());
}

// The service deleted a file that was edited here since: the local file was kept, so its entry keeps the
// edit as a new file to upload, and the service's deletion leaves both tables.
TEST_F(SyncListTest, AServiceDeletionLeavesAnEditMadeHereAsANewFile) {
  Seed("/edited.txt");
  WriteBytes("local/edited.txt", "edited here");
  local->UpdateItem(Observed(L"/edited.txt"), false);
  remoteTree.clear();
  ListRemote();
  auto changes = DetectRemote();
  ASSERT_EQ(changes.size(), 1u);
  ASSERT_EQ(changes[0].kind, kFileDeletion);

  Succeed<RemoteFileInfo>(changes[0]);
  EXPECT_TRUE(Rows<LocalFileInfo>().empty());
  EXPECT_TRUE(Rows<RemoteFileInfo>().empty());
  auto uploads = DetectLocal(false);
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].flags, kChangeCreated);
  EXPECT_EQ(uploads[0].clone->GetPath(), L"/edited.txt");
  EXPECT_EQ(uploads[0].clone->GetSize(), 11);
}

TEST_F(SyncListTest, AListingOlderThanAChangeDoesNotDeleteTheItem) {
  Seed("/changed.txt");
  Seed("/unchanged.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Common::DateTime scanBegan = Common::DateTime::UniversalNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  RemoteItem(L"/changed.txt")->size = 99;
  ListRemote();  // the item changed after scanBegan

  remoteTree.clear();  // a listing begun at scanBegan that lacks both
  ListRemote(scanBegan);
  auto changes = DetectRemote();
  ASSERT_EQ(changes.size(), 2u);
  std::map<std::wstring, int> flags;
  for (const auto& change : changes) flags[change.clone->GetOldPath()] = change.flags;
  EXPECT_EQ(flags[L"/changed.txt"], kChangeModified);
  EXPECT_EQ(flags[L"/unchanged.txt"], kChangeDeleted);
}

// A look at part of the service (the folder /A's own entries): what it covered and lacks is gone, what it
// found is updated, and the items it did not look at stay as they were.
TEST_F(SyncListTest, APartialListingDeletesOnlyWhatItCovered) {
  Seed("/A", true);
  Seed("/A/kept.txt");
  Seed("/A/gone.txt");
  Seed("/B", true);
  Seed("/B/elsewhere.txt");
  std::vector<RemoteFileInfo> part{*RemoteItem(L"/A/kept.txt")};
  part[0].size = 77;
  remote->UpdatePart(part, Common::DateTime::UniversalNow(),
                     [](const std::wstring& path) { return path.starts_with(L"/A/"); });

  std::map<std::wstring, int> flags;
  for (const auto& change : DetectRemote()) flags[change.clone->GetOldPath()] = change.flags;
  EXPECT_EQ(flags, (std::map<std::wstring, int>{{L"/A/gone.txt", kChangeDeleted}, {L"/A/kept.txt", kChangeModified}}));
}

TEST_F(SyncListTest, ADeletedFolderMarksEverythingBelowItDeleted) {
  Seed("/A", true);
  Seed("/A/x.txt");
  Seed("/A/sub", true);
  Seed("/A/sub/y.txt");
  Seed("/Ab.txt");  // shares the prefix, is not below
  std::filesystem::remove_all(Disk("/A"));
  local->MarkDeleted(L"/A");

  auto changes = DetectLocal();
  std::map<std::wstring, int> kinds;
  for (const auto& change : changes) kinds[change.clone->GetOldPath()] = change.kind;
  const std::map<std::wstring, int> expected{{L"/A", kFolderDeletion},
                                             {L"/A/sub", kFolderDeletion},
                                             {L"/A/x.txt", kFileDeletion},
                                             {L"/A/sub/y.txt", kFileDeletion}};
  EXPECT_EQ(kinds, expected);
  // File deletions are handed over before folder deletions.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].kind, kFileDeletion);
  EXPECT_EQ(changes[3].kind, kFolderDeletion);
}

// The service deleted a folder whose local folder stays for a file it holds, and the listing that showed the
// deletion began before that file was last synchronized, so the file's own deletion is not in it. Once the
// folder's deletion is recorded, nothing below it counts as on the service: that file leaves the service's
// records and is a new item here, which goes up with the folder made again. A file the service moved out of
// the folder keeps its records, and its rename follows.
TEST_F(SyncListTest, AServiceFolderDeletionLeavesWhatTheKeptLocalFolderHoldsToGoUpAgain) {
  Seed("/A", true);
  Seed("/A/moved.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Common::DateTime scanBegan = Common::DateTime::UniversalNow();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Seed("/A/kept.txt");  // synchronized after the look began

  RemoteFileInfo moved = *RemoteItem(L"/A/moved.txt");
  moved.path = L"/moved.txt";
  remoteTree = {moved};
  ListRemote(scanBegan);
  std::map<std::wstring, int> found;
  ScriptedExecutor::Queued* folderDeletion = nullptr;
  auto changes = DetectRemote();
  for (auto& change : changes) {
    found[change.clone->GetOldPath()] = change.flags;
    if (change.kind == kFolderDeletion) folderDeletion = &change;
  }
  ASSERT_EQ(found, (std::map<std::wstring, int>{{L"/A", kChangeDeleted}, {L"/A/moved.txt", kChangeRenamed}}));

  // The local deletion kept the folder: a file is in it.
  Succeed<RemoteFileInfo>(*folderDeletion);
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/A/moved.txt"});
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), std::vector<std::wstring>{L"/A/moved.txt"});
  EXPECT_FALSE(remote->LookUpByPath(L"/A/kept.txt")) << "the service's file is still in memory";
  std::map<std::wstring, int> uploads;
  for (const auto& change : DetectLocal()) uploads[change.clone->GetPath()] = change.flags;
  EXPECT_EQ(uploads, (std::map<std::wstring, int>{{L"/A", kChangeCreated}, {L"/A/kept.txt", kChangeCreated}}));
}

// The other order: our uploads into a folder land on the service, the member then deletes the folder with
// them, and the listing that shows the deletion is recorded here before the uploads' success is. The local
// folder stays for the files. The success must not link them to the service's items, which went with the
// folder: each stays a new item here (an edit of a synchronized file too) and goes up again with the folder
// made again. Recorded as synchronized, they rested here unsent while the service held none of them.
TEST_F(SyncListTest, UploadsSucceedingAfterTheirServiceFolderDeletionWasRecordedLeaveTheFilesToGoUpAgain) {
  Seed("/y", true);
  Seed("/y/a.txt");
  const std::wstring editedId = RemoteItem(L"/y/a.txt")->remoteId;
  WriteBytes("local/y/a.txt", "edited here");
  WriteBytes("local/y/new.txt", "new here");
  local->UpdateItem(Observed(L"/y/a.txt"), false);
  local->UpdateItem(Observed(L"/y/new.txt"), false);
  auto uploads = DetectLocal();
  ASSERT_EQ(uploads.size(), 2u);

  // The uploads are under way; the member's deletion of the folder is listed and carried out here first.
  remoteTree.clear();
  ListRemote();
  ScriptedExecutor::Queued* folderDeletion = nullptr;
  auto changes = DetectRemote();
  for (auto& change : changes) {
    if (change.kind == kFolderDeletion) folderDeletion = &change;
  }
  ASSERT_NE(folderDeletion, nullptr);
  ASSERT_EQ(folderDeletion->clone->GetOldPath(), L"/y");
  Succeed<RemoteFileInfo>(*folderDeletion);  // the local folder stays: it holds the files

  // Now the uploads' success comes in, as the processor records it: the entries are released first.
  for (auto& upload : uploads) {
    upload.clone->SetEntryId(upload.clone->GetPath() == L"/y/a.txt" ? editedId : L"r-new");
    upload.original->SetChangeFlags(0);
    upload.original->SetQueued(false);
    Succeed<LocalFileInfo>(upload);
  }
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{});
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), std::vector<std::wstring>{});
  EXPECT_FALSE(remote->LookUpByPath(L"/y/new.txt")) << "a service item gone with the folder is recorded";
  EXPECT_FALSE(remote->LookUpByPath(L"/y/a.txt")) << "a service item gone with the folder is recorded";
  std::map<std::wstring, int> again;
  for (const auto& change : DetectLocal()) again[change.clone->GetPath()] = change.flags;
  EXPECT_EQ(again, (std::map<std::wstring, int>{
                       {L"/y", kChangeCreated}, {L"/y/a.txt", kChangeCreated}, {L"/y/new.txt", kChangeCreated}}));
}

// An upload under way below the folder that fails (the service's folder went before the file landed) made
// nothing there: once it succeeds on a later try, into the folder made again, the file is synchronized.
TEST_F(SyncListTest, AnUploadBelowAServiceFolderDeletionThatFailedIsRecordedWhenALaterTrySucceeds) {
  Seed("/y", true);
  WriteBytes("local/y/new.txt", "new here");
  local->UpdateItem(Observed(L"/y/new.txt"), false);
  auto uploads = DetectLocal();
  ASSERT_EQ(uploads.size(), 1u);
  remoteTree.clear();
  ListRemote();
  auto changes = DetectRemote();
  ASSERT_EQ(changes.size(), 1u);
  Succeed<RemoteFileInfo>(changes[0]);  // the local folder stays: it holds the file

  auto& upload = uploads[0];
  const auto& tried = static_cast<const ListLinkEntry<LocalFileInfo>&>(*upload.clone);
  upload.original->SetChangeFlags(0);
  upload.original->SetQueued(false);
  local->TakeBack(tried, tried.GetChangeTime());
  upload.clone->SetEntryId(L"r-new");
  Succeed<LocalFileInfo>(upload);
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/y/new.txt"});
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), std::vector<std::wstring>{L"/y/new.txt"});
}

TEST_F(SyncListTest, TheHelperFolderNeverChangesTheLocalList) {
  local->AddExcludedPrefix(L"/.hvxe helper directory");
  std::filesystem::create_directory(Disk("/.hvxe helper directory"));
  WriteBytes("local/.hvxe helper directory/lock.4d", "x");
  EXPECT_TRUE(local->UpdateItem(Observed(L"/.hvxe helper directory/lock.4d"), false));
  local->MarkDeleted(L"/.hvxe helper directory");
  EXPECT_EQ(local->LookUpByPath(L"/.hvxe helper directory/lock.4d"), nullptr);
  EXPECT_TRUE(DetectLocal().empty());
}

TEST_F(SyncListTest, WaitingChildrenFollowTheirMovedFolder) {
  Seed("/A", true);
  Seed("/A/x.txt");
  Seed("/A/y.txt");
  WriteBytes("local/A/x.txt", "edited");  // waits, not queued yet
  local->UpdateItem(Observed(L"/A/x.txt"), false);

  std::filesystem::rename(Disk("/A"), Disk("/B"));
  EXPECT_TRUE(local->UpdateItem(Observed(L"/B"), false));
  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, kFolderRename);
  EXPECT_EQ(changes[1].kind, kFileTransfer);
  EXPECT_EQ(changes[1].flags, kChangeModified) << "no rename of its own";
  EXPECT_EQ(changes[1].clone->GetPath(), L"/B/x.txt");
  EXPECT_EQ(changes[1].clone->GetOldPath(), L"/B/x.txt");
  // The unchanged child follows when the folder's move is committed.
  Succeed<LocalFileInfo>(changes[0]);
  EXPECT_NE(local->LookUpByPath(L"/B/y.txt"), nullptr);
}

// A folder made here, never synchronized, is moved aside (its name clashed with a service file, which then
// comes down to its old path) while its files wait for the executor. The file taking the old path leaves the
// folder's entry be; once the folder's move is seen every child follows it, the one still queued and the one
// whose change found nothing at the old path alike, and each is offered again at its new path.
TEST_F(SyncListTest, ChildrenOfANewFolderFollowItsMoveQueuedOrNot) {
  std::filesystem::create_directory(Disk("/N"));
  WriteBytes("local/N/a.txt", "a");
  WriteBytes("local/N/b.txt", "b");
  for (const wchar_t* path : {L"/N", L"/N/a.txt", L"/N/b.txt"}) local->UpdateItem(Observed(path), false);
  auto first = DetectLocal();
  ASSERT_EQ(first.size(), 3u);
  // The folder's creation and b's upload finished with nothing done; a's upload is still queued.
  for (auto& queued : first) {
    if (queued.clone->GetPath() == L"/N/a.txt") continue;
    queued.original->SetChangeFlags(0);
    queued.original->SetQueued(false);
  }

  std::filesystem::rename(Disk("/N"), Disk("/N (Sync Conflict)"));
  WriteBytes("local/N", "the service's file");
  LocalFileInfo download = Observed(L"/N");
  download.remoteId = L"r-file";
  local->Commit(download);
  EXPECT_TRUE(local->UpdateItem(Observed(L"/N (Sync Conflict)"), false));

  for (const wchar_t* path : {L"/N (Sync Conflict)/a.txt", L"/N (Sync Conflict)/b.txt"}) {
    const auto child = local->LookUpByPath(path);
    ASSERT_NE(child, nullptr) << Common::ToUtf8(path);
    EXPECT_EQ(child->GetChangeFlags(), kChangeCreated) << Common::ToUtf8(path);
  }
  for (auto& queued : first) queued.original->SetQueued(false);
  std::map<std::wstring, int> offered;
  for (const auto& queued : DetectLocal(false)) offered[queued.clone->GetPath()] = queued.kind;
  EXPECT_EQ(offered, (std::map<std::wstring, int>{{L"/N (Sync Conflict)", kFolderCreation},
                                                  {L"/N (Sync Conflict)/a.txt", kFileTransfer},
                                                  {L"/N (Sync Conflict)/b.txt", kFileTransfer}}));
}

// A folder made here whose file's upload made the folder on the service (the folder's own record still new)
// is moved aside as the service's file takes its name. Nothing moved on the service: the file stays
// synchronized where the service holds it and is offered as a move to the folder's new place; taken along as
// synchronized there, it would never go up, and a deletion of its old path on the service would find nothing.
TEST_F(SyncListTest, ASynchronizedFileOfANewFolderStaysWhereTheServiceHoldsItWhenTheFolderMoves) {
  std::filesystem::create_directory(Disk("/N"));
  local->UpdateItem(Observed(L"/N"), false);
  Seed("/N/a.txt");

  std::filesystem::rename(Disk("/N"), Disk("/N (Sync Conflict)"));
  WriteBytes("local/N", "the service's file");
  LocalFileInfo download = Observed(L"/N");
  download.remoteId = L"r-file";
  local->Commit(download);
  EXPECT_TRUE(local->UpdateItem(Observed(L"/N (Sync Conflict)"), false));

  const auto child = local->LookUpByPath(L"/N (Sync Conflict)/a.txt");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->GetOldPath(), L"/N/a.txt");
  EXPECT_EQ(child->GetChangeFlags(), kChangeRenamed);
  std::map<std::wstring, std::pair<int, std::wstring>> offered;
  for (const auto& queued : DetectLocal()) {
    offered[queued.clone->GetPath()] = {queued.kind, queued.clone->GetOldPath()};
  }
  ASSERT_EQ(offered.count(L"/N (Sync Conflict)/a.txt"), 1u);
  EXPECT_EQ(offered[L"/N (Sync Conflict)/a.txt"],
            std::make_pair(static_cast<int>(kFileRename), std::wstring(L"/N/a.txt")));
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), std::vector<std::wstring>{L"/N/a.txt"});
}

// The ways a program saves a file by writing a new one: the new file takes the saved file's history, so it
// is one edit of that file (a transfer of its path, linked to the same service entry), never a new file
// beside it. Each step is what the local detector reports.
struct SaveStyle {
  const char* name;
  void (*save)(SyncListTest& test);
};

void PrintTo(const SaveStyle& style, std::ostream* out) { *out << style.name; }

class SavedByANewFileTest : public SyncListTest, public ::testing::WithParamInterface<SaveStyle> {
 public:
  void ReportNew(const std::wstring& relative) { local->UpdateItem(Observed(relative), true); }
  void ReportGone(const std::wstring& relative) { local->MarkDeleted(relative); }
  void Write(const std::string& relative, const std::string& contents) { WriteBytes("local" + relative, contents); }
  void Rename(const std::string& from, const std::string& to) { std::filesystem::rename(Disk(from), Disk(to)); }
  void Remove(const std::string& relative) { std::filesystem::remove(Disk(relative)); }
};

const SaveStyle kSaveStyles[] = {
    {"TemporaryRenamedOverSeenOnceAtTheName",
     [](SyncListTest& t) {
       auto& test = static_cast<SavedByANewFileTest&>(t);
       test.Write("/doc.txt.tmp", "saved, longer");
       test.Rename("/doc.txt.tmp", "/doc.txt");
       test.ReportNew(L"/doc.txt");
     }},
    {"TemporarySeenUnderItsOwnNameThenRenamedOver",
     [](SyncListTest& t) {
       auto& test = static_cast<SavedByANewFileTest&>(t);
       test.Write("/doc.txt.tmp", "saved, longer");
       test.ReportNew(L"/doc.txt.tmp");
       test.Rename("/doc.txt.tmp", "/doc.txt");
       test.ReportNew(L"/doc.txt");
     }},
    {"OldFileRenamedToABackupNewOneWrittenBackupDeleted",
     [](SyncListTest& t) {
       auto& test = static_cast<SavedByANewFileTest&>(t);
       test.Rename("/doc.txt", "/doc.txt~");
       test.ReportNew(L"/doc.txt~");
       test.Write("/doc.txt", "saved, longer");
       test.ReportNew(L"/doc.txt");
       test.Remove("/doc.txt~");
       test.ReportGone(L"/doc.txt~");
     }},
    {"DeletedAndWrittenAgain",
     [](SyncListTest& t) {
       auto& test = static_cast<SavedByANewFileTest&>(t);
       test.Remove("/doc.txt");
       test.ReportGone(L"/doc.txt");
       test.Write("/other.txt", "keeps the old inode busy");
       test.Write("/doc.txt", "saved, longer");
       test.ReportNew(L"/doc.txt");
     }},
};

TEST_P(SavedByANewFileTest, TheNewFileIsAnEditOfTheSavedOne) {
  Seed("/doc.txt", false, "first");
  const std::wstring entryId = RemoteItem(L"/doc.txt")->remoteId;
  GetParam().save(*this);
  const LocalFileInfo saved = Observed(L"/doc.txt");

  // The file that keeps the old inode busy is a new file of its own.
  const auto detect = [this] {
    auto found = DetectLocal();
    std::erase_if(found,
                  [](const ScriptedExecutor::Queued& queued) { return queued.clone->GetPath() == L"/other.txt"; });
    return found;
  };
  auto changes = detect();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].flags, kChangeModified);
  EXPECT_EQ(changes[0].clone->GetPath(), L"/doc.txt");
  EXPECT_EQ(changes[0].clone->GetOldPath(), L"/doc.txt");
  EXPECT_EQ(changes[0].clone->GetEntryId(), entryId);
  EXPECT_EQ(changes[0].clone->GetOldSize(), 5);
  const auto rows = Rows<LocalFileInfo>();
  ASSERT_EQ(rows.size(), 1u) << "the saved file's row is the new file's";
  EXPECT_EQ(rows[0].localId, saved.localId);
  EXPECT_EQ(rows[0].path, L"/doc.txt");
  EXPECT_EQ(rows[0].remoteId, entryId);

  Succeed<LocalFileInfo>(changes[0]);
  EXPECT_TRUE(detect().empty());
  EXPECT_TRUE(DetectRemote().empty());
}

INSTANTIATE_TEST_SUITE_P(SaveStyles, SavedByANewFileTest, ::testing::ValuesIn(kSaveStyles),
                         [](const auto& info) { return std::string(info.param.name); });

// A save while the file's own earlier edit is still being carried out: the new file waits for it, then
// goes as the next edit of the file.
TEST_F(SyncListTest, ASaveWhileTheFilesEditIsCarriedOutWaitsForItAndIsTheNextEdit) {
  Seed("/doc.txt", false, "first");
  WriteBytes("local/doc.txt", "second");
  local->UpdateItem(Observed(L"/doc.txt"), false);
  auto first = DetectLocal();
  ASSERT_EQ(first.size(), 1u);

  WriteBytes("local/doc.txt.tmp", "third, the longest");
  std::filesystem::rename(Disk("/doc.txt.tmp"), Disk("/doc.txt"));
  local->UpdateItem(Observed(L"/doc.txt"), false);
  EXPECT_TRUE(DetectLocal().empty()) << "the new file waits while the edit before it is carried out";

  Succeed<LocalFileInfo>(first[0]);
  auto next = DetectLocal();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].flags, kChangeModified);
  EXPECT_EQ(next[0].clone->GetPath(), L"/doc.txt");
  EXPECT_EQ(next[0].clone->GetEntryId(), RemoteItem(L"/doc.txt")->remoteId);
  EXPECT_EQ(next[0].clone->GetOldSize(), 6);
}

// A download moved the local edit aside under a conflict name and put the service's file at the name. The
// detector may see the new file there before the download's commit comes, or after it (the parameter):
// either way the file moved aside stays in the list, a new file that goes up, and the file at the name is
// the committed one.
class MovedAsideForADownloadTest : public SyncListTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MovedAsideForADownloadTest, TheFileMovedAsideGoesUpWhicheverComesFirstTheCommitOrTheNewFile) {
  const bool commitFirst = GetParam();
  Seed("/plan.txt");
  std::filesystem::rename(Disk("/plan.txt"), Disk("/plan.txt (Sync Conflict)"));
  local->UpdateItem(Observed(L"/plan.txt (Sync Conflict)"), false);
  WriteBytes("local/plan.txt", "theirs");
  LocalFileInfo downloaded = Observed(L"/plan.txt");
  downloaded.remoteId = RemoteItem(L"/plan.txt")->remoteId;
  if (commitFirst) local->Commit(downloaded);
  local->UpdateItem(Observed(L"/plan.txt"), false);
  if (!commitFirst) local->Commit(downloaded);

  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].flags, kChangeCreated);
  EXPECT_EQ(changes[0].clone->GetPath(), L"/plan.txt (Sync Conflict)");
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/plan.txt"});
}

INSTANTIATE_TEST_SUITE_P(NewFileSeenFirstOrCommitFirst, MovedAsideForADownloadTest, ::testing::Bool());

// A synchronized folder turned into a file here, and before the mirror carried that out, a download into the
// folder moved the file aside and made the folder again. The detector may see the folder before the file's
// move, or after it (the parameter). The folder standing again is the synchronized one: its deletion would
// take the service's folder that the new one is paired with (or be refused for good while another member's
// file is in it) and both sides would rest apart; and given up for a new folder, its link to the service's
// folder went with the new folder when that went too, and the service kept the folder for good. Only the
// file moved aside goes up.
class FolderMadeAgainTest : public SyncListTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderMadeAgainTest, AFolderMadeAgainWhereItsDeletionWaitsIsTheSynchronizedFolder) {
  const bool moveFirst = GetParam();
  Seed("/y", true);
  const std::wstring entryId = RemoteItem(L"/y")->remoteId;
  std::filesystem::remove(Disk("/y"));
  WriteBytes("local/y", "my y file");
  local->UpdateItem(Observed(L"/y"), false);

  std::filesystem::rename(Disk("/y"), Disk("/y (Sync Conflict)"));
  std::filesystem::create_directory(Disk("/y"));
  if (moveFirst) local->UpdateItem(Observed(L"/y (Sync Conflict)"), false);
  local->UpdateItem(Observed(L"/y"), false);
  if (!moveFirst) local->UpdateItem(Observed(L"/y (Sync Conflict)"), false);

  const auto changes = DetectLocal();
  std::string given;
  for (const auto& change : changes) {
    given += "\n  " + Common::ToUtf8(change.clone->GetOldPath()) + " -> " + Common::ToUtf8(change.clone->GetPath()) +
             " flags " + std::to_string(change.flags);
  }
  ASSERT_EQ(changes.size(), 1u) << given;
  EXPECT_EQ(changes[0].flags, kChangeCreated);
  EXPECT_EQ(changes[0].clone->GetPath(), L"/y (Sync Conflict)");
  const auto rows = Rows<LocalFileInfo>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].path, L"/y");
  EXPECT_EQ(rows[0].localId, Observed(L"/y").localId);
  EXPECT_EQ(rows[0].remoteId, entryId);
}

INSTANTIATE_TEST_SUITE_P(FolderSeenFirstOrMoveFirst, FolderMadeAgainTest, ::testing::Bool());

// A synchronized file renamed here, then, before its rename went up, replaced at its new name by another
// item: the detector sees a new item at the path the file was last seen at. The path is no longer the
// file's, so the file is gone here and its deletion goes up under the name the service still has for it;
// taken for an item that had only left the path, the file lost its records, no deletion went up, and the
// service kept it for good. The new item goes up as a new item. How the new item is seen is the parameter:
// alone, by the detector's look at its name (a file moved in from outside the folder over the renamed
// one), or by a full scan that finds the folder made there after the file was deleted.
struct ReplacedAfterItsRenameHere {
  const char* name;
  bool folder;  // the new item is a folder (seen by a full scan) or a file (seen alone)
};
void PrintTo(const ReplacedAfterItsRenameHere& row, std::ostream* out) { *out << row.name; }
class ReplacedAfterItsRenameHereTest : public SyncListTest,
                                       public ::testing::WithParamInterface<ReplacedAfterItsRenameHere> {};

TEST_P(ReplacedAfterItsRenameHereTest, TheFileIsDeletedOnTheServiceUnderItsOldName) {
  const bool folder = GetParam().folder;
  Seed("/a.txt", false, "synchronized");
  Seed("/base.txt", false, "base");
  std::filesystem::rename(Disk("/a.txt"), Disk("/b.txt"));
  ASSERT_TRUE(local->UpdateItem(Observed(L"/b.txt"), false));

  // Made outside the folder while the renamed file still stands: the new item cannot take its inode.
  const std::string outside = Bytes("outside");
  if (folder) {
    std::filesystem::create_directory(outside);
    std::filesystem::remove(Disk("/b.txt"));
    std::filesystem::rename(outside, Disk("/b.txt"));
    std::vector<LocalFileInfo> scan = {Observed(L"/b.txt"), Observed(L"/base.txt")};
    SortById(scan);  // as the scanner gives them
    local->Update(scan, Common::DateTime::UniversalNow());
  } else {
    WriteBytes("outside", "another file");
    std::filesystem::rename(outside, Disk("/b.txt"));
    local->UpdateItem(Observed(L"/b.txt"), false);
  }

  std::map<std::pair<std::wstring, std::wstring>, int> given;  // (old path, path) -> flags
  for (const auto& change : DetectLocal()) given[{change.clone->GetOldPath(), change.clone->GetPath()}] = change.flags;
  const std::map<std::pair<std::wstring, std::wstring>, int> expected = {
      {{L"/a.txt", L""}, kChangeDeleted},
      {{L"", L"/b.txt"}, kChangeCreated},
  };
  EXPECT_EQ(given, expected);
}

INSTANTIATE_TEST_SUITE_P(NewItemSeenAloneOrByAScan, ReplacedAfterItsRenameHereTest,
                         ::testing::Values(ReplacedAfterItsRenameHere{"ByAFileSeenAlone", false},
                                           ReplacedAfterItsRenameHere{"ByAFolderFoundByAScan", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The member renames x.txt to r.txt; the mirror moves the local file after it, and the user moves z.txt over
// r.txt right after, before the mirror recorded its move. The user's move is seen first: the replaced file's
// deletion is known only from the record, later, and z's rename has gone quiet by then. The rename waits for
// the deletion, and both go in one pass, the deletion first: sent alone, the rename met the replaced file on
// the service, which never replaces, and the user's file went aside under a conflict name on both sides.
TEST_F(SyncListTest, AFileMovedOverOneTheMirrorJustRenamedHereWaitsForTheReplacedFilesDeletion) {
  const boost::posix_time::ptime base = Common::DateTimeToPtime(Common::DateTime::UniversalNow());
  long long ahead = 0;  // ms
  local = std::make_unique<LocalSyncList>(m_database, nullptr, 10000, m_localRoot, [&] {
    return Common::DateTimeFromPtime(base + boost::posix_time::milliseconds(ahead));
  });
  const auto quiet = std::chrono::milliseconds(150);
  local->SetQuietLimit(std::chrono::minutes(1), {});
  Seed("/x.txt", false, "x");
  Seed("/z.txt", false, "z");
  const auto detect = [&] {
    bool incomplete = false;
    local->DetectChanges(false, true, incomplete, localChanges, nullptr, quiet);
    std::map<std::pair<std::wstring, std::wstring>, int> given;  // (old path, path) -> flags
    for (const auto& change : localChanges.Take()) {
      given[{change.clone->GetOldPath(), change.clone->GetPath()}] = change.flags;
    }
    return given;
  };

  RemoteItem(L"/x.txt")->path = L"/r.txt";
  ListRemote();
  auto renames = DetectRemote();
  ASSERT_EQ(renames.size(), 1u);
  const LocalFileInfo moved = Observed(L"/x.txt");  // read just before the mirror's move
  std::filesystem::rename(Disk("/x.txt"), Disk("/r.txt"));
  std::filesystem::rename(Disk("/z.txt"), Disk("/r.txt"));
  ASSERT_TRUE(local->UpdateItem(Observed(L"/r.txt"), false));
  ahead += 200;
  CommitExecutedChange(static_cast<ListLinkEntry<RemoteFileInfo>&>(*renames[0].clone), *local, *remote, &moved);
  renames[0].original->SetQueued(false);

  ahead += 50;  // z's rename is quiet, the deletion not yet
  EXPECT_EQ(detect(), (std::map<std::pair<std::wstring, std::wstring>, int>{}))
      << "the rename went ahead of the replaced file's deletion";
  ahead += 150;
  EXPECT_EQ(detect(), (std::map<std::pair<std::wstring, std::wstring>, int>{{{L"/r.txt", L""}, kChangeDeleted},
                                                                            {{L"/z.txt", L"/r.txt"}, kChangeRenamed}}));
}

TEST_F(SyncListTest, ARecordWithoutIdCostsNoEntry) {
  Seed("/a.txt");
  LocalFileInfo noId = Observed(L"/a.txt");
  noId.localId.Clear();
  EXPECT_FALSE(local->UpdateItem(noId, false));
  EXPECT_EQ(RowPaths<LocalFileInfo>(), std::vector<std::wstring>{L"/a.txt"});
  EXPECT_NE(local->LookUpByPath(L"/a.txt"), nullptr);
}

// --- handing changes to the executor

TEST_F(SyncListTest, WithoutProcessingStatesAreComputedAndNothingIsQueued) {
  Seed("/a.txt");
  WriteBytes("local/a.txt", "edited");
  local->UpdateItem(Observed(L"/a.txt"), false);
  bool incomplete = false;
  EXPECT_FALSE(local->DetectChanges(true, false, incomplete, localChanges, nullptr));
  EXPECT_TRUE(localChanges.queued.empty());
  EXPECT_EQ(local->GetPendingBytes(), 6);
  EXPECT_EQ(localChanges.depth, 0);
}

TEST_F(SyncListTest, ARefusedKindStaysWaitingAndLaterKindsAreStillOffered) {
  Seed("/d1.txt");
  Seed("/d2.txt");
  Seed("/d3.txt");
  for (const char* name : {"/d1.txt", "/d2.txt", "/d3.txt"}) std::filesystem::remove(Disk(name));
  for (const wchar_t* name : {L"/d1.txt", L"/d2.txt", L"/d3.txt"}) local->MarkDeleted(name);
  WriteBytes("local/new.txt", "12345");
  local->UpdateItem(Observed(L"/new.txt"), false);

  localChanges.room[kFileDeletion] = 1;
  CountingScope scope;
  bool incomplete = false;
  EXPECT_TRUE(local->DetectChanges(false, true, incomplete, localChanges, &scope));
  EXPECT_TRUE(incomplete);
  auto changes = localChanges.Take();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].kind, kFileDeletion);
  EXPECT_EQ(changes[1].kind, kFileTransfer);
  EXPECT_EQ(scope.notices, 2);

  // The two refused deletions come with the next pass.
  incomplete = false;
  localChanges.room.clear();
  local->DetectChanges(false, true, incomplete, localChanges, &scope);
  EXPECT_FALSE(incomplete);
  EXPECT_EQ(localChanges.Take().size(), 2u);
}

// --- path indexes

// Found once by a birthday search: the two paths have the same 32-bit path hash.
constexpr const wchar_t* kCollidingA = L"/Docs/report-54433.txt";
constexpr const wchar_t* kCollidingB = L"/Docs/report-75831.txt";

TEST_F(SyncListTest, TwoPathsWithTheSameHashAreBothKept) {
  ASSERT_EQ(Common::HashString(kCollidingA), Common::HashString(kCollidingB)) << "the fixture must collide";
  std::filesystem::create_directory(Disk("/Docs"));
  Seed("/Docs/report-54433.txt", false, "a");
  // A newly seen item looks for an old entry at its path, and so does the commit of its upload on the
  // remote list.
  WriteBytes("local/Docs/report-75831.txt", "b");
  EXPECT_TRUE(local->UpdateItem(Observed(kCollidingB), false));
  auto changes = DetectLocal();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].clone->GetPath(), kCollidingB);
  EXPECT_EQ(changes[0].flags, kChangeCreated);
  changes[0].clone->SetEntryId(L"new-id");
  Succeed<LocalFileInfo>(changes[0]);

  const std::vector<std::wstring> both{kCollidingA, kCollidingB};
  EXPECT_EQ(RowPaths<LocalFileInfo>(), both);
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), both);
  for (const wchar_t* path : {kCollidingA, kCollidingB}) {
    const auto entry = local->LookUpByPath(path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetPath(), path);
    EXPECT_EQ(entry->Current().localId, Observed(path).localId);
    const auto remoteEntry = remote->LookUpByPath(path);
    ASSERT_NE(remoteEntry, nullptr);
    EXPECT_EQ(remoteEntry->GetRemoteId(), entry->GetRemoteId());
  }
  EXPECT_TRUE(DetectLocal().empty());
  EXPECT_TRUE(DetectRemote().empty());
}

// --- the stale touch

TEST_F(SyncListTest, AKnownFileWithAnOldTimeIsTouchedAndANewOneIsNot) {
  Seed("/known.txt");
  WriteBytes("local/known.txt", "unpacked over it");
  WriteBytes("local/new.txt", "unpacked");
  const Common::DateTime old = HoursAgo(1);
  for (const char* name : {"/known.txt", "/new.txt"}) {
    Common::File(Common::FromUtf8(Disk(name)), Common::File::WriteAccess).SetModificationTime(old);
  }
  const auto before = Common::DateTime::UniversalNow();
  local->UpdateItem(Observed(L"/known.txt"), true);
  local->UpdateItem(Observed(L"/new.txt"), true);

  EXPECT_GE(Observed(L"/known.txt").mtime, WholeSeconds(before));
  EXPECT_EQ(Observed(L"/new.txt").mtime, old) << "a file the list did not know is left alone";
}

// A download lands in place with the time of its temporary file and then gets the service's old time; the
// detector may report either state before or after the download is committed. The service's time stays.
TEST_F(SyncListTest, ADownloadGivenTheServicesOldTimeIsNotTouched) {
  for (const bool commitFirst : {true, false}) {
    const std::wstring name = commitFirst ? L"/committed first.txt" : L"/reported first.txt";
    WriteBytes("local" + Common::ToUtf8(name), "downloaded");
    local->UpdateItem(Observed(name), true);  // as it was moved into place
    const Common::DateTime serviceTime = HoursAgo(1);
    Common::File(FullLocalPath(m_localRoot, name), Common::File::WriteAccess).SetModificationTime(serviceTime);
    LocalFileInfo committed = Observed(name);
    committed.remoteId = L"r-" + name;
    if (commitFirst) local->Commit(committed);
    local->UpdateItem(Observed(name), true);
    if (!commitFirst) local->Commit(committed);

    EXPECT_EQ(Observed(name).mtime, serviceTime) << Common::ToUtf8(name);
    EXPECT_TRUE(DetectLocal().empty()) << Common::ToUtf8(name);
  }
}

// The touch opens the file at the path the detector reported. A folder on that path swapped for a link
// since is not passed through: the file the link shows keeps its time, and so does the real one.
TEST_F(SyncListTest, AStaleFileIsTouchedThroughNoLinkSwappedInAfterItWasObserved) {
  namespace fs = std::filesystem;
  const std::string outside = Bytes("outside");
  const auto rows = TestSupport::FoldersSwappedForLinks("/t");
  const Common::DateTime old = HoursAgo(1);
  const auto setOld = [&old](const std::string& path) {
    Common::File(Common::FromUtf8(path), Common::File::WriteAccess).SetModificationTime(old);
  };
  std::vector<LocalFileInfo> observed;
  for (const auto& row : rows) {
    for (std::size_t slash = row.folder.find('/', 1);; slash = row.folder.find('/', slash + 1)) {
      Seed(row.folder.substr(0, slash), true);
      if (slash == std::string::npos) break;
    }
    const std::string file = row.folder + "/known.txt";
    Seed(file);
    WriteBytes("local" + file, "unpacked over it");
    setOld(Disk(file));
    fs::create_directories(outside + row.folder);
    fs::copy_file(Disk(file), outside + file);
    setOld(outside + file);
    observed.push_back(Observed(Common::FromUtf8(file)));
  }
  const auto outsideBefore = TestSupport::ItemsOnDisk(outside);
  TestSupport::SwapForLinks(rows, Disk(""), outside);
  const auto before = Common::DateTime::UniversalNow();
  for (const LocalFileInfo& record : observed) local->UpdateItem(record, true);

  EXPECT_EQ(TestSupport::ItemsOnDisk(outside), outsideBefore);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string real = row.RealFolder();
    const Common::DateTime now =
        Common::File(Common::FromUtf8(Disk(real + "/known.txt")), Common::File::ReadAccess).GetModificationTime();
    if (row.swapped.empty()) {
      EXPECT_GE(now, WholeSeconds(before));
    } else {
      EXPECT_EQ(now, old);
    }
  }
}

TEST_F(SyncListTest, AFileDeletedAfterItsChangeWasQueuedIsNotRecreatedByATouch) {
  Seed("/a.txt");
  WriteBytes("local/a.txt", "old content put back");
  Common::File(Common::FromUtf8(Disk("/a.txt")), Common::File::WriteAccess).SetModificationTime(HoursAgo(1));
  const LocalFileInfo observed = Observed(L"/a.txt");
  local->UpdateItem(observed, false);
  ASSERT_EQ(DetectLocal().size(), 1u);

  std::filesystem::remove(Disk("/a.txt"));  // the user deletes it
  LocalFileInfo late = observed;            // a late report of the old observation
  late.mtime = HoursAgo(2);
  local->UpdateItem(late, true);
  EXPECT_FALSE(std::filesystem::exists(Disk("/a.txt")));
}

// --- trace

TEST_F(SyncListTest, TheChangeLogShowsEachEntryChange) {
  auto log = std::make_shared<RecordingLog>();
  LocalSyncList traced(m_database, log, 10000, m_localRoot);
  WriteBytes("local/a.txt", "x");
  const LocalFileInfo record = Observed(L"/a.txt");
  traced.UpdateItem(record, false);

  ASSERT_FALSE(log->lines.empty());
  const std::wstring expected = L"InsertCurrent   state=2   currPath='/a.txt' date='" +
                                SQLite::FormatDateTime(record.mtime) + L"' ID='" + record.localId.ToText() +
                                L"'   prevPath='' date='" + SQLite::FormatDateTime(Common::DateTime()) + L"' ID='" +
                                record.localId.ToText() + L"'";
  // "[time] SyncList: <thread> m_list=<8 hexadecimal digits>  <label and entry>"
  const std::wstring line = log->lines.back();
  const std::wstring head = L"] SyncList: " + std::to_wstring(Platform::GetCurrentThreadId()) + L" m_list=";
  ASSERT_EQ(line.find(head), 20u) << Common::ToUtf8(line);
  const std::wstring list = line.substr(20 + head.size(), 8);
  EXPECT_EQ(list.find_first_not_of(L"0123456789abcdef"), std::wstring::npos) << Common::ToUtf8(list);
  EXPECT_EQ(line.substr(20 + head.size() + 8), L"  " + expected);
}

// --- threads

TEST_F(SyncListTest, DetectorsAndTheDetectionPassMayRunAtOnce) {
  for (int i = 0; i < 20; ++i) Seed("/f" + std::to_string(i) + ".txt");
  std::vector<LocalFileInfo> observed;
  for (int i = 0; i < 20; ++i) observed.push_back(Observed(L"/f" + std::to_wstring(i) + L".txt"));

  std::atomic<bool> done{false};
  std::thread detector([&] {
    for (int round = 0; round < 50; ++round) {
      for (LocalFileInfo record : observed) {
        record.size += round % 2;  // changed, then back again
        local->UpdateItem(record, false);
      }
      local->MarkDeleted(L"/f0.txt");
    }
    done = true;
  });
  bool incomplete = false;
  while (!done) {
    local->DetectChanges(true, false, incomplete, localChanges, nullptr);
    local->GetPendingBytes();
    local->GetLastChangeTime();
  }
  detector.join();
  EXPECT_EQ(localChanges.depth, 0);
  EXPECT_TRUE(localChanges.queued.empty());
}

}  // namespace
}  // namespace HVXSync
