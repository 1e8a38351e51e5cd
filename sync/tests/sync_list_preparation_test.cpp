#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/File.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "sync/FileStore.h"
#include "sync/LocalDirScanner.h"
#include "sync/SyncList.h"
#include "sync/tests/ScriptedExecutor.h"
#include "testing/support/FoldersSwappedForLinks.h"
#include "testing/support/ItemsOnDisk.h"

namespace HVXSync {
namespace {

using Testing::ScriptedExecutor;

Common::DateTime HoursAgo(int hours) {
  return WholeSeconds(Common::DateTimeFromPtime(Common::DateTimeToPtime(Common::DateTime::UniversalNow()) -
                                                boost::posix_time::hours(hours)));
}

// The service's folder as the test describes it; "unchanged" answers as a folder not changed since the
// last full listing.
class ScriptedRemoteScanner final : public DirScanner<RemoteFileInfo> {
 public:
  explicit ScriptedRemoteScanner(const std::vector<RemoteFileInfo>& tree, const bool& unchanged)
      : DirScanner(nullptr), m_tree(tree), m_unchanged(unchanged) {}
  bool Scan(std::vector<RemoteFileInfo>& list) override {
    if (m_unchanged) return false;
    list.insert(list.end(), m_tree.begin(), m_tree.end());
    SortById(list);
    return true;
  }

 private:
  const std::vector<RemoteFileInfo>& m_tree;
  const bool& m_unchanged;
};

// A mirror's two lists prepared the way the change processor prepares them, over a real local folder, a
// real db.dat and a remote folder the test describes.
class SyncListPreparationTest : public Common::Testing::TempFolderTest {
 protected:
  SyncListPreparationTest() { std::filesystem::create_directory(Bytes("local")); }

  std::string Disk(const std::string& relative) const { return Bytes("local" + relative); }

  void WriteFile(const std::string& relative, const std::string& content, const Common::DateTime& mtime) {
    Common::File file(Common::FromFileNameBytes(Disk(relative)),
                      Common::File::WriteAccess | Common::File::CreateAlways);
    file.Write(content.data(), content.size());
    file.SetModificationTime(mtime);
  }

  RemoteFileInfo& AddRemote(const std::wstring& path, std::int64_t size, const Common::DateTime& mtime,
                            bool folder = false) {
    RemoteFileInfo record;
    record.remoteId = L"r" + std::to_wstring(++m_nextRemoteId);
    record.path = path;
    record.size = size;
    record.mtime = mtime;
    record.isDirectory = folder;
    record.synced = true;
    remoteTree.push_back(record);
    return remoteTree.back();
  }
  RemoteFileInfo* RemoteItem(const std::wstring& path) {
    for (RemoteFileInfo& record : remoteTree) {
      if (record.path == path) return &record;
    }
    return nullptr;
  }

  // Starts the mirror: new lists, prepared from db.dat and fresh scans; `afterScans` runs between the scans
  // and what the preparation does with them.
  void Start(bool localActive = true, bool remoteActive = true, const std::function<void()>& afterScans = {}) {
    local.reset();
    remote.reset();
    auto database = std::make_shared<DatabaseHolder>(std::make_shared<SQLite::Connection>(Path("db.dat")));
    local = std::make_unique<LocalSyncList>(database, nullptr, 10000, m_localRoot);
    remote = std::make_unique<RemoteSyncList>(database, nullptr, 0, L"");
    local->SetScanner(std::make_unique<LocalDirScanner>(nullptr, nullptr, m_localRoot, nullptr));
    remote->SetScanner(std::make_unique<ScriptedRemoteScanner>(remoteTree, remoteUnchanged));

    std::vector<LocalFileInfo> localStored, localScanned;
    std::vector<RemoteFileInfo> remoteStored, remoteScanned;
    local->PrepareSource(localActive, localStored, localScanned);
    remote->PrepareSource(remoteActive, remoteStored, remoteScanned);
    if (afterScans) afterScans();
    if (localStored.empty()) local->BuildInitialDatabase(remoteScanned, localStored, localScanned);
    if (remoteStored.empty()) remote->BuildInitialDatabase(localScanned, remoteStored, remoteScanned);
    local->FinishPreparation(localStored, localScanned);
    remote->FinishPreparation(remoteStored, remoteScanned);
  }

