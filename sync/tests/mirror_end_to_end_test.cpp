// Real mirrors over temporary folders against the web stand-in over HTTPS: changes on either side reach
// the other, and the mirror's own requests (SyncNow, automatic on and off, Restart, Relocate, Remove) do
// what they say.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/File.h"
#include "common/SQLite.h"
#include "common/tests/inotify_flood.h"
#include "platform/DirectoryWatch.h"
#include "sync/LocalChangeDetector.h"
#include "sync/LocalRootGuard.h"
#include "sync/MirrorEngine.h"
#include "sync/RetrySchedule.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/WatcherGate.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

// ---- Changes in both directions ----

TEST_F(MirrorEndToEndTest, LocalCreateModifyAndDeleteReachTheService) {
  const auto mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees({}));

  fs::create_directories(Local("Plans/Old"));
  WriteFile(Local("Plans/front.txt"), "front view");
  WriteFile(Local("notes.txt"), "first");
  ExpectConverged({{"Plans", Folder()},
                   {"Plans/Old", Folder()},
                   {"Plans/front.txt", File("front view")},
                   {"notes.txt", File("first")}});

  WriteFile(Local("notes.txt"), "second, longer");
  ExpectConverged({{"Plans", Folder()},
                   {"Plans/Old", Folder()},
                   {"Plans/front.txt", File("front view")},
                   {"notes.txt", File("second, longer")}});

  fs::remove(Local("notes.txt"));
  fs::remove_all(Local("Plans/Old"));
  ExpectConverged({{"Plans", Folder()}, {"Plans/front.txt", File("front view")}});
}

// A tree of which the inotify watch limit lets only a third be watched: the mirror warns once, naming the
// limit and its local scan interval, and a local edit deep in the unwatched part reaches the service within
// that interval and one pass, long before the sync interval.
TEST_F(MirrorEndToEndTest, ATreeBeyondTheWatchLimitIsScannedAtTheLocalScanInterval) {
  syncSettings.syncInterval = 120000;
  syncSettings.localScanInterval = 1000;
  // Nine folders and the local folder itself; watches for three of them.
  Tree tree;
  for (const char* top : {"a", "b", "c"}) {
    tree[top] = Folder();
    for (const char* sub : {"1", "2"}) {
      const std::string folder = std::string(top) + "/" + sub;
      fs::create_directories(Local(folder));
      tree[folder] = Folder();
    }
  }
  WriteFile(Local("c/2/deep.txt"), "first");
  tree["c/2/deep.txt"] = File("first");
  const Platform::ScopedMaxWatchedFoldersOverrideForTest limit(3);
  const auto mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees(tree)) << Events();

  WriteFile(Local("c/2/deep.txt"), "second, longer");
  tree["c/2/deep.txt"] = File("second, longer");
  const auto edited = std::chrono::steady_clock::now();
  // The local scan interval, the quiet time and a pass take under two seconds here; the sync interval is two
  // minutes. The limit leaves room for a loaded machine.
  const auto arrived = [&] {
    try {
      return service.Model().ReadFile(kFs, Remote("c/2/deep.txt")) == "second, longer";
    } catch (const std::invalid_argument&) {
      return false;  // being replaced
    }
  };
  ASSERT_TRUE(Eventually(arrived, std::chrono::seconds(20))) << Events();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - edited);
  RecordProperty("edit_reached_service_ms", static_cast<int>(took.count()));
  ASSERT_TRUE(WaitForTrees(tree)) << Events();

  int warnings = 0;
  for (const auto& notice : handler.Notices()) {
    if (notice.kind != "event" || notice.event.m_text.find(L"fs.inotify.max_user_watches") == std::wstring::npos) {
      continue;
    }
    ++warnings;
    EXPECT_NE(notice.event.m_text.find(L"every second"), std::wstring::npos) << Common::ToUtf8(notice.event.m_text);
  }
  EXPECT_EQ(warnings, 1) << Events();
}

TEST_F(MirrorEndToEndTest, RemoteCreateModifyAndDeleteReachTheLocalFolder) {
  const auto mirror = StartMirror();
  ASSERT_TRUE(WaitForTrees({}));

  service.Model().SeedFolder(kFs, Remote("Drawings/Old"));
  service.Model().SeedFile(kFs, Remote("Drawings/front.dwg"), "front view");
  service.Model().SeedFile(kFs, Remote("readme.txt"), "first");
  ExpectConverged({{"Drawings", Folder()},
                   {"Drawings/Old", Folder()},
                   {"Drawings/front.dwg", File("front view")},
                   {"readme.txt", File("first")}});

  service.Model().SeedFile(kFs, Remote("readme.txt"), "second, longer");
  ExpectConverged({{"Drawings", Folder()},
                   {"Drawings/Old", Folder()},
                   {"Drawings/front.dwg", File("front view")},
                   {"readme.txt", File("second, longer")}});

  service.Model().Delete("alice", kFs, {Remote("readme.txt")}, false, std::nullopt);
  service.Model().Delete("alice", kFs, {Remote("Drawings/Old")}, true, std::nullopt);
  ExpectConverged({{"Drawings", Folder()}, {"Drawings/front.dwg", File("front view")}});
}