  // The first pass after preparation: every entry is compared. Changes by old path (by path when new).
  std::map<std::wstring, std::pair<int, int>> Changes(bool ofLocal) {
    ScriptedExecutor executor;
    bool incomplete = false;
    if (ofLocal) {
      local->DetectChanges(true, true, incomplete, executor, nullptr);
    } else {
      remote->DetectChanges(true, true, incomplete, executor, nullptr);
    }
    std::map<std::wstring, std::pair<int, int>> changes;
    for (const auto& change : executor.Take()) {
      const std::wstring old = change.clone->GetOldPath();
      changes[old.empty() ? change.clone->GetPath() : old] = {change.kind, change.flags};
    }
    return changes;
  }

  template <class FI>
  std::vector<std::wstring> RowPaths() {
    SQLite::Connection connection(Path("db.dat"));
    std::vector<FI> rows;
    FileStore<FI>(connection).LoadFileRows(rows);
    std::vector<std::wstring> paths;
    for (const FI& row : rows) paths.push_back(row.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  using Changed = std::map<std::wstring, std::pair<int, int>>;

  const std::wstring m_localRoot = Path("local");
  std::vector<RemoteFileInfo> remoteTree;
  bool remoteUnchanged = false;
  int m_nextRemoteId = 0;
  std::unique_ptr<LocalSyncList> local;
  std::unique_ptr<RemoteSyncList> remote;
};

// --- the first run

TEST_F(SyncListPreparationTest, AFirstRunOverEqualSidesTransfersNothingAndSeedsBothTables) {
  const Common::DateTime when = HoursAgo(3);
  std::filesystem::create_directory(Disk("/docs"));
  WriteFile("/docs/a.txt", "12345", when);  // the service spells it in other letter case
  WriteFile("/b.txt", "1", when);
  AddRemote(L"/Docs", 0, when, true);
  AddRemote(L"/Docs/A.TXT", 5, when);
  AddRemote(L"/b.txt", 1, when);

  Start();
  EXPECT_EQ(Changes(true), Changed{});
  EXPECT_EQ(Changes(false), Changed{});
  EXPECT_EQ(RowPaths<LocalFileInfo>(), (std::vector<std::wstring>{L"/b.txt", L"/docs", L"/docs/a.txt"}));
  EXPECT_EQ(RowPaths<RemoteFileInfo>(), (std::vector<std::wstring>{L"/Docs", L"/Docs/A.TXT", L"/b.txt"}));

  // The next start reads the stored state: still nothing to do.
  Start();
  EXPECT_EQ(Changes(true), Changed{});
  EXPECT_EQ(Changes(false), Changed{});
}

// The service deletes a file only when asked with its exact time: a file the first run linked without a
// transfer keeps the milliseconds of the service's time, in memory and in db.dat.
TEST_F(SyncListPreparationTest, AFileLinkedByTheFirstRunKeepsTheServicesExactTime) {
  const Common::DateTime when = HoursAgo(3);
  WriteFile("/a.txt", "12345", when);
  AddRemote(L"/a.txt", 5, when).serviceMilliseconds = 345;
  Common::DateTime exact = when;
  exact.time.fraction = 345000;

  Start();
  EXPECT_EQ(Changes(true), Changed{});
  for (const bool restarted : {false, true}) {
    if (restarted) Start();
    for (const auto& entry : {local->LookUpByPath(L"/a.txt")}) {
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->GetOldServiceTime(), exact) << (restarted ? "after a restart" : "after the first run");
    }
  }
}

TEST_F(SyncListPreparationTest, AFirstRunWithANewerLocalFileUploadsIt) {
  WriteFile("/a.txt", "local, newer", HoursAgo(1));
  AddRemote(L"/a.txt", 3, HoursAgo(2));

  Start();
  // The upload replaces the service's file, which keeps the older content as a version.
  EXPECT_EQ(Changes(true), (Changed{{L"/a.txt", {kFileTransfer, kChangeModified}}}));
  EXPECT_EQ(Changes(false), Changed{}) << "nothing is downloaded over the local file";
}

TEST_F(SyncListPreparationTest, AFirstRunWithAnOlderLocalFileKeepsItAsAConflictCopy) {
  WriteFile("/a.txt", "local, older", HoursAgo(2));
  AddRemote(L"/a.txt", 3, HoursAgo(1));

  Start();
  EXPECT_EQ(ReadBytes("local/a.txt (Sync Conflict)"), "local, older");
  EXPECT_FALSE(std::filesystem::exists(Disk("/a.txt")));
  EXPECT_EQ(Changes(true), (Changed{{L"/a.txt (Sync Conflict)", {kFileTransfer, kChangeCreated}}}));
  EXPECT_EQ(Changes(false), (Changed{{L"/a.txt", {kFileTransfer, kChangeCreated}}}));
}

// The first run moves an older local file aside only while it is the file its scan read, unchanged: one saved
// again since the scan (other bytes of its size, its old time put back) is the user's newer state and stays
// where it is, linked; it goes up, and the service keeps its file among the versions.
TEST_F(SyncListPreparationTest, AFirstRunMovesAsideOnlyTheFileItsScanRead) {
  WriteFile("/a.txt", "local, older", HoursAgo(2));
  AddRemote(L"/a.txt", 3, HoursAgo(1));

  Start(true, true, [&] { WriteFile("/a.txt", "LOCAL, SAVED", HoursAgo(2)); });
  EXPECT_EQ(ReadBytes("local/a.txt"), "LOCAL, SAVED");
  EXPECT_FALSE(std::filesystem::exists(Disk("/a.txt (Sync Conflict)")));
  EXPECT_EQ(Changes(true), (Changed{{L"/a.txt", {kFileTransfer, kChangeModified}}}));
  EXPECT_EQ(Changes(false), Changed{}) << "nothing is downloaded over the local file";
}

// The first run moves an older local file aside at the path its scan found. A folder on that path swapped
// for a link after the scan is not passed through: what the link shows keeps its names, and the file stays
// in the real folder; with no link in the way the file goes aside.
TEST_F(SyncListPreparationTest, AFirstRunMovesNothingAsideThroughALinkSwappedInAfterTheScan) {
  namespace fs = std::filesystem;
  const std::string outside = Bytes("outside");
  const auto rows = TestSupport::FoldersSwappedForLinks("/d");
  const Common::DateTime when = HoursAgo(3);
  for (const auto& row : rows) {
    fs::create_directories(Disk(row.folder));
    fs::create_directories(outside + row.folder);
    WriteFile(row.folder + "/a.txt", "local, older", HoursAgo(2));
    fs::copy_file(Disk(row.folder + "/a.txt"), outside + row.folder + "/a.txt");
    const std::wstring folder = Common::FromUtf8(row.folder);
    for (std::size_t slash = folder.find(L'/', 1);; slash = folder.find(L'/', slash + 1)) {
      AddRemote(folder.substr(0, slash), 0, when, true);
      if (slash == std::wstring::npos) break;
    }
    AddRemote(folder + L"/a.txt", 3, HoursAgo(1));
  }
  const auto outsideBefore = TestSupport::ItemsOnDisk(outside);

  Start(true, true, [&] { TestSupport::SwapForLinks(rows, Disk(""), outside); });
  EXPECT_EQ(TestSupport::ItemsOnDisk(outside), outsideBefore);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.swapped.empty()) {
      EXPECT_EQ(ReadBytes("local" + row.folder + "/a.txt (Sync Conflict)"), "local, older");
      EXPECT_FALSE(fs::exists(Disk(row.folder + "/a.txt")));
    } else {
      EXPECT_TRUE(fs::is_symlink(Disk(row.swapped)));
      const std::string real = row.RealFolder();
      EXPECT_EQ(ReadBytes("local" + real + "/a.txt"), "local, older");
      EXPECT_FALSE(fs::exists(Disk(real + "/a.txt (Sync Conflict)")));
    }
  }
}

TEST_F(SyncListPreparationTest, AFirstRunDoesNotLinkAFolderToAFile) {
  std::filesystem::create_directory(Disk("/x"));
  AddRemote(L"/x", 4, HoursAgo(1));
  Start();
  EXPECT_EQ(Changes(true), (Changed{{L"/x", {kFolderCreation, kChangeCreated}}}));
  EXPECT_EQ(Changes(false), (Changed{{L"/x", {kFileTransfer, kChangeCreated}}}));
}

TEST_F(SyncListPreparationTest, AFirstRunWithAnEmptyLocalFolderDownloadsEverything) {
  AddRemote(L"/a.txt", 3, HoursAgo(1));
  AddRemote(L"/f", 0, HoursAgo(1), true);
  Start();
  EXPECT_TRUE(RowPaths<RemoteFileInfo>().empty());
  EXPECT_EQ(Changes(false),
            (Changed{{L"/a.txt", {kFileTransfer, kChangeCreated}}, {L"/f", {kFolderCreation, kChangeCreated}}}));
}

// Thousands of stored and scanned records, interleaved by id: each id becomes one entry, with the records
// of both lists that carry it, and neither list keeps anything (its memory went back as the entries grew).
TEST_F(SyncListPreparationTest, FinishingPairsThousandsOfRecordsByIdAndKeepsNothingOfTheLists) {
  auto database = std::make_shared<DatabaseHolder>(std::make_shared<SQLite::Connection>(Path("db.dat")));
  RemoteSyncList list(database, nullptr, 0, L"");
  constexpr int kIds = 3000;
  // One time for every record: read per record, a second could turn between a stored record and its
  // scanned twin and make it a modification.
  const Common::DateTime mtime = HoursAgo(2);
  const auto record = [mtime](int i, const std::wstring& path) {
    RemoteFileInfo r;
    wchar_t id[16];
    std::swprintf(id, 16, L"r%05d", i);
    r.remoteId = id;
    r.path = path;
    r.size = i;
    r.mtime = mtime;
    r.synced = true;
    return r;
  };
  std::vector<RemoteFileInfo> stored;
  std::vector<RemoteFileInfo> scanned;
  int renamed = 0;
  for (int i = 0; i < kIds; ++i) {
    const std::wstring path = L"/p" + std::to_wstring(i);
    // i % 3: 0 gone since, 1 in both (every fifth renamed), 2 new.
    if (i % 3 != 2) stored.push_back(record(i, path));
    if (i % 3 == 0) continue;
    const bool rename = i % 3 == 1 && i % 5 == 0;
    renamed += rename ? 1 : 0;
    scanned.push_back(record(i, rename ? L"/q" + std::to_wstring(i) : path));
  }
  SortById(stored);
  SortById(scanned);

  list.FinishPreparation(stored, scanned);
  EXPECT_EQ(stored.capacity(), 0u);
  EXPECT_EQ(scanned.capacity(), 0u);

  ScriptedExecutor executor;
  bool incomplete = false;
  list.DetectChanges(true, true, incomplete, executor, nullptr);
  std::map<int, int> byFlags;
  for (const auto& change : executor.Take()) ++byFlags[change.flags];
  EXPECT_EQ(byFlags,
            (std::map<int, int>{{kChangeDeleted, kIds / 3}, {kChangeCreated, kIds / 3}, {kChangeRenamed, renamed}}));
  for (const int i : {0, 1, 2, 10, 2998, 2999}) {
    SCOPED_TRACE(i);
    const std::wstring path = (i % 3 == 1 && i % 5 == 0 ? L"/q" : L"/p") + std::to_wstring(i);
    const auto entry = list.LookUpByPath(path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetRemoteId(), record(i, path).remoteId);
    EXPECT_EQ(entry->Previous().IsValid(), i % 3 != 2);
    EXPECT_EQ(entry->Current().IsValid(), i % 3 != 0);
  }
}

// --- restarts

class SyncListRestartTest : public SyncListPreparationTest {
 protected:
  // A synchronized mirror, stopped.
  void SetUp() override {
    const Common::DateTime when = HoursAgo(3);
    for (const char* name : {"/deleted.txt", "/renamed.txt", "/saved.txt", "/kept.txt"}) {
      WriteFile(name, "content", when);
      AddRemote(Common::FromUtf8(name), 7, when);
    }
    Start();
    ASSERT_EQ(Changes(true), Changed{});
    ASSERT_EQ(Changes(false), Changed{});
  }
};

TEST_F(SyncListRestartTest, ChangesMadeWhileStoppedAreFoundByIdOnTheLocalSide) {
  std::filesystem::remove(Disk("/deleted.txt"));
  std::filesystem::rename(Disk("/renamed.txt"), Disk("/renamed-now.txt"));
  // An editor's safe save: a new file, renamed over the old one.
  WriteFile("/saved.txt.tmp", "new content", HoursAgo(1));
  std::filesystem::rename(Disk("/saved.txt.tmp"), Disk("/saved.txt"));

  Start();
  EXPECT_EQ(Changes(true), (Changed{{L"/deleted.txt", {kFileDeletion, kChangeDeleted}},
                                    {L"/renamed.txt", {kFileRename, kChangeRenamed}},
                                    {L"/saved.txt", {kFileTransfer, kChangeModified}}}));
  EXPECT_EQ(Changes(false), Changed{});
  // The saved file's stored row now carries the new file's id.
  const auto entry = local->LookUpByPath(L"/saved.txt");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Previous().localId, entry->Current().localId);
  EXPECT_EQ(entry->GetRemoteId(), RemoteItem(L"/saved.txt")->remoteId);
}

TEST_F(SyncListRestartTest, AnEntryMadeAgainOnTheServiceIsAModification) {
  RemoteFileInfo* saved = RemoteItem(L"/saved.txt");
  saved->remoteId = L"uploaded-again";
  saved->size = 11;
  remoteTree.erase(std::find_if(remoteTree.begin(), remoteTree.end(),
                                [](const RemoteFileInfo& r) { return r.path == L"/deleted.txt"; }));
  Start();
  EXPECT_EQ(Changes(false), (Changed{{L"/deleted.txt", {kFileDeletion, kChangeDeleted}},
                                     {L"/saved.txt", {kFileTransfer, kChangeModified}}}));
}

TEST_F(SyncListRestartTest, AnInactiveOrUnchangedSideShowsNoChanges) {
  std::filesystem::remove(Disk("/deleted.txt"));
  RemoteItem(L"/kept.txt")->size = 99;

  remoteUnchanged = true;
  Start(false, true);
  EXPECT_EQ(Changes(true), Changed{}) << "the local side does not take part";
  EXPECT_EQ(Changes(false), Changed{}) << "the service's folder has not changed";

  remoteUnchanged = false;
  Start(true, true);
  EXPECT_EQ(Changes(true), (Changed{{L"/deleted.txt", {kFileDeletion, kChangeDeleted}}}));
  EXPECT_EQ(Changes(false), (Changed{{L"/kept.txt", {kFileTransfer, kChangeModified}}}));
}

}  // namespace
}  // namespace HVXSync