// The engine writes each downloaded file in its work folder and moves it into place from there, knowing
// what it writes: the folder's watcher (whose every record the change log traces) hears of each file as it
// arrives, new or replacing one, and of nothing written in the work folder.
TEST_F(MirrorEndToEndTest, TheWatcherHearsOfDownloadsAsTheyArriveAndNothingOfTheWorkFolder) {
  const std::string changeLogs = m_root + "/changes";
  fs::create_directories(changeLogs);
  syncSettings.changeLogFolder = Common::FromFileNameBytes(changeLogs);
  Tree expected{{"Fetched", Folder()}};
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("Fetched/f" + std::to_string(i) + ".txt");
    service.Model().SeedFile(kFs, Remote(names.back()), "file " + std::to_string(i));
    expected[names.back()] = File("file " + std::to_string(i));
  }
  const auto mirror = StartMirror();
  ExpectConverged(expected);
  service.Model().SeedFile(kFs, Remote(names[0]), "replaced");
  expected[names[0]] = File("replaced");
  ExpectConverged(expected);
  sync.reset();  // its change log is whole once the mirror stopped

  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(changeLogs)) {
    if (entry.path().extension() == ".log") logs.push_back(entry.path());
  }
  ASSERT_EQ(logs.size(), 1u);
  std::ifstream in(logs[0], std::ios::binary);
  std::map<std::string, int> arrivals;
  std::vector<std::string> workFolderLines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("'" + std::string(kWorkFolder)) != std::string::npos) workFolderLines.push_back(line);
    for (const std::string& name : names) {
      for (const char* action : {"Added     '", "Renamed   '"}) {
        if (line.find(action + name + "'") != std::string::npos) ++arrivals[name];
      }
    }
  }
  for (const std::string& name : names) EXPECT_GE(arrivals[name], name == names[0] ? 2 : 1) << name;
  EXPECT_TRUE(workFolderLines.empty()) << workFolderLines.size() << " records, the first: " << workFolderLines[0];
}

// Both sides hold files when the mirror is made: what is equal is linked without a transfer, what is on
// one side only goes to the other.
TEST_F(MirrorEndToEndTest, AFirstSynchronizationJoinsBothTrees) {
  fs::create_directories(Local("Shared"));
  WriteFile(Local("Shared/same.txt"), "same");
  WriteFile(Local("mine.txt"), "mine");
  service.Model().SeedFile(kFs, Remote("Shared/same.txt"), "same");
  service.Model().SeedFile(kFs, Remote("theirs.txt"), "theirs");
  // The local copy of the shared file has the service's time, to the second.
  const auto listed = service.Model().List("alice", kFs, Remote("Shared/same.txt"), false, true);
  SetTime(Local("Shared/same.txt"), listed.modifyTime / 1000);

  service.Requests().Clear();
  StartMirror();
  ExpectConverged({{"Shared", Folder()},
                   {"Shared/same.txt", File("same")},
                   {"mine.txt", File("mine")},
                   {"theirs.txt", File("theirs")}});
  EXPECT_EQ(service.Model().Versions("alice", kFs, Remote("Shared/same.txt")).size(), 1u);
}

// A file made after the first synchronization has read the local folder, while it lists the service,
// reaches the service: the local folder is watched from before it is read.
TEST_F(MirrorEndToEndTest, AFileMadeWhileTheFirstSynchronizationListsTheServiceReachesIt) {
  WriteFile(Local("early.txt"), "early");
  std::atomic<bool> made{false};
  // The stand-in asks the rule at each request: it makes the file when the first listing arrives (after
  // the local scan) and never lets the fault happen.
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method == "fastdir" && !made.exchange(true)) WriteFile(Local("late.txt"), "late");
        return false;
      },
      ::Testing::Fault::WithStatus(500));

  StartMirror();
  ASSERT_TRUE(made);
  ExpectConverged({{"early.txt", File("early")}, {"late.txt", File("late")}});
}

// Renames on either side move the item on the other side, keeping what it is: the service's entry keeps its
// id, the local file keeps its file id.
TEST_F(MirrorEndToEndTest, RenamesOnEitherSideMoveTheItem) {
  const auto mirror = StartMirror();
  fs::create_directories(Local("Plans"));
  WriteFile(Local("Plans/a.txt"), "a");
  service.Model().SeedFile(kFs, Remote("Theirs/b.txt"), "b");
  ExpectConverged({{"Plans", Folder()}, {"Plans/a.txt", File("a")}, {"Theirs", Folder()}, {"Theirs/b.txt", File("b")}});
  const std::string planId = service.Model().List("alice", kFs, Remote("Plans"), false, true).entryId;
  const std::string fileId = service.Model().List("alice", kFs, Remote("Plans/a.txt"), false, true).entryId;
  struct stat before {};
  ASSERT_EQ(::stat(Local("Theirs/b.txt").c_str(), &before), 0);

  service.Requests().Clear();
  fs::rename(Local("Plans"), Local("Drawings"));
  fs::rename(Local("Drawings/a.txt"), Local("Drawings/front.txt"));
  service.Model().Rename("alice", kFs, std::nullopt, {{Remote("Theirs/b.txt"), Remote("Theirs/c.txt")}}, false, false);
  ExpectConverged(
      {{"Drawings", Folder()}, {"Drawings/front.txt", File("a")}, {"Theirs", Folder()}, {"Theirs/c.txt", File("b")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("Drawings"), false, true).entryId, planId);
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("Drawings/front.txt"), false, true).entryId, fileId);
  struct stat after {};
  ASSERT_EQ(::stat(Local("Theirs/c.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// The set made again (the manager started again) loads its mirror from the configuration folder, and what
// changed on either side while nothing ran is synchronized.
TEST_F(MirrorEndToEndTest, ASetMadeAgainCarriesOnWithWhatChangedMeanwhile) {
  StartMirror();
  WriteFile(Local("kept.txt"), "kept");
  ExpectConverged({{"kept.txt", File("kept")}});
  sync.reset();

  WriteFile(Local("local.txt"), "made while stopped");
  service.Model().SeedFile(kFs, Remote("remote.txt"), "made while stopped");
  fs::remove(Local("kept.txt"));
  CreateSet();
  const auto mirrors = sync->GetMirrors();
  ASSERT_EQ(mirrors.size(), 1u);
  ASSERT_TRUE(WaitForState(mirrors[0], IMirror::kRunning));
  ExpectConverged({{"local.txt", File("made while stopped")}, {"remote.txt", File("made while stopped")}});
}

// ---- Changes the watcher missed ----

// The engine's own parts, with the local watcher's thread held after a batch while the gate is armed.
class MirrorWatcherOverflowTest : public MirrorEndToEndTest {
 protected:
  ~MirrorWatcherOverflowTest() override {
    // The watchers call the gate until the mirror has stopped.
    sync.reset();
  }

  void CreateGatedSet() { CreateSet(Testing::GatedProcessorParts(gate)); }

  std::size_t MissedWarnings() const {
    std::size_t count = 0;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
          Common::ToUtf8(notice.event.m_text).find("were missed") != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  Testing::WatcherGate gate;
};

// The system's queue overflows while the watcher is held, so the records of a create, a modify and a
// delete made then are lost: the mirror scans its folder again and all three reach the service.
TEST_F(MirrorWatcherOverflowTest, ChangesMadeWhileTheQueueOverflowedReachTheService) {
  CreateGatedSet();
  const auto mirror = StartMirror();
  WriteFile(Local("modified.txt"), "before");
  WriteFile(Local("deleted.txt"), "deleted");
  ExpectConverged({{"modified.txt", File("before")}, {"deleted.txt", File("deleted")}});

  gate.Arm();
  WriteFile(Local("gate.txt"), "gate");
  ASSERT_TRUE(gate.WaitUntilHolding());
  Common::Testing::FloodInotifyQueue(Local());
  WriteFile(Local("created.txt"), "created");
  WriteFile(Local("modified.txt"), "after, longer");
  fs::remove(Local("deleted.txt"));
  gate.Release();

  ExpectConverged({{"gate.txt", File("gate")},
                   {"flood-a", File(ReadFile(Local("flood-a")))},
                   {"flood-b", File(ReadFile(Local("flood-b")))},
                   {"created.txt", File("created")},
                   {"modified.txt", File("after, longer")}});
  EXPECT_EQ(MissedWarnings(), 1u) << Events();
}

// A synchronized folder renamed, its new name then deleted and a file made at its old name, all before the
// watcher's records are read: the rename's record finds nothing at the new name, so the folder the list
// still holds at the old name, where the file stands now, is gone with what it held. Held there, it was
// never deleted on the service, and the mirror offered the file against it in every pass.
class GatedWatcherTest : public MirrorWatcherOverflowTest {};

TEST_F(GatedWatcherTest, AFolderRenamedAndDeletedBeforeTheRecordsAreReadGoesAndTheFileAtItsNameGoesUp) {
  CreateGatedSet();
  const auto mirror = StartMirror();
  fs::create_directory(Local("folder"));
  WriteFile(Local("folder/inner.txt"), "inner");
  ExpectConverged({{"folder", Folder()}, {"folder/inner.txt", File("inner")}});

  gate.Arm();
  WriteFile(Local("gate.txt"), "gate");
  ASSERT_TRUE(gate.WaitUntilHolding());
  fs::rename(Local("folder"), Local("renamed"));
  fs::remove_all(Local("renamed"));
  WriteFile(Local("folder"), "a file in the folder's place");
  gate.Release();

  ExpectConverged({{"gate.txt", File("gate")}, {"folder", File("a file in the folder's place")}});
}

// ---- The mirror's requests ----

// With automatic synchronization off nothing moves until SyncNow; the worker then reports the finished
// synchronization and the sync times. Switched on, changes move by themselves again.
TEST_F(MirrorEndToEndTest, SyncNowAndAutomaticOffAndOn) {
  CreateSet();
  const auto mirror = AddMirror(Local(), false);
  EXPECT_FALSE(mirror->IsAutomaticSync());
  WriteFile(Local("local.txt"), "local");
  service.Model().SeedFile(kFs, Remote("remote.txt"), "remote");
  // Several cycles of every part: nothing is listed or transferred.
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * syncSettings.syncInterval));
  EXPECT_EQ(Asked("fastdir") + Asked("putfile") + Asked("getfile"), 0u);
  EXPECT_FALSE(fs::exists(Local("remote.txt")));
  EXPECT_TRUE(mirror->GetLastSyncTime().IsNull());

  mirror->SyncNow();
  ExpectConverged({{"local.txt", File("local")}, {"remote.txt", File("remote")}}, false);
  EXPECT_FALSE(handler.Events(46).empty());
  EXPECT_FALSE(mirror->GetLastSyncTime().IsNull());
  EXPECT_FALSE(mirror->GetLastSuccessfulSyncTime().IsNull());

  // Still off: a new change waits for the next request.
  WriteFile(Local("later.txt"), "later");
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * syncSettings.syncInterval));
  EXPECT_EQ(RemoteTree().count("later.txt"), 0u);

  mirror->SetAutomaticSync(true);
  EXPECT_TRUE(mirror->IsAutomaticSync());
  ExpectConverged({{"local.txt", File("local")}, {"remote.txt", File("remote")}, {"later.txt", File("later")}});
  service.Model().SeedFile(kFs, Remote("remote-later.txt"), "remote later");
  ExpectConverged({{"local.txt", File("local")},
                   {"remote.txt", File("remote")},
                   {"later.txt", File("later")},
                   {"remote-later.txt", File("remote later")}});

  mirror->SetAutomaticSync(false);
  EXPECT_NE(ReadFile(Conf() + "/0001[local]/mirror_conf").find("\"isAutomaticSync\": false"), std::string::npos);
}

// A restarted mirror stops, loads its configuration again and prepares after the restart delay; what was
// synchronized before is known from its database and not transferred again.
TEST_F(MirrorEndToEndTest, RestartKeepsWhatWasSynchronized) {
  const auto mirror = StartMirror();
  WriteFile(Local("kept.txt"), "kept");
  ExpectConverged({{"kept.txt", File("kept")}});

  handler.Clear();
  service.Requests().Clear();
  mirror->Restart(mirror);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  ExpectConverged({{"kept.txt", File("kept")}});
  const std::vector<int> states = handler.States();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(std::vector<int>(states.begin(), states.begin() + 3),
            (std::vector<int>{IMirror::kStopped, IMirror::kLoading, IMirror::kRunning}));

  WriteFile(Local("after.txt"), "after");
  ExpectConverged({{"kept.txt", File("kept")}, {"after.txt", File("after")}});
  EXPECT_EQ(service.Model().Versions("alice", kFs, Remote("kept.txt")).size(), 1u);
}

// The local folder was moved: the mirror follows it to the new place without deleting anything on the
// service, and changes there are synchronized.
TEST_F(MirrorEndToEndTest, RelocateFollowsTheMovedFolder) {
  const auto mirror = StartMirror();
  fs::create_directories(Local("Plans"));
  WriteFile(Local("Plans/a.txt"), "a");
  ExpectConverged({{"Plans", Folder()}, {"Plans/a.txt", File("a")}});

  const std::string moved = m_root + "/moved";
  fs::rename(Local(), moved);
  mirror->Relocate(mirror, Common::FromFileNameBytes(moved));
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning));
  EXPECT_EQ(mirror->GetLocalPath(), Common::FromFileNameBytes(moved));
  EXPECT_NE(ReadFile(Conf() + "/0001[local]/mirror_conf").find("/moved\""), std::string::npos);

  WriteFile(moved + "/b.txt", "b");
  const Tree expected = {{"Plans", Folder()}, {"Plans/a.txt", File("a")}, {"b.txt", File("b")}};
  ASSERT_TRUE(Eventually([&] { return LocalTree(moved) == RemoteTree() && SameShape(RemoteTree(), expected); }))
      << "local:" << LocalTree(moved) << "\nremote:" << RemoteTree() << Events();
  EXPECT_EQ(service.Requests().Count("del"), 0u);
  EXPECT_FALSE(fs::exists(Local()));
}

// ---- A local folder that goes while the mirror runs ----

// The mirror's folder goes (moved away, deleted with all it holds, or replaced by an empty folder of the
// same path) while the mirror runs: nothing is deleted on the service and the mirror is in its error
// state. Moved back and restarted, it carries on without transferring anything again.
class LostLocalFolderTest : public MirrorEndToEndTest, public ::testing::WithParamInterface<std::string> {
 protected:
  Tree FillAndSync() {
    Tree expected;
    for (int folder = 0; folder < 10; ++folder) {
      const std::string name = "f" + std::to_string(folder);
      fs::create_directories(Local(name));
      expected[name] = Folder();
      for (int file = 0; file < 20; ++file) {
        const std::string path = name + "/" + std::to_string(file) + ".txt";
        WriteFile(Local(path), path);
        expected[path] = File(path);
      }
    }
    return expected;
  }
  // The synchronizations reported complete after the folder was lost.
  std::size_t CompletedAfterTheLoss() const {
    bool lost = false;
    std::size_t completed = 0;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind != "event") continue;
      lost = lost || dynamic_cast<const ExLocalFolderLost*>(notice.event.GetException().get()) != nullptr;
      if (lost && notice.event.m_code == 46) ++completed;
    }
    return completed;
  }
  // The mirror told that its folder was lost for that reason.
  bool ToldLost(int reason) const {
    for (const auto& notice : handler.Notices()) {
      const auto* lost = dynamic_cast<const ExLocalFolderLost*>(notice.event.GetException().get());
      if (notice.kind == "event" && lost != nullptr && lost->GetReason() == reason) return true;
    }
    return false;
  }
};

TEST_P(LostLocalFolderTest, NothingIsDeletedOnTheServiceAndTheMirrorStaysInError) {
  const auto mirror = StartMirror();
  const Tree synced = FillAndSync();
  ExpectConverged(synced);

  service.Requests().Clear();
  const std::string away = m_root + "/away";
  if (GetParam() == "moved away") {
    fs::rename(Local(), away);
  } else if (GetParam() == "deleted") {
    fs::remove_all(Local());
  } else {
    fs::rename(Local(), away);
    fs::create_directories(Local());
  }
  ASSERT_TRUE(WaitForState(mirror, IMirror::kFailedToOpen)) << "state " << mirror->GetStatus().state << Events();
  // Several passes of both detectors later.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Count("del"), 0u) << Events();
  EXPECT_TRUE(SameShape(RemoteTree(), synced)) << "remote:" << RemoteTree();
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kFailedToOpen);
  // A folder that went is not made anew (a folder moved back would land inside the one made), and the
  // mirror never takes one for a replacement of its folder.
  const bool replaced = GetParam() == "replaced by an empty folder";
  EXPECT_EQ(fs::exists(Local()), replaced);
  if (replaced) {
    // A look between the move and the making of the new folder finds the folder missing, which is true too.
    EXPECT_TRUE(ToldLost(ExLocalFolderLost::Replaced) || ToldLost(ExLocalFolderLost::Missing)) << Events();
  } else {
    EXPECT_FALSE(ToldLost(ExLocalFolderLost::Replaced)) << Events();
    EXPECT_TRUE(ToldLost(ExLocalFolderLost::Missing)) << Events();
  }
  // Nothing synchronizes without the folder: no synchronization is reported complete.
  EXPECT_EQ(CompletedAfterTheLoss(), 0u) << Events();
  if (GetParam() == "deleted") return;

  if (replaced) fs::remove_all(Local());
  fs::rename(away, Local());
  service.Requests().Clear();
  mirror->Restart(mirror);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning)) << Events();
  ExpectConverged(synced);
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);
  EXPECT_EQ(service.Requests().Count("getfile"), 0u);
  EXPECT_EQ(service.Requests().Count("del"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, LostLocalFolderTest,
                         ::testing::Values("moved away", "deleted", "replaced by an empty folder"),
                         [](const auto& info) {
                           std::string name;
                           for (const char c : info.param) {
                             if (c != ' ') name += c;
                           }
                           return name;
                         });

// ---- A local folder replaced while nothing runs ----

class FolderReplacedWhileStoppedTest : public LostLocalFolderTest {
 protected:
  std::string Database() const { return Conf() + "/0001[local]/db.dat"; }
  // The set made again, with its one mirror.
  std::shared_ptr<IMirror> StartSetAgain() {
    CreateSet();
    const auto mirrors = sync->GetMirrors();
    EXPECT_EQ(mirrors.size(), 1u);
    return mirrors.empty() ? nullptr : mirrors[0];
  }
  // The mirror told that its folder is another one than the one synchronized.
  bool ToldReplaced() const { return ToldLost(ExLocalFolderLost::Replaced); }
  // Replaces the mirror's folder by an empty one, as an unmounted disk leaves its mount point.
  void ReplaceByEmptyFolder() {
    fs::rename(Local(), m_root + "/away");
    fs::create_directories(Local());
  }
  void PutBack() {
    fs::remove_all(Local());
    fs::rename(m_root + "/away", Local());
  }
  // Records as older versions kept them: without the folder's identity.
  void ForgetIdentity() {
    SQLite::Connection database(Common::FromFileNameBytes(Database()));
    database.Exec(L"DELETE FROM attributes WHERE na_me <> 'Version';");
  }
};

// The next start finds another folder than the one the records were made in: nothing is sent, the folder
// stays empty and the mirror stays in its error state. With the folder back it carries on without any
// transfer.
TEST_F(FolderReplacedWhileStoppedTest, TheNextStartSendsNothingAndTheRightFolderCarriesOn) {
  StartMirror();
  const Tree synced = FillAndSync();
  ExpectConverged(synced);
  sync.reset();

  ReplaceByEmptyFolder();
  service.Requests().Clear();
  auto mirror = StartSetAgain();
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kFailedToOpen)) << "state " << mirror->GetStatus().state << Events();
  // The mirror takes its error state before its handler hears the event that says why: the event follows.
  EXPECT_TRUE(Eventually([&] { return ToldReplaced(); })) << Events();
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Count("del"), 0u);
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);
  EXPECT_EQ(service.Requests().Count("getfile"), 0u);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kFailedToOpen);
  EXPECT_TRUE(LocalTree().empty()) << LocalTree();
  EXPECT_TRUE(SameShape(RemoteTree(), synced)) << "remote:" << RemoteTree();

  mirror.reset();
  sync.reset();
  PutBack();
  service.Requests().Clear();
  mirror = StartSetAgain();
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning)) << Events();
  ExpectConverged(synced);
  EXPECT_EQ(service.Requests().Count("putfile"), 0u);
  EXPECT_EQ(service.Requests().Count("getfile"), 0u);
  EXPECT_EQ(service.Requests().Count("del"), 0u);
}

// Records made before the identity was kept take the folder in place at the next start, once: from then on
// a replaced folder is found as well.
TEST_F(FolderReplacedWhileStoppedTest, OlderRecordsTakeTheFolderInPlaceOnce) {
  StartMirror();
  const Tree synced = FillAndSync();
  ExpectConverged(synced);
  sync.reset();
  ForgetIdentity();

  service.Requests().Clear();
  auto mirror = StartSetAgain();
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning)) << Events();
  ExpectConverged(synced);
  EXPECT_EQ(service.Requests().Count("putfile") + service.Requests().Count("getfile"), 0u);
  mirror.reset();
  sync.reset();

  ReplaceByEmptyFolder();
  service.Requests().Clear();
  mirror = StartSetAgain();
  ASSERT_TRUE(mirror);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kFailedToOpen)) << "state " << mirror->GetStatus().state << Events();
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Count("del"), 0u);
  EXPECT_TRUE(SameShape(RemoteTree(), synced)) << "remote:" << RemoteTree();
}

// The mirror's folder moved away: the service was still listed every interval and the mirror reported a
// synchronization under way; a copy of the folder put in its place was taken by the restart ("Resume
// sync"), and only the synchronization after the restart's wait called it another folder. While the folder
// is lost nothing is asked of the service and the mirror is idle; the restart refuses the copy at once,
// with the reason, and takes the folder itself back.
TEST_F(FolderReplacedWhileStoppedTest, ALostFolderIsNotListedAndARestartRefusesACopyAtOnce) {
  // The restart's wait outlasts the test: what the restart says, it says at once.
  syncSettings.timing.restartDelay = std::chrono::minutes(10);
  const auto mirror = StartMirror();
  const Tree synced = FillAndSync();
  ExpectConverged(synced);

  fs::rename(Local(), m_root + "/away");
  ASSERT_TRUE(WaitForState(mirror, IMirror::kFailedToOpen)) << Events();
  service.Requests().Clear();
  mirror->SyncNow();
  // Several intervals of both detectors later.
  std::this_thread::sleep_for(std::chrono::milliseconds(10 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Size(), 0u) << "the service was asked " << service.Requests().All().front().method;
  EXPECT_EQ(mirror->GetProgressInfo().phase, IMirror::ProgressInfo::kIdle);

  fs::copy(m_root + "/away", Local(), fs::copy_options::recursive);
  handler.Clear();
  mirror->Restart(mirror);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kFailedToOpen);
  EXPECT_TRUE(ToldReplaced()) << Events();
  const IMirror::Status refused = mirror->GetStatus();
  ASSERT_EQ(refused.errors.size(), 1u);
  const auto* lost = dynamic_cast<const ExLocalFolderLost*>(refused.errors[0].get());
  ASSERT_NE(lost, nullptr);
  EXPECT_EQ(lost->GetReason(), ExLocalFolderLost::Replaced);
  EXPECT_EQ(mirror->GetProgressInfo().phase, IMirror::ProgressInfo::kIdle);

  PutBack();
  handler.Clear();
  mirror->Restart(mirror);
  EXPECT_NE(mirror->GetStatus().state, IMirror::kFailedToOpen) << Events();
  EXPECT_TRUE(mirror->GetStatus().errors.empty());
  EXPECT_FALSE(ToldReplaced()) << Events();
  EXPECT_EQ(service.Requests().Count("del") + service.Requests().Count("putfile"), 0u);
}

// A restart that a window asked for, ending after the set began to stop (a logoff): the mirror stays
// stopped, and the set's stop ends.
TEST_F(MirrorEndToEndTest, ARestartAfterTheSetBeganToStopLeavesTheMirrorStopped) {
  const auto mirror = StartMirror();
  ExpectConverged({});
  sync.reset();
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
  mirror->Restart(mirror);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kStopped);
  service.Requests().Clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Size(), 0u);
  mirror->Stop();
}

// A removed mirror leaves the set and its configuration folder goes; both trees stay as they are and are
// no longer synchronized.
TEST_F(MirrorEndToEndTest, RemoveEndsTheMirrorAndKeepsBothTrees) {
  const auto mirror = StartMirror();
  WriteFile(Local("kept.txt"), "kept");
  ExpectConverged({{"kept.txt", File("kept")}});

  mirror->Remove(mirror);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRemoved);
  EXPECT_TRUE(sync->GetMirrors().empty());
  EXPECT_EQ(handler.Count("removed"), 1);
  EXPECT_FALSE(fs::exists(Conf() + "/0001[local]"));

  service.Requests().Clear();
  WriteFile(Local("after.txt"), "after");
  service.Model().SeedFile(kFs, Remote("remote.txt"), "remote");
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * syncSettings.syncInterval));
  EXPECT_EQ(service.Requests().Size(), 0u);
  EXPECT_EQ(LocalTree(), (Tree{{"kept.txt", LocalTree().at("kept.txt")}, {"after.txt", LocalTree().at("after.txt")}}));
  EXPECT_EQ(RemoteTree().size(), 2u);
}

// ---- A preparation that fails ----

// The causes a preparation fails with, try by try, before one succeeds; and how many of them the log tells.
struct FailingPreparation {
  const char* name;
  std::vector<int> causes;  // the system error of each failed try, in order
  std::size_t told;
};

void PrintTo(const FailingPreparation& c, std::ostream* out) { *out << c.name; }

class FailingPreparationTest : public MirrorEndToEndTest, public ::testing::WithParamInterface<FailingPreparation> {
 protected:
  // The events of level error that tell of a failed preparation.
  std::vector<CHVXReqLogEvent::Event> PreparationFailures() const {
    std::vector<CHVXReqLogEvent::Event> told;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Error &&
          notice.event.m_text.find(L"could not be prepared") != std::wstring::npos) {
        told.push_back(notice.event);
      }
    }
    return told;
  }
};

// The local detector cannot be made for the first tries (too many open files, say). Each failed try leaves
// the mirror not opened with the cause, for the user to see, and the next try waits for the engine's retry
// pause, doubling from the first up to the limit; the log tells a cause once however often it comes back
// (a new cause is told again). Once a try succeeds the mirror runs and synchronizes.
TEST_P(FailingPreparationTest, IsToldOnceAndTriedAgainAfterGrowingPauses) {
  const std::vector<int>& causes = GetParam().causes;
  syncSettings.timing.retryFirstPause = std::chrono::milliseconds(100);
  syncSettings.timing.retryPauseLimit = std::chrono::milliseconds(400);
  const std::wstring watched = Common::FromFileNameBytes(Local());
  std::mutex lock;
  std::vector<std::chrono::steady_clock::time_point> tries;  // guarded by lock
  std::vector<IMirror::Status> seen;                         // the mirror's status at each try after the first
  std::atomic<IMirror*> made{nullptr};
  Impl2::ChangeProcessorParts parts = Impl2::EngineProcessorParts();
  parts.makeLocalDetector = [&, engine = parts.makeLocalDetector](const Impl2::LocalDetectorContext& context) {
    std::size_t tried = 0;
    {
      const std::lock_guard held(lock);
      tries.push_back(std::chrono::steady_clock::now());
      tried = tries.size();
      if (tried > 1 && made.load() != nullptr) seen.push_back(made.load()->GetStatus());
    }
    if (tried <= causes.size()) {
      throw Common::ExFile(Common::ExFile::Open, watched, 4, causes[tried - 1]);
    }
    return engine(context);
  };
  CreateSet(std::move(parts));
  const auto mirror = AddMirror(Local());
  made = mirror.get();
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning, std::chrono::seconds(60)))
      << "state " << mirror->GetStatus().state << Events();
  WriteFile(Local("after.txt"), "made once it runs");
  ExpectConverged({{"after.txt", File("made once it runs")}});

  const std::lock_guard held(lock);
  ASSERT_EQ(tries.size(), causes.size() + 1) << Events();
  const RetryPolicy policy{syncSettings.timing.retryFirstPause, syncSettings.timing.retryPauseLimit};
  for (std::size_t failure = 1; failure <= causes.size(); ++failure) {
    using std::chrono::microseconds;
    EXPECT_GE(std::chrono::duration_cast<microseconds>(tries[failure] - tries[failure - 1]).count(),
              std::chrono::duration_cast<microseconds>(policy.PauseAfter(static_cast<int>(failure))).count())
        << "the try after failure " << failure;
  }
  EXPECT_EQ(policy.PauseAfter(1), std::chrono::milliseconds(100));
  EXPECT_EQ(policy.PauseAfter(3), std::chrono::milliseconds(400));
  EXPECT_EQ(policy.PauseAfter(5), std::chrono::milliseconds(400));
  // The user sees the mirror not opened, with the cause, while it waits for the next try.
  ASSERT_EQ(seen.size(), causes.size());
  for (std::size_t failure = 0; failure < seen.size(); ++failure) {
    EXPECT_EQ(seen[failure].state, IMirror::kFailedToOpen) << failure;
    ASSERT_EQ(seen[failure].errors.size(), 1u) << failure;
    const auto* cause = dynamic_cast<const Common::ExFile*>(seen[failure].errors[0].get());
    ASSERT_NE(cause, nullptr) << failure;
    EXPECT_EQ(cause->GetErrno(), causes[failure]) << failure;
    EXPECT_EQ(cause->GetPath(), watched);
  }
  EXPECT_TRUE(mirror->GetStatus().errors.empty());
  // Told once per cause, with the cause and the mirror's folder.
  const std::vector<CHVXReqLogEvent::Event> told = PreparationFailures();
  ASSERT_EQ(told.size(), GetParam().told) << Events();
  for (const auto& event : told) {
    EXPECT_EQ(event.m_path, watched);
    const auto* cause = dynamic_cast<const Common::ExFile*>(event.GetException().get());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->GetPath(), watched);
    EXPECT_NE(event.m_text.find(L"tried again"), std::wstring::npos) << Common::ToUtf8(event.m_text);
  }
  EXPECT_EQ(dynamic_cast<const Common::ExFile&>(*told.front().GetException()).GetErrno(), causes.front());
  EXPECT_EQ(dynamic_cast<const Common::ExFile&>(*told.back().GetException()).GetErrno(), causes.back());
}

INSTANTIATE_TEST_SUITE_P(
    Preparation, FailingPreparationTest,
    ::testing::Values(FailingPreparation{"OneCauseFiveTimes", {EMFILE, EMFILE, EMFILE, EMFILE, EMFILE}, 1},
                      FailingPreparation{"ACauseThatChanges", {EMFILE, EMFILE, ENOSPC, ENOSPC}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HVXSync
