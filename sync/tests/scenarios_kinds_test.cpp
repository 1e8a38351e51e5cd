// Scenarios where an item of one side is of another kind on the other: symbolic links below the mirror's
// folder, folders the service deleted (or moved) while files were added below them here, items deleted here
// while the member renamed them, and items that became files or folders on one side while the other edited
// them. Each ends with the convergence check, with nothing lost: every content is a file here or a version
// on the service, what the service holds as deleted is only what the other member deleted, and what a link
// shows outside the folder is untouched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Text.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/LocalChangeDetector.h"
#include "sync/MirrorEngine.h"
#include "sync/MirrorProcessorEvents.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"
#include "sync/tests/WatcherGate.h"

namespace HVXSync::KindScenarios {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::MirrorStopsFirst;
using Testing::Tree;
using Testing::TreeItem;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

// A time on the service, in milliseconds since 1970, whole minutes after 2024-05-06 07:08:09.345 UTC.
long long ServiceTime(int minutes) { return 1714979289345LL + minutes * 60000LL; }

class KindsTest : public MirrorEndToEndTest {
 protected:
  KindsTest() { fs::create_directories(Outside()); }
  // The listener keeps nothing once the kept deletions go.
  ~KindsTest() override { service.Requests().SetListener({}); }

  std::string Outside(const std::string& relative = std::string()) const {
    return Under(m_root + "/outside", relative);
  }
  static void Write(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, contents);
  }
  // The files below a folder outside the mirror, with their contents.
  static std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
    return files;
  }

  // Holds the mirror's next look at the service for 5 s, from its first request: its time is taken now, its
  // listing is made after what the test does meanwhile. A new file of the member's ("other.txt") makes the
  // service changed to that look. True once the look is held.
  bool HoldTheNextLook() {
    auto held = std::make_shared<std::atomic<bool>>(false);
    service.Faults().AddWhen(
        [this, held](const ::Testing::RecordedRequest& request) {
          if (request.method != "lastdirchange" || held->exchange(true)) return false;
          service.Model().SeedFile(kFs, Remote("other.txt"), "their other file", ServiceTime(4));
          return true;
        },
        ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::seconds(5)), 1);
    return Eventually([&] { return held->load(); });
  }

  // The paths (relative to the mirror's folder) of the service's deleted files and folders below it.
  std::set<std::string> DeletedOnTheService() {
    std::set<std::string> deleted;
    for (bool folders : {false, true}) {
      for (const auto& item : service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true)) {
        std::string path = item.entry.path.substr(std::string(kRemoteFolder).size() + 1);
        if (!path.empty() && path.back() == '/') path.pop_back();
        deleted.insert(path);
      }
    }
    return deleted;
  }
  // The mirror running, with a synchronized folder "F" holding "f.txt" ("f") and "kept.txt" ("kept").
  void StartWithFolderF() {
    StartMirror();
    Write(Local("F/f.txt"), "f");
    Write(Local("F/kept.txt"), "kept");
    ExpectConvergedKeeping({{"F", Folder()}, {"F/f.txt", File("f")}, {"F/kept.txt", File("kept")}}, {"f", "kept"});
  }
  // Folder "F", renamed "G" here as the member put a file "G", stands aside beside the member's file on both
  // sides, with "f.txt" holding `f`; `deleted` is what the service holds as deleted.
  void ExpectFolderSetAsideBesideTheMembersG(const std::string& f, const std::set<std::string>& deleted) {
    ExpectConvergedKeeping({{"G", File("their G file")},
                            {"G (Sync Conflict)", Folder()},
                            {"G (Sync Conflict)/f.txt", File(f)},
                            {"G (Sync Conflict)/kept.txt", File("kept")}},
                           {"their G file", f, "kept"});
    EXPECT_EQ(DeletedOnTheService(), deleted);
  }
  // Both sides as expected, every one of `contents` kept, then the convergence check.
  void ExpectConvergedKeeping(const Tree& expected, const std::set<std::string>& contents) {
    ASSERT_TRUE(Eventually([&] {
      const Tree local = LocalTree();
      if (local != RemoteTree() || !SameShape(local, expected)) return false;
      const std::set<std::string> kept = KeptContents();
      return std::includes(kept.begin(), kept.end(), contents.begin(), contents.end());
    })) << "local:"
        << LocalTree() << "\nremote:" << RemoteTree() << "\nexpected:" << expected << "\nevents:" << Events();
    ExpectConverged(expected);
    const std::set<std::string> kept = KeptContents();
    for (const std::string& content : contents) EXPECT_EQ(kept.count(content), 1u) << content << " was lost";
  }
  // Keeps the paths of the deletions asked of the service from now on, also across the convergence check's
  // clearing of the recorder.
  void StartKeepingDeletions() {
    service.Requests().SetListener([this](const ::Testing::RecordedRequest& request) {
      if (request.method == "del") m_deletions.push_back(request.Parameter("path") + " -> " + request.errorId);
    });
  }
  // The deletions kept (no more are added once this returns).
  std::vector<std::string> StopKeepingDeletions() {
    service.Requests().SetListener({});
    return m_deletions;
  }
  // The warnings whose text holds `words`.
  std::size_t WarningsWith(const std::string& words) const {
    std::size_t count = 0;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
          Common::ToUtf8(notice.event.m_text).find(words) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

 private:
  std::vector<std::string> m_deletions;  // by the listener, until StopKeepingDeletions
};

// ---- Symbolic links below the folder ----

// A link to a folder outside, where another member then makes a folder with a file: nothing is written
// through the link; the link moves aside (one warning) and the member's folder and file come down. When
// the member deletes the folder again, the real folder goes, and the link and what it shows stay.
TEST_F(KindsTest, AFolderLinkIsNeverWrittenOrDeletedThrough) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  WriteFile(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"base.txt", File("base")}}, {"base"});
  Write(Outside("secret.txt"), "outside secret");
  Write(Outside("private/notes.txt"), "outside notes");
  const auto outsideBefore = FilesBelow(Outside());
  fs::create_directory_symlink(Outside(), Local("ext"));

  bob.MakeFolder(Remote("ext"));
  bob.Upload(Remote("ext/secret.txt"), "their secret", ServiceTime(1));
  bob.MakeFolder(Remote("ext/private"));
  bob.Upload(Remote("ext/private/notes.txt"), "their notes", ServiceTime(1));
  ExpectConvergedKeeping({{"base.txt", File("base")},
                          {"ext", Folder()},
                          {"ext/secret.txt", File("their secret")},
                          {"ext/private", Folder()},
                          {"ext/private/notes.txt", File("their notes")}},
                         {"base", "their secret", "their notes"});
  EXPECT_EQ(FilesBelow(Outside()), outsideBefore);
  EXPECT_TRUE(fs::is_symlink(Local("ext (Sync Conflict)")));
  EXPECT_EQ(fs::read_symlink(Local("ext (Sync Conflict)")), fs::path(Outside()));
  EXPECT_EQ(WarningsWith("symbolic link"), 1u) << Events();

  ASSERT_TRUE(bob.Delete(Remote("ext/private/notes.txt")));
  ASSERT_TRUE(bob.Delete(Remote("ext/private")));
  ASSERT_TRUE(bob.Delete(Remote("ext/secret.txt")));
  ASSERT_TRUE(bob.Delete(Remote("ext")));
  ExpectConvergedKeeping({{"base.txt", File("base")}}, {"base"});
  EXPECT_EQ(FilesBelow(Outside()), outsideBefore);
  EXPECT_TRUE(fs::is_symlink(Local("ext (Sync Conflict)")));
  EXPECT_EQ(DeletedOnTheService(),
            (std::set<std::string>{"ext", "ext/private", "ext/private/notes.txt", "ext/secret.txt"}));
}

// A synchronized file moved out of the folder while the mirror was stopped, a link to it put in its place,
// and the file edited by the member meanwhile: the member's edit comes down, and the link (which shows a
// file just like the one last synchronized) is not replaced by it but moves aside. The file the link shows
// is untouched, and nothing of it goes up.
TEST_F(KindsTest, AFileLinkMovesAsideForTheServicesFile) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  WriteFile(Local("base.txt"), "base");
  WriteFile(Local("plan.txt"), "plan");
  ExpectConvergedKeeping({{"base.txt", File("base")}, {"plan.txt", File("plan")}}, {"base", "plan"});
  WhileStopped([&] {
    fs::rename(Local("plan.txt"), Outside("plan.txt"));
    fs::create_symlink(Outside("plan.txt"), Local("plan.txt"));
    bob.Upload(Remote("plan.txt"), "their plan", ServiceTime(1));
  });
  ExpectConvergedKeeping({{"base.txt", File("base")}, {"plan.txt", File("their plan")}},
                         {"base", "plan", "their plan"});
  EXPECT_EQ(ReadFile(Outside("plan.txt")), "plan");
  EXPECT_TRUE(fs::is_symlink(Local("plan.txt (Sync Conflict)")));
  EXPECT_EQ(fs::read_symlink(Local("plan.txt (Sync Conflict)")), fs::path(Outside("plan.txt")));
  EXPECT_EQ(VersionContents("plan.txt").back(), "their plan");
  EXPECT_TRUE(DeletedOnTheService().empty());
  EXPECT_EQ(WarningsWith("symbolic link"), 1u) << Events();
}

// ---- A folder deleted on the service while files are added below it here ----

// The member deletes a folder while the mirror is stopped and files are added and edited below it here:
// the folder (and the one below it) is made again on the service and the files go up; what the member
// deleted stays in the service's deleted files. The mirror asks the service to delete nothing: the folder
// kept here is no deletion made here, before or after the service's folder is made again.
TEST_F(KindsTest, AFolderDeletedThereWhileFilesWereAddedHereIsMadeAgain) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("D/a.txt"), "a");
  Write(Local("D/b.txt"), "b");
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}, {"D/b.txt", File("b")}}, {"a", "b"});
  WhileStopped([&] {
    Write(Local("D/new.txt"), "new here");
    Write(Local("D/sub/deep.txt"), "deep here");
    Write(Local("D/a.txt"), "a edited here");
    ASSERT_TRUE(bob.Delete(Remote("D/a.txt")));
    ASSERT_TRUE(bob.Delete(Remote("D/b.txt")));
    ASSERT_TRUE(bob.Delete(Remote("D")));
    StartKeepingDeletions();
  });
  ExpectConvergedKeeping({{"D", Folder()},
                          {"D/a.txt", File("a edited here")},
                          {"D/new.txt", File("new here")},
                          {"D/sub", Folder()},
                          {"D/sub/deep.txt", File("deep here")}},
                         {"a edited here", "new here", "deep here"});
  EXPECT_EQ(DeletedOnTheService(), (std::set<std::string>{"D", "D/a.txt", "D/b.txt"}));
  EXPECT_EQ(StopKeepingDeletions(), std::vector<std::string>{});
}

// The same while the mirror runs: the member's deletion meets files written here at whatever moment.
TEST_F(KindsTest, AFolderDeletedThereWhileFilesAreWrittenHereIsMadeAgain) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("D/a.txt"), "a");
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}}, {"a"});
  ASSERT_TRUE(bob.Delete(Remote("D/a.txt")));
  ASSERT_TRUE(bob.Delete(Remote("D")));
  Write(Local("D/new.txt"), "new here");
  Write(Local("D/sub/deep.txt"), "deep here");
  ExpectConvergedKeeping(
      {{"D", Folder()}, {"D/new.txt", File("new here")}, {"D/sub", Folder()}, {"D/sub/deep.txt", File("deep here")}},
      {"new here", "deep here"});
}

// The member moves a folder "D" to "E" just as work made here goes into it: the service finds no folder of the
// old name for it, as if the member had deleted the folder. A folder moved is no folder deleted: the work goes
// where the folder went, and no empty folder of the old name comes back on either side. The move is made at
// the stand-in when the first upload or new folder below "D" arrives, before the service looks at its path,
// and once all the work is written here: the mirror then moves "D" here, and a file written after that
// would make a new folder "D" of the user's own.
struct WorkInAFolderMovedThere {
  const char* name;
  std::vector<std::pair<std::string, std::string>> written;  // below "D": the path and its contents
};
void PrintTo(const WorkInAFolderMovedThere& row, std::ostream* out) { *out << row.name; }
class FolderMovedThereTest : public KindsTest, public ::testing::WithParamInterface<WorkInAFolderMovedThere> {};

TEST_P(FolderMovedThereTest, TheWorkGoesWhereTheFolderWent) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("D/a.txt"), "a");
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}}, {"a"});
  // Shared with the rule, which outlives the test's body.
  const auto moved = std::make_shared<std::atomic<bool>>(false);
  const auto allWritten = std::make_shared<std::atomic<bool>>(false);
  service.Faults().AddWhen(
      [this, moved, allWritten](const ::Testing::RecordedRequest& request) {
        const bool intoTheFolder = (request.method == "putfile" || request.method == "mkdir") &&
                                   request.Parameter("path").starts_with(Remote("D/"));
        if (intoTheFolder && !moved->exchange(true)) {
          Eventually([&] { return allWritten->load(); });
          service.Model().Rename("bob", kFs, std::nullopt, {{Remote("D"), Remote("E")}}, false, false);
        }
        return false;
      },
      ::Testing::Fault::WithStatus(500), ::Testing::FaultPlan::kAlways);

  Tree expected = {{"E", Folder()}, {"E/a.txt", File("a")}};
  std::set<std::string> contents;
  for (const auto& [path, written] : GetParam().written) {
    Write(Local("D/" + path), written);
    expected["E/" + path] = File(written);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) expected["E/" + path.substr(0, slash)] = Folder();
    contents.insert(written);
  }
  allWritten->store(true);
  ASSERT_TRUE(Eventually([&] { return moved->load(); })) << Events();
  ExpectConvergedKeeping(expected, contents);
  EXPECT_TRUE(DeletedOnTheService().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, FolderMovedThereTest,
                         ::testing::Values(WorkInAFolderMovedThere{"ANewFile", {{"new.txt", "new here"}}},
                                           WorkInAFolderMovedThere{"NewFilesAndAFolder",
                                                                   {{"new.txt", "new here"},
                                                                    {"other.txt", "other here"},
                                                                    {"sub/deep.txt", "deep here"}}},
                                           WorkInAFolderMovedThere{"AnEdit", {{"a.txt", "a edited here"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The member turns a folder into a file just after a file made here went up into it, while the mirror's look
// at the service that began before that upload was recorded is still on its way: the listing shows the folder
// gone, but not the file the member deleted with it (its record is newer than the look). The local folder
// stays for that file and moves aside for the member's file; the file must go up with it. Kept as
// synchronized, it rested in the folder set aside, never sent, while the service held that folder empty.
// Held at the stand-in: the look's first request, until the upload is recorded and the member is done.
TEST_F(KindsTest, AFileUploadedJustBeforeItsFolderBecameAFileThereGoesUpWithTheFolderSetAside) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("y/a.txt"), "a");
  ExpectConvergedKeeping({{"y", Folder()}, {"y/a.txt", File("a")}}, {"a"});

  // The next look at the service is held: its time is taken before the upload below is recorded, and its
  // listing is made after the member's work. A new file of the member's makes the service changed to it.
  ASSERT_TRUE(HoldTheNextLook()) << Events();
  const std::size_t listingsBefore = service.Requests().Count("fastdir");
  Write(Local("y/new.txt"), "new here");
  ASSERT_TRUE(Eventually([&] { return Events().find("event 8 " + Local("y/new.txt")) != std::string::npos; }))
      << Events();
  ASSERT_TRUE(bob.Delete(Remote("y/new.txt")));
  ASSERT_TRUE(bob.Delete(Remote("y/a.txt")));
  ASSERT_TRUE(bob.Delete(Remote("y")));
  bob.Upload(Remote("y"), "their y file", ServiceTime(5));
  ASSERT_EQ(service.Requests().Count("fastdir"), listingsBefore) << "the look was not held until the member was done";

  ExpectConvergedKeeping({{"other.txt", File("their other file")},
                          {"y", File("their y file")},
                          {"y (Sync Conflict)", Folder()},
                          {"y (Sync Conflict)/new.txt", File("new here")}},
                         {"their other file", "their y file", "new here"});
}

// The other order: the service takes a file made here into a folder, the member deletes the folder with it,
// and the mirror records the folder's deletion (keeping its folder for the file, and making it again on the
// service) before the answer to the upload arrives. The file must go up again into the folder made again.
// Recorded as synchronized on the late answer, it rested here unsent while the service's folder made again
// stayed empty. Held at the stand-in: the look's first request, as above, until the member is done, and the
// upload's answer, once the service took the file, until the folder was made again.
TEST_F(KindsTest, AFileWhoseUploadIsAnsweredAfterItsFolderWasDeletedThereGoesUpAgain) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("y/a.txt"), "a");
  ExpectConvergedKeeping({{"y", Folder()}, {"y/a.txt", File("a")}}, {"a"});

  ASSERT_TRUE(HoldTheNextLook()) << Events();
  const auto uploadsTheNewFile = [](const ::Testing::RecordedRequest& request) {
    if (request.method != "putfile") return false;
    const auto parameters = request.Parameters();
    return std::any_of(parameters.begin(), parameters.end(), [](const auto& parameter) {
      return parameter.first.rfind("path", 0) == 0 && parameter.second.ends_with("/y/new.txt");
    });
  };
  service.Faults().AddWhen(uploadsTheNewFile,
                           ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::seconds(12)), 1);
  Write(Local("y/new.txt"), "new here");
  ASSERT_TRUE(Eventually([&] { return service.Model().ListIfPresent("alice", kFs, Remote("y/new.txt")).has_value(); }))
      << Events();
  ASSERT_TRUE(bob.Delete(Remote("y/new.txt")));
  ASSERT_TRUE(bob.Delete(Remote("y/a.txt")));
  ASSERT_TRUE(bob.Delete(Remote("y")));
  ASSERT_TRUE(Eventually([&] { return service.Model().ListIfPresent("alice", kFs, Remote("y")).has_value(); }))
      << Events();
  ASSERT_EQ(Events().find("event 8 " + Local("y/new.txt")), std::string::npos)
      << "the upload was answered before the folder was made again" << Events();

  ExpectConvergedKeeping({{"other.txt", File("their other file")}, {"y", Folder()}, {"y/new.txt", File("new here")}},
                         {"their other file", "new here"});
}

// The member renames a file, then deletes it under its new name and puts another item there, a folder or a
// file, while the rename has not been carried out here yet (the local move fails for now, as for a file in
// use): the listing that shows the new item no longer holds the renamed file, whose deletion must reach the
// file here under its old name. The new item's entry comes before the file's in the listing's order (it is
// made elsewhere until its id does, then moved in): taken for an item that had only left the new item's
// path, the file lost its records, and it rested here for good while the service no longer held it.
struct ReplacedAfterItsRename {
  const char* name;
  bool folder;  // the new item is a folder with a file in it, or a file
};
void PrintTo(const ReplacedAfterItsRename& row, std::ostream* out) { *out << row.name; }
class ReplacedAfterItsRenameTest : public KindsTest, public ::testing::WithParamInterface<ReplacedAfterItsRename> {};

TEST_P(ReplacedAfterItsRenameTest, TheFileIsDeletedHereUnderItsOldName) {
  using Platform::Testing::FileCall;
  const bool folder = GetParam().folder;
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("a.txt"), "a");
  Write(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"a.txt", File("a")}, {"base.txt", File("base")}}, {"a", "base"});
  const std::string fileId = service.Model().List("alice", kFs, Remote("a.txt"), false, true).entryId;
  std::string made;
  for (int tried = 0; made.empty() && tried < 200; ++tried) {
    const std::string candidate = "/Elsewhere/new" + std::to_string(tried);
    const std::string id = folder ? service.Model().SeedFolder(kFs, candidate)
                                  : service.Model().SeedFile(kFs, candidate, "their new b", ServiceTime(4));
    if (id < fileId) made = candidate;
  }
  ASSERT_FALSE(made.empty());
  if (folder) service.Model().SeedFile(kFs, made + "/inside.txt", "their inside file", ServiceTime(4));

  Platform::Testing::ScopedFileFaultsForTest faults;
  const MirrorStopsFirst stopsFirst(sync);
  const std::wstring here = Common::FromFileNameBytes(Local("a.txt"));
  faults.Fail(FileCall::Move, here, Platform::kErrorSharingViolation);
  bob.Rename(Remote("a.txt"), Remote("b.txt"));
  ASSERT_TRUE(Eventually([&] { return faults.CountCalls(FileCall::Move, here) > 0; })) << Events();
  // The member's deletion and new item reach the mirror in one listing.
  auto held = std::make_shared<std::atomic<bool>>(false);
  service.Faults().AddWhen(
      [held](const ::Testing::RecordedRequest& request) {
        return request.method == "lastdirchange" && !held->exchange(true);
      },
      ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::seconds(2)), 1);
  ASSERT_TRUE(Eventually([&] { return held->load(); }));
  ASSERT_TRUE(bob.Delete(Remote("b.txt")));
  bob.Rename(made, Remote("b.txt"));
  ASSERT_TRUE(Eventually([&] {
    return folder ? fs::is_directory(Local("b.txt")) : fs::is_regular_file(Local("b.txt"));
  })) << Events();
  faults.Clear();

  if (folder) {
    ExpectConvergedKeeping(
        {{"b.txt", Folder()}, {"b.txt/inside.txt", File("their inside file")}, {"base.txt", File("base")}},
        {"their inside file", "base"});
  } else {
    ExpectConvergedKeeping({{"b.txt", File("their new b")}, {"base.txt", File("base")}}, {"their new b", "base"});
  }
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>{"b.txt"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ReplacedAfterItsRenameTest,
                         ::testing::Values(ReplacedAfterItsRename{"ByAFolder", true},
                                           ReplacedAfterItsRename{"ByAFile", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same here: the user renames a file, then, while the service refuses the rename for now, moves another
// file from outside the folder over it. The file last seen under the new name is gone, and its deletion goes
// up under the name the service has for it; taken for an item that had only left the path, the file lost its
// records, its rename never went up, and the service kept it under its old name for good.
TEST_F(KindsTest, AFileRenamedHereAndReplacedBeforeItsRenameWentUpIsDeletedOnTheServiceUnderItsOldName) {
  StartMirror();
  Write(Local("a.txt"), "a");
  Write(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"a.txt", File("a")}, {"base.txt", File("base")}}, {"a", "base"});
  service.Faults().Add("ren", ::Testing::Fault::WithStatus(500, "<html>down</html>"), ::Testing::FaultPlan::kAlways);
  fs::rename(Local("a.txt"), Local("b.txt"));
  ASSERT_TRUE(Eventually([&] { return service.Requests().Count("ren") > 0; })) << Events();
  Write(Outside("new b"), "my new b");
  fs::rename(Outside("new b"), Local("b.txt"));
  ASSERT_TRUE(Eventually([&] {
    for (const auto& request : service.Requests().OfMethod("del")) {
      if (request.Parameter("path") == Remote("a.txt")) return true;
    }
    return false;
  })) << Events();
  service.Faults().Clear();
  ExpectConvergedKeeping({{"b.txt", File("my new b")}, {"base.txt", File("base")}}, {"my new b", "base"});
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>{"a.txt"});
}

// ---- An item deleted here while the member renames it ----

// A synchronized folder deleted here while the member renames it on the service: the member's folder, under
// its new name, is the one that stays, on both sides; the deletion made here never reached it.
TEST_F(KindsTest, AFolderDeletedHereWhileTheMemberRenamesItComesBackUnderItsNewName) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("D/a.txt"), "a");
  fs::create_directories(Local("D/sub"));
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}, {"D/sub", Folder()}}, {"a"});
  WhileStopped([&] {
    fs::remove(Local("D/sub"));
    bob.Rename(Remote("D/sub"), Remote("D/moved"));
  });
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}, {"D/moved", Folder()}}, {"a"});
  EXPECT_TRUE(DeletedOnTheService().empty());
}

// The same with a file: the member's file comes back under its new name, and nothing goes to the service's
// deleted files.
TEST_F(KindsTest, AFileDeletedHereWhileTheMemberRenamesItComesBackUnderItsNewName) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("D/a.txt"), "a");
  Write(Local("D/f.txt"), "f");
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}, {"D/f.txt", File("f")}}, {"a", "f"});
  WhileStopped([&] {
    fs::remove(Local("D/f.txt"));
    bob.Rename(Remote("D/f.txt"), Remote("D/g.txt"));
  });
  ExpectConvergedKeeping({{"D", Folder()}, {"D/a.txt", File("a")}, {"D/g.txt", File("f")}}, {"a", "f"});
  EXPECT_TRUE(DeletedOnTheService().empty());
}

// ---- Kinds changed on one side while the other edited ----

class KindChangeTest;

struct KindCase {
  const char* name;
  // Both sides hold this before the mirror stops.
  std::function<void(KindChangeTest&)> before;
  // What each side does while the mirror is stopped.
  std::function<void(KindChangeTest&, Testing::SecondMember&)> change;
  Tree expected;
  std::set<std::string> kept;
  std::set<std::string> deleted;  // what the service holds as deleted below the mirror's folder
};

void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

class KindChangeTest : public KindsTest, public ::testing::WithParamInterface<KindCase> {
 public:
  using KindsTest::Local;
  using KindsTest::Remote;
  using KindsTest::Write;
};

TreeItem FileOf(const std::string& contents) { return TreeItem{false, contents, 0}; }
const TreeItem kFolder{true, {}, 0};

const KindCase kKindCases[] = {
    // Our folder became a file while the member edited a file in it: ours moves aside and goes up, their
    // folder comes back with their edit; the folder's other file, deleted here, goes.
    {"FolderBecameAFileHereWhileEditedThere",
     [](KindChangeTest& t) {
       t.Write(t.Local("y/a.txt"), "a");
       t.Write(t.Local("y/b.txt"), "b");
     },
     [](KindChangeTest& t, Testing::SecondMember& bob) {
       fs::remove_all(t.Local("y"));
       t.Write(t.Local("y"), "my y file");
       bob.Upload(t.Remote("y/a.txt"), "their a edit", ServiceTime(5));
     },
     {{"y", kFolder}, {"y/a.txt", FileOf("their a edit")}, {"y (Sync Conflict)", FileOf("my y file")}},
     {"my y file", "their a edit"},
     {"y/b.txt"}},
    // Our folder became a file while the member moved a file into it: the service cannot delete the folder
    // (it is not empty), so ours moves aside and goes up and their folder comes back with the moved file;
    // the folder's other file, deleted here, goes.
    {"FolderBecameAFileHereWhileAFileWasMovedIntoItThere",
     [](KindChangeTest& t) {
       t.Write(t.Local("y/a.txt"), "a");
       t.Write(t.Local("m.txt"), "m");
     },
     [](KindChangeTest& t, Testing::SecondMember& bob) {
       fs::remove_all(t.Local("y"));
       t.Write(t.Local("y"), "my y file");
       bob.Rename(t.Remote("m.txt"), t.Remote("y/m.txt"));
     },
     {{"y", kFolder}, {"y/m.txt", FileOf("m")}, {"y (Sync Conflict)", FileOf("my y file")}},
     {"my y file", "m"},
     {"y/a.txt"}},
    // Our folder became a file while the member moved the folder: their folder keeps its new name with what
    // it held, and ours goes up under its own name.
    {"FolderBecameAFileHereWhileTheFolderWasMovedThere",
     [](KindChangeTest& t) { t.Write(t.Local("y/a.txt"), "a"); },
     [](KindChangeTest& t, Testing::SecondMember& bob) {
       fs::remove_all(t.Local("y"));
       t.Write(t.Local("y"), "my y file");
       bob.Rename(t.Remote("y"), t.Remote("moved"));
     },
     {{"moved", kFolder}, {"moved/a.txt", FileOf("a")}, {"y", FileOf("my y file")}},
     {"a", "my y file"},
     {}},
    // The member turned a file into a folder while it was edited here: our edit moves aside and goes up,
    // their folder comes down.
    {"FileBecameAFolderThereWhileEditedHere",
     [](KindChangeTest& t) { t.Write(t.Local("x.txt"), "base"); },
     [](KindChangeTest& t, Testing::SecondMember& bob) {
       t.Write(t.Local("x.txt"), "my edit");
       ASSERT_TRUE(bob.Delete(t.Remote("x.txt")));
       bob.MakeFolder(t.Remote("x.txt"));
       bob.Upload(t.Remote("x.txt/inner.txt"), "their inner", ServiceTime(5));
     },
     {{"x.txt", kFolder}, {"x.txt/inner.txt", FileOf("their inner")}, {"x.txt (Sync Conflict)", FileOf("my edit")}},
     {"my edit", "their inner"},
     {"x.txt"}},
    // A file turned into a folder here while the member renamed the file: the folder made here is another
    // item, which keeps its name and goes up; the member's file keeps its new name on both sides. (Moved in
    // the file's place, the folder took the file's new name here while the service held the file there.)
    {"FileBecameAFolderHereWhileRenamedThere",
     [](KindChangeTest& t) { t.Write(t.Local("x.txt"), "x"); },
     [](KindChangeTest& t, Testing::SecondMember& bob) {
       fs::remove(t.Local("x.txt"));
       t.Write(t.Local("x.txt/inner.txt"), "my inner");
       bob.Rename(t.Remote("x.txt"), t.Remote("renamed.txt"));
     },
     {{"renamed.txt", FileOf("x")}, {"x.txt", kFolder}, {"x.txt/inner.txt", FileOf("my inner")}},
     {"x", "my inner"},
     {}},
    // The member turned a folder into a file while files were added in it here: our folder moves aside with
    // the files added and goes up under its new name, their file comes down; the folder's file the member
    // deleted, unchanged here, goes.
    {"FolderBecameAFileThereWhileFilesWereAddedHere",
     [](KindChangeTest& t) { t.Write(t.Local("y/a.txt"), "a"); },
     [](KindChangeTest& t, Testing::SecondMember& bob) {
       t.Write(t.Local("y/new.txt"), "new here");
       t.Write(t.Local("y/sub/deep.txt"), "deep here");
       ASSERT_TRUE(bob.Delete(t.Remote("y/a.txt")));
       ASSERT_TRUE(bob.Delete(t.Remote("y")));
       bob.Upload(t.Remote("y"), "their y file", ServiceTime(5));
     },
     {{"y", FileOf("their y file")},
      {"y (Sync Conflict)", kFolder},
      {"y (Sync Conflict)/new.txt", FileOf("new here")},
      {"y (Sync Conflict)/sub", kFolder},
      {"y (Sync Conflict)/sub/deep.txt", FileOf("deep here")}},
     {"their y file", "new here", "deep here"},
     {"y", "y/a.txt"}},
};

TEST_P(KindChangeTest, BothItemsAreKeptOnBothSides) {
  const KindCase& kind = GetParam();
  Testing::SecondMember bob(service, settings, kFs);
  kind.before(*this);
  StartMirror();
  ASSERT_TRUE(Eventually([&] { return !RemoteTree().empty() && LocalTree() == RemoteTree(); }))
      << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  ExpectConverged(RemoteTree());
  WhileStopped([&] { kind.change(*this, bob); });
  ExpectConvergedKeeping(kind.expected, kind.kept);
  EXPECT_EQ(DeletedOnTheService(), kind.deleted);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, KindChangeTest, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Kinds changed here while the mirror runs ----

class KindChangedHereTest;

struct KindHereCase {
  const char* name;
  Tree before;                                       // both sides, synchronized
  std::function<void(KindChangedHereTest&)> change;  // made here while the mirror runs
  Tree after;
  std::set<std::string> deleted;  // what the service holds as deleted below the mirror's folder
};

void PrintTo(const KindHereCase& kind, std::ostream* out) { *out << kind.name; }

class KindChangedHereTest : public KindsTest, public ::testing::WithParamInterface<KindHereCase> {
 public:
  using KindsTest::Local;
  using KindsTest::Write;
};

// A synchronized item replaced here by one of the other kind under the same name while the mirror runs:
// the old item (a folder with what it held, or a file) is deleted on the service and the new one takes
// the name there. Without that the old item stayed on the service for good and the new one met it there
// for ever ("a folder stands at" for a file's upload).
TEST_P(KindChangedHereTest, TheOldItemGoesAndTheNewOneReachesTheService) {
  const KindHereCase& kind = GetParam();
  StartMirror();
  std::set<std::string> contents;
  for (const auto& [path, item] : kind.before) {
    if (item.isFolder) {
      fs::create_directories(Local(path));
    } else {
      Write(Local(path), item.contents);
      contents.insert(item.contents);
    }
  }
  ExpectConvergedKeeping(kind.before, contents);
  kind.change(*this);
  contents.clear();
  for (const auto& [path, item] : kind.after) {
    if (!item.isFolder) contents.insert(item.contents);
  }
  ExpectConvergedKeeping(kind.after, contents);
  EXPECT_EQ(DeletedOnTheService(), kind.deleted);
}

const KindHereCase kKindHereCases[] = {
    {"FolderBecameAFile",
     {{"y", kFolder}, {"y/a.txt", FileOf("a")}, {"y/b.txt", FileOf("b")}, {"base.txt", FileOf("base")}},
     [](KindChangedHereTest& t) {
       fs::remove_all(t.Local("y"));
       t.Write(t.Local("y"), "my y file");
     },
     {{"y", FileOf("my y file")}, {"base.txt", FileOf("base")}},
     {"y", "y/a.txt", "y/b.txt"}},
    {"FileBecameAFolder",
     {{"x.txt", FileOf("x")}, {"base.txt", FileOf("base")}},
     [](KindChangedHereTest& t) {
       fs::remove(t.Local("x.txt"));
       t.Write(t.Local("x.txt/inner.txt"), "my inner");
     },
     {{"x.txt", kFolder}, {"x.txt/inner.txt", FileOf("my inner")}, {"base.txt", FileOf("base")}},
     {"x.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, KindChangedHereTest, ::testing::ValuesIn(kKindHereCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A file system that runs a test's act as the mirror first reads what a folder holds once `ready` holds: the
// mirror has recorded the folder then, and not yet acted on it.
class ActsAsAFolderIsRead final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  ActsAsAFolderIsRead(std::wstring folder, std::function<bool()> ready, std::function<void()> act)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()),
        m_folder(std::move(folder)),
        m_ready(std::move(ready)),
        m_act(std::move(act)) {}

  DWORD FindFirstFile(const std::wstring& folder, const std::wstring& mask,
                      std::unique_ptr<Platform::FindHandle>& find) override {
    if (folder == m_folder && mask == L"*.*" && !m_acted && m_ready() && !m_acted.exchange(true)) m_act();
    return FaultInjectionFileSystem::FindFirstFile(folder, mask, find);
  }
  bool Acted() const { return m_acted; }

 private:
  const std::wstring m_folder;
  const std::function<bool()> m_ready;
  const std::function<void()> m_act;
  std::atomic<bool> m_acted{false};
};

// A folder turned into a file here while the member put a file into it: the service keeps the folder for
// that file, the file here moves aside for it, and the folder comes back here with the member's file. That
// folder is the one synchronized before, whatever is done with it before the mirror acts on it (the row's
// act, made as the mirror first reads the folder brought back). Recorded as a new folder, it took the old
// one's link to the service's folder along: turned into a file again, nothing deleted the service's folder,
// and the file met it at every try ("a folder stands at") while the sides never came together; moved there
// by the member, the mirror made a folder of the old name there for it, and an empty folder of that name
// stayed on both sides.
class FolderBroughtBackTest;

struct BroughtBackCase {
  const char* name;
  std::function<void(FolderBroughtBackTest&, Testing::SecondMember&)> act;
  Tree expected;
  std::set<std::string> kept;
  std::set<std::string> deleted;  // what the service holds as deleted below the mirror's folder
};

void PrintTo(const BroughtBackCase& row, std::ostream* out) { *out << row.name; }

class FolderBroughtBackTest : public KindsTest, public ::testing::WithParamInterface<BroughtBackCase> {
 public:
  using KindsTest::HoldTheNextLook;
  using KindsTest::Local;
  using KindsTest::Remote;
  using KindsTest::Write;
};

TEST_P(FolderBroughtBackTest, WhatIsDoneWithTheSynchronizedFolderReachesBothSides) {
  const BroughtBackCase& row = GetParam();
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("y/a.txt"), "a");
  Write(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"y", Folder()}, {"y/a.txt", File("a")}, {"base.txt", File("base")}}, {"a", "base"});

  ActsAsAFolderIsRead acting(
      Common::FromFileNameBytes(Local("y")), [&] { return ReadFile(Local("y/new.txt")) == "their new file"; },
      [&] { row.act(*this, bob); });
  const Platform::ScopedFileSystemForTest installed(acting);
  const MirrorStopsFirst stopsFirst(sync);
  WhileStopped([&] {
    fs::remove_all(Local("y"));
    Write(Local("y"), "my y file");
    bob.Upload(Remote("y/new.txt"), "their new file", ServiceTime(5));
  });
  ASSERT_TRUE(Eventually([&] { return acting.Acted(); })) << Events();

  ExpectConvergedKeeping(row.expected, row.kept);
  EXPECT_EQ(DeletedOnTheService(), row.deleted);
}

const BroughtBackCase kBroughtBackCases[] = {
    {"TurnedIntoAFileAgainHere",
     [](FolderBroughtBackTest& t, Testing::SecondMember&) {
       fs::remove_all(t.Local("y"));
       t.Write(t.Local("y"), "my y file again");
     },
     {{"y", FileOf("my y file again")}, {"y (Sync Conflict)", FileOf("my y file")}, {"base.txt", FileOf("base")}},
     {"my y file again", "my y file", "base"},
     {"y", "y/a.txt", "y/new.txt"}},
    // The mirror learns of the move only after it could act on the folder.
    {"MovedThereByTheMember",
     [](FolderBroughtBackTest& t, Testing::SecondMember& bob) {
       ASSERT_TRUE(t.HoldTheNextLook());
       bob.Rename(t.Remote("y"), t.Remote("moved"));
     },
     {{"moved", kFolder},
      {"moved/new.txt", FileOf("their new file")},
      {"y (Sync Conflict)", FileOf("my y file")},
      {"other.txt", FileOf("their other file")},
      {"base.txt", FileOf("base")}},
     {"their new file", "my y file", "their other file", "base"},
     {"y/a.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FolderBroughtBackTest, ::testing::ValuesIn(kBroughtBackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A folder the mirror sets aside before the watcher tells of the move ----

// The engine's own parts, with the local watcher's thread held after a batch while the gate is armed.
class HeldWatcherTest : public KindsTest {
 protected:
  // The watchers call the gate until the mirror has stopped.
  ~HeldWatcherTest() override { sync.reset(); }

  void CreateGatedSet() { CreateSet(Testing::GatedProcessorParts(gate)); }

  Testing::WatcherGate gate;
};

// The user renames a synchronized folder "F" to "G" just as the member puts a file "G" and deletes "F/f.txt"
// (both made at the stand-in as the rename arrives): the service refuses the rename, the mirror moves the
// local folder aside under a conflict name and carries out the member's deletion, which reaches the file's
// old path and finds nothing there. The file went nowhere: it goes up with the folder set aside. With its
// records gone, it rested in that folder unseen for good while the service held the folder without it, when
// the watcher told of the move only after the deletion was recorded, as it does here: its thread is held
// from the user's rename on until then.
TEST_F(HeldWatcherTest, AFileADeletionMissedInAFolderSetAsideGoesUpWithTheFolder) {
  const Testing::SecondMember bob(service, settings, kFs);
  CreateGatedSet();
  StartWithFolderF();

  std::atomic<bool> met{false};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "ren" || met.exchange(true)) return false;
        service.Model().SeedFile(kFs, Remote("G"), "their G file", ServiceTime(5));
        service.Model().Delete("bob", kFs, {Remote("F/f.txt")}, false, std::nullopt);
        return false;
      },
      ::Testing::Fault::WithStatus(500), ::Testing::FaultPlan::kAlways);
  gate.Arm();
  fs::rename(Local("F"), Local("G"));
  ASSERT_TRUE(gate.WaitUntilHolding());
  const bool deletedHere =
      Eventually([&] { return Events().find("event 6 F/f.txt") != std::string::npos; }, std::chrono::seconds(20));
  gate.Release();
  ASSERT_TRUE(met.load()) << Events();
  ASSERT_TRUE(deletedHere) << "the member's deletion was not carried out while the watcher was held" << Events();

  ExpectFolderSetAsideBesideTheMembersG("f", {"F/f.txt"});
}

// As above, but the member deletes "F/f.txt" only once the mirror has seen its folder set aside: as the
// mirror's rename of "F" to the conflict name arrives, which fails once (a passing fault of the service), so
// that the deletion comes down before the rename's next try. The folder's synchronized files are listed at
// their old paths until its rename is done, so the deletion reaches "F/f.txt" and finds nothing there; the
// walk of the folder set aside, made when it first showed at its new name, had found the file listed. With
// its records taken by the deletion, the file rested in the folder set aside unseen for good while the
// service held the folder without it. Kept, it must not go up before the rename has brought the folder to
// its name there: the folder made for it would stand in the rename's way.
TEST_F(KindsTest, AFileTheMembersDeletionMissesAfterItsFolderWasSetAsideGoesUpWithTheFolder) {
  const Testing::SecondMember bob(service, settings, kFs);
  StartWithFolderF();

  std::atomic<int> renames{0};
  std::atomic<bool> deletedThere{false};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "ren") return false;
        if (renames.fetch_add(1) == 0) {
          service.Model().SeedFile(kFs, Remote("G"), "their G file", ServiceTime(5));
          return false;
        }
        if (request.Parameter("newpath").find("(Sync Conflict)") == std::string::npos || deletedThere.exchange(true)) {
          return false;
        }
        service.Model().Delete("bob", kFs, {Remote("F/f.txt")}, false, std::nullopt);
        return true;
      },
      ::Testing::Fault::WithStatus(500), ::Testing::FaultPlan::kAlways);
  fs::rename(Local("F"), Local("G"));
  ASSERT_TRUE(Eventually([&] { return deletedThere.load(); }, std::chrono::seconds(20))) << Events();

  ExpectFolderSetAsideBesideTheMembersG("f", {"F/f.txt"});
}

// The user renames a synchronized folder "F" to "G", and the service fails the rename a few times (a passing
// fault); a file saved in "G" meanwhile goes up once the rename has brought the folder there. Sent before,
// it found no "G" on the service and made it: the rename's next try met that folder in its way, the listing
// linked ours to it and the rename was dropped, so "F" stayed on the service with what was synchronized in
// it, listed here at its old paths for good.
TEST_F(KindsTest, AFileSavedInAFolderWhoseRenameFailsForAWhileGoesUpAfterTheRename) {
  StartMirror();
  Write(Local("F/kept.txt"), "kept");
  ExpectConvergedKeeping({{"F", Folder()}, {"F/kept.txt", File("kept")}}, {"kept"});

  std::atomic<int> refused{0};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) { return request.method == "ren" && refused.fetch_add(1) < 3; },
      ::Testing::Fault::WithStatus(500), ::Testing::FaultPlan::kAlways);
  fs::rename(Local("F"), Local("G"));
  ASSERT_TRUE(Eventually([&] { return refused.load() >= 1; })) << Events();
  Write(Local("G/new.txt"), "new");

  ExpectConvergedKeeping({{"G", Folder()}, {"G/kept.txt", File("kept")}, {"G/new.txt", File("new")}}, {"kept", "new"});
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>{});
}

// A file system that edits the file `file` (or makes it, when it is not there) as the mirror moves the item
// `moved` (the file itself or a folder above it): one write, whose one record the watcher collects before the gate
// holds it, so the move's records wait behind it. The watcher goes on once the folder that held the file, `lookedIn`,
// was read after the move: the local detector read the edit's record at its old path then, and found nothing there.
class EditsAsTheMirrorMovesIt final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  EditsAsTheMirrorMovesIt(const std::string& moved, std::string file, const std::string& lookedIn,
                          Testing::WatcherGate& gate)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()),
        m_moved(Common::FromFileNameBytes(moved)),
        m_file(std::move(file)),
        m_lookedIn(Common::FromFileNameBytes(lookedIn)),
        m_gate(gate) {}

  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    if (from != m_moved || m_edited.exchange(true)) return FaultInjectionFileSystem::MoveFileEx(from, to, flags);
    m_gate.Arm();
    const int file = ::open(m_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    m_written = file >= 0 && ::write(file, " edited", 7) == 7;
    if (file >= 0) ::close(file);
    m_held = m_gate.WaitUntilHolding();
    const DWORD error = FaultInjectionFileSystem::MoveFileEx(from, to, flags);
    m_movedAway = error == Platform::kErrorSuccess;
    return error;
  }
  DWORD FindFirstFile(const std::wstring& folder, const std::wstring& mask,
                      std::unique_ptr<Platform::FindHandle>& find) override {
    const DWORD found = FaultInjectionFileSystem::FindFirstFile(folder, mask, find);
    if (folder == m_lookedIn && m_movedAway && !m_lookedFor.exchange(true)) m_gate.Release();
    return found;
  }
  // The edit was written and its record held before the move, and the folder read since.
  bool Acted() const { return m_written && m_held && m_lookedFor; }

 private:
  const std::wstring m_moved;
  const std::string m_file;
  const std::wstring m_lookedIn;
  Testing::WatcherGate& m_gate;
  std::atomic<bool> m_edited{false};
  std::atomic<bool> m_written{false};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_movedAway{false};
  std::atomic<bool> m_lookedFor{false};
};

struct EditedAsideCase {
  const char* name;
  bool memberDeletesTheFile;
  std::set<std::string> deleted;  // what the service holds as deleted below the mirror's folder
};

void PrintTo(const EditedAsideCase& row, std::ostream* out) { *out << row.name; }

class EditedAsTheFolderGoesAsideTest : public HeldWatcherTest, public ::testing::WithParamInterface<EditedAsideCase> {};

// The user renames a synchronized folder "F" to "G" just as the member puts a file "G" (and, in a row, deletes
// "F/f.txt"): the service refuses the rename, and the mirror moves the local folder aside under a conflict name.
// The user's edit of "G/f.txt", saved as the mirror moves the folder, reached the local detector only after the
// move and before the watcher told of it: read at the old path, it found nothing, and the list moved what it
// last knew of the file with the folder. The edit rested here for good while the service kept the file as it
// was (or, with the member's deletion, the upload of the file found another size than the list's in every
// pass and ended without a word): it goes up in the folder set aside.
TEST_P(EditedAsTheFolderGoesAsideTest, AFileEditedAsItsFolderGoesAsideGoesUpWithTheEdit) {
  const EditedAsideCase& row = GetParam();
  const Testing::SecondMember bob(service, settings, kFs);
  CreateGatedSet();
  StartWithFolderF();

  std::atomic<bool> met{false};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method != "ren" || met.exchange(true)) return false;
        service.Model().SeedFile(kFs, Remote("G"), "their G file", ServiceTime(5));
        if (row.memberDeletesTheFile) service.Model().Delete("bob", kFs, {Remote("F/f.txt")}, false, std::nullopt);
        return false;
      },
      ::Testing::Fault::WithStatus(500), ::Testing::FaultPlan::kAlways);
  EditsAsTheMirrorMovesIt editing(Local("G"), Local("G/f.txt"), Local("G"), gate);
  const Platform::ScopedFileSystemForTest installed(editing);
  const MirrorStopsFirst stopsFirst(sync);
  fs::rename(Local("F"), Local("G"));
  const bool acted = Eventually([&] { return editing.Acted(); }, std::chrono::seconds(20));
  gate.Release();
  ASSERT_TRUE(met.load()) << Events();
  ASSERT_TRUE(acted) << "the edit was not read at the folder's old path after the move" << Events();

  ExpectFolderSetAsideBesideTheMembersG("f edited", row.deleted);
}

const EditedAsideCase kEditedAsideCases[] = {
    {"EditedHere", false, {}},
    {"EditedHereAndDeletedThere", true, {"F/f.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, EditedAsTheFolderGoesAsideTest, ::testing::ValuesIn(kEditedAsideCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EditedAsMovedCase {
  const char* name;
  const char* moved;     // what the member renames, and the mirror moves after it
  const char* movedTo;   // its new name
  const char* edited;    // the file the user edits as the mirror moves it, at its old path
  const char* lookedIn;  // the folder that held it
  const char* edit;      // the file's contents once edited
  Tree expected;
};

void PrintTo(const EditedAsMovedCase& row, std::ostream* out) { *out << row.name; }

class EditedAsTheMirrorMovesItTest : public HeldWatcherTest, public ::testing::WithParamInterface<EditedAsMovedCase> {};

// The member renames a synchronized folder, and the mirror moves the local folder after it. The user's edit
// of a file in it, saved as the mirror moves it, reached the local detector only after the move and
// before the watcher told of it: read at the old path, it found nothing, and the list moved what it last knew
// of the file along with the folder. The edit rested here for good while the service kept the file as it was
// (a new file made so never went up): it goes up at the file's new place.
TEST_P(EditedAsTheMirrorMovesItTest, TheEditGoesUpAtTheNewPlace) {
  const EditedAsMovedCase& row = GetParam();
  Testing::SecondMember bob(service, settings, kFs);
  CreateGatedSet();
  StartMirror();
  Write(Local("docs/f.txt"), "f");
  Write(Local("docs/sub/g.txt"), "g");
  Write(Local("x.txt"), "x");
  ExpectConvergedKeeping({{"docs", Folder()},
                          {"docs/f.txt", File("f")},
                          {"docs/sub", Folder()},
                          {"docs/sub/g.txt", File("g")},
                          {"x.txt", File("x")}},
                         {"f", "g", "x"});

  EditsAsTheMirrorMovesIt editing(Local(row.moved), Local(row.edited), Local(row.lookedIn), gate);
  const Platform::ScopedFileSystemForTest installed(editing);
  const MirrorStopsFirst stopsFirst(sync);
  bob.Rename(Remote(row.moved), Remote(row.movedTo));
  const bool acted = Eventually([&] { return editing.Acted(); }, std::chrono::seconds(20));
  gate.Release();
  ASSERT_TRUE(acted) << "the edit was not read at its old path after the move" << Events();

  ExpectConvergedKeeping(row.expected, {"f", "g", "x", row.edit});
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>());
}

const EditedAsMovedCase kEditedAsMovedCases[] = {
    {"AFileInAFolder",
     "docs",
     "papers",
     "docs/f.txt",
     "docs",
     "f edited",
     {{"papers", kFolder},
      {"papers/f.txt", FileOf("f edited")},
      {"papers/sub", kFolder},
      {"papers/sub/g.txt", FileOf("g")},
      {"x.txt", FileOf("x")}}},
    {"AFileInASubfolder",
     "docs",
     "papers",
     "docs/sub/g.txt",
     "docs/sub",
     "g edited",
     {{"papers", kFolder},
      {"papers/f.txt", FileOf("f")},
      {"papers/sub", kFolder},
      {"papers/sub/g.txt", FileOf("g edited")},
      {"x.txt", FileOf("x")}}},
    {"ANewFileInAFolder",
     "docs",
     "papers",
     "docs/new.txt",
     "docs",
     " edited",
     {{"papers", kFolder},
      {"papers/f.txt", FileOf("f")},
      {"papers/new.txt", FileOf(" edited")},
      {"papers/sub", kFolder},
      {"papers/sub/g.txt", FileOf("g")},
      {"x.txt", FileOf("x")}}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, EditedAsTheMirrorMovesItTest, ::testing::ValuesIn(kEditedAsMovedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A kind changed here while the mirror carries out the member's move of the item ----

// The member moves a synchronized folder, and just as the mirror sets out to move the local folder after it,
// the user turns the folder into a file of the same name: the mirror is held at its first look at the
// folder's path or at its move, whichever comes first, until the file stands there. The mirror's move must
// not carry the user's file off to the folder's new name, where the records took it for the member's folder
// and both sides rested apart: the member's folder keeps its new name and what it holds on both sides, and
// the user's file goes up under its own name.
TEST_F(KindsTest, AFolderTurnedIntoAFileAsTheMembersMoveOfItComesDownKeepsBoth) {
  using Platform::Testing::FileCall;
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("y/a.txt"), "a");
  Write(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"y", Folder()}, {"y/a.txt", File("a")}, {"base.txt", File("base")}}, {"a", "base"});

  Platform::Testing::ScopedFileFaultsForTest faults;
  const MirrorStopsFirst stopsFirst(sync);
  const std::wstring folder = Common::FromFileNameBytes(Local("y"));
  faults.Block(FileCall::GetAttributes, folder);
  faults.Block(FileCall::Move, folder);
  bob.Rename(Remote("y"), Remote("moved"));
  ASSERT_TRUE(Eventually([&] {
    return faults.WaitUntilBlocked(FileCall::GetAttributes, folder, 50) ||
           faults.WaitUntilBlocked(FileCall::Move, folder, 50);
  })) << Events();
  fs::remove_all(Local("y"));
  Write(Local("y"), "my y file");
  faults.Release(FileCall::GetAttributes, folder);
  faults.Release(FileCall::Move, folder);

  ExpectConvergedKeeping(
      {{"moved", Folder()}, {"moved/a.txt", File("a")}, {"y", File("my y file")}, {"base.txt", File("base")}},
      {"a", "my y file", "base"});
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>());
}

// The member's new file comes down just as the user makes a file of that name here: the mirror is held at
// its move of the download into place until the user's file stands there. The move must not replace the
// user's file, which nothing recorded yet: both files stay on both sides.
TEST_F(KindsTest, AFileMadeHereAsTheMembersNewFileOfItsNameComesDownKeepsBoth) {
  using Platform::Testing::FileCall;
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"base.txt", File("base")}}, {"base"});

  Platform::Testing::ScopedFileFaultsForTest faults;
  const MirrorStopsFirst stopsFirst(sync);
  const std::wstring file = Common::FromFileNameBytes(Local("n.txt"));
  faults.Block(FileCall::Move, file);
  bob.Upload(Remote("n.txt"), "their n", 1714979289345LL);
  ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, file, 20000)) << Events();
  Write(Local("n.txt"), "my n");
  faults.Release(FileCall::Move, file);

  ExpectConvergedKeeping(
      {{"base.txt", File("base")}, {"n.txt", File("their n")}, {"n.txt (Sync Conflict)", File("my n")}},
      {"base", "their n", "my n"});
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>());
}

// The user saves the synchronized file here just as the member's edit of it comes down: the mirror looked
// at the file and found the synchronized one, and is held at its move of the download into place until the
// save stands there (written in place, an editor's new file moved over it, or a folder of its name). The move
// must not replace what the user saved: the member's file takes the name, the user's item stays beside it
// under a conflict name, on both sides.
struct SavedAsTheEditComesDown {
  const char* name;
  // `file` is the synchronized file's path, `outside` a folder outside the mirror.
  std::function<void(const std::string& file, const std::string& outside)> save;
  Tree savedAside;  // what the save leaves at the conflict name (and below it)
  std::set<std::string> contents;
};

void PrintTo(const SavedAsTheEditComesDown& row, std::ostream* out) { *out << row.name; }

class SavedAsTheEditComesDownTest : public KindsTest, public ::testing::WithParamInterface<SavedAsTheEditComesDown> {};

TEST_P(SavedAsTheEditComesDownTest, KeepsTheSaveBesideTheMembersEdit) {
  using Platform::Testing::FileCall;
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("x.txt"), "x");
  ExpectConvergedKeeping({{"x.txt", File("x")}}, {"x"});

  Platform::Testing::ScopedFileFaultsForTest faults;
  const MirrorStopsFirst stopsFirst(sync);
  const std::wstring file = Common::FromFileNameBytes(Local("x.txt"));
  faults.Block(FileCall::Move, file);
  bob.Upload(Remote("x.txt"), "their x", ServiceTime(5));
  ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, file, 20000)) << Events();
  GetParam().save(Local("x.txt"), Outside());
  faults.Release(FileCall::Move, file);

  Tree expected = {{"x.txt", File("their x")}};
  for (const auto& [path, item] : GetParam().savedAside) expected["x.txt (Sync Conflict)" + path] = item;
  std::set<std::string> contents = GetParam().contents;
  contents.insert({"x", "their x"});
  ExpectConvergedKeeping(expected, contents);
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SavedAsTheEditComesDownTest,
    ::testing::Values(SavedAsTheEditComesDown{"InPlace",
                                              [](const std::string& file, const std::string&) {
                                                std::ofstream(file, std::ios::binary) << "my save";
                                              },
                                              {{"", FileOf("my save")}},
                                              {"my save"}},
                      SavedAsTheEditComesDown{"ByAnEditor",
                                              [](const std::string& file, const std::string& outside) {
                                                std::ofstream(outside + "/saved", std::ios::binary) << "my save";
                                                fs::rename(outside + "/saved", file);
                                              },
                                              {{"", FileOf("my save")}},
                                              {"my save"}},
                      SavedAsTheEditComesDown{"AsAFolder",
                                              [](const std::string& file, const std::string&) {
                                                fs::remove(file);
                                                fs::create_directory(file);
                                                std::ofstream(file + "/inner.txt", std::ios::binary) << "my inner";
                                              },
                                              {{"", kFolder}, {"/inner.txt", FileOf("my inner")}},
                                              {"my inner"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same where the member's edits of many small files come down together, in one set: the user saves one
// of them between the mirror's look at it and its move into place.
TEST_F(KindsTest, ASaveAsTheMembersEditsComeDownInASetIsKeptBesideThem) {
  using Platform::Testing::FileCall;
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Tree synced;
  std::set<std::string> contents;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    Write(Local(name), name);
    synced[name] = File(name);
    contents.insert(name);
  }
  ExpectConvergedKeeping(synced, contents);

  Platform::Testing::ScopedFileFaultsForTest faults;
  const MirrorStopsFirst stopsFirst(sync);
  const std::wstring file = Common::FromFileNameBytes(Local("f100.txt"));
  faults.Block(FileCall::Move, file);
  // Kept across the convergence check's clearing of the recorder.
  const auto inASet = std::make_shared<std::atomic<bool>>(false);
  service.Requests().SetListener([inASet](const ::Testing::RecordedRequest& request) {
    if (request.method == "getfile" && !request.Parameter("upcount").empty()) *inASet = true;
  });
  // Every edit is on the service before the mirror's next look lists it.
  ASSERT_TRUE(HoldTheNextLook());
  Tree expected = {{"other.txt", File("their other file")}, {"f100.txt (Sync Conflict)", File("my save")}};
  contents.insert({"their other file", "my save"});
  for (const auto& [name, item] : synced) {
    bob.Upload(Remote(name), "their " + name, ServiceTime(5));
    expected[name] = File("their " + name);
    contents.insert("their " + name);
  }
  ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Move, file, 20000)) << Events();
  std::ofstream(Local("f100.txt"), std::ios::binary) << "my save";
  faults.Release(FileCall::Move, file);

  ExpectConvergedKeeping(expected, contents);
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>());
  service.Requests().SetListener({});
  EXPECT_TRUE(*inASet) << "the edits came down one by one";
}

// A file system that lets the user act on a path right after one of the mirror's own acts there (a move
// from it, or an item put there, made or moved): within the mirror's call, once it succeeded, before the
// mirror records what it did. Once.
class UserActsRightAfter final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  enum class MirrorAct { kMoveFrom, kPutAt };

  UserActsRightAfter(MirrorAct act, std::wstring path, std::function<void()> userAct)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()),
        m_act(act),
        m_path(std::move(path)),
        m_userAct(std::move(userAct)) {}

  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    const DWORD error = FaultInjectionFileSystem::MoveFileEx(from, to, flags);
    if (error == Platform::kErrorSuccess &&
        ((m_act == MirrorAct::kMoveFrom && from == m_path) || (m_act == MirrorAct::kPutAt && to == m_path))) {
      ActOnce();
    }
    return error;
  }
  // A download put in place of the synchronized file trades names with it.
  DWORD ExchangeNames(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    const DWORD error = FaultInjectionFileSystem::ExchangeNames(from, to, flags);
    if (error == Platform::kErrorSuccess && m_act == MirrorAct::kPutAt && to == m_path) ActOnce();
    return error;
  }
  DWORD CreateDirectory(const std::wstring& path) override {
    const DWORD error = FaultInjectionFileSystem::CreateDirectory(path);
    if (error == Platform::kErrorSuccess && m_act == MirrorAct::kPutAt && path == m_path) ActOnce();
    return error;
  }
  bool Acted() const { return m_acted; }

 private:
  void ActOnce() {
    if (!m_acted.exchange(true)) m_userAct();
  }

  const MirrorAct m_act;
  const std::wstring m_path;
  const std::function<void()> m_userAct;
  std::atomic<bool> m_acted{false};
};

// The member moves a synchronized folder, the mirror moves the local folder after it, and the user turns the
// folder, under its new name, into a file before the mirror has recorded its move. The user deleted the
// member's folder with what it held, there as here, and the user's file goes up under that name. Recorded
// as the moved folder, the file rested here for good while the service kept the emptied folder.
TEST_F(KindsTest, AFolderTurnedIntoAFileRightAfterTheMembersMoveOfItCameDownGoesUp) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Write(Local("y/a.txt"), "a");
  Write(Local("base.txt"), "base");
  ExpectConvergedKeeping({{"y", Folder()}, {"y/a.txt", File("a")}, {"base.txt", File("base")}}, {"a", "base"});

  UserActsRightAfter turning(UserActsRightAfter::MirrorAct::kMoveFrom, Common::FromFileNameBytes(Local("y")), [&] {
    fs::remove_all(Local("moved"));
    Write(Local("moved"), "my moved file");
  });
  const Platform::ScopedFileSystemForTest installed(turning);
  const MirrorStopsFirst stopsFirst(sync);
  bob.Rename(Remote("y"), Remote("moved"));
  ASSERT_TRUE(Eventually([&] { return turning.Acted(); })) << Events();

  ExpectConvergedKeeping({{"moved", File("my moved file")}, {"base.txt", File("base")}}, {"my moved file", "base"});
  EXPECT_EQ(DeletedOnTheService(), (std::set<std::string>{"moved", "moved/a.txt"}));
}

// The user moves one synchronized file over another (mv z.txt x.txt): the move replaced x.txt, whose
// deletion goes to the service before the rename. Left in the records at the path the moved file took, the
// replaced file's deletion never went out; the rename met it on the service at every try and went aside as a
// conflict copy, and x.txt, gone here, stayed there for good.
TEST_F(KindsTest, AFileMovedOverAnotherReplacesItOnTheService) {
  StartMirror();
  Write(Local("x.txt"), "x");
  Write(Local("z.txt"), "z");
  ExpectConvergedKeeping({{"x.txt", File("x")}, {"z.txt", File("z")}}, {"x", "z"});

  fs::rename(Local("z.txt"), Local("x.txt"));

  ExpectConvergedKeeping({{"x.txt", File("z")}}, {"z"});
  EXPECT_EQ(DeletedOnTheService(), std::set<std::string>{"x.txt"});
}

// ---- What the user does to an item right after the mirror made, replaced or moved it here ----

class RightAfterTest;

struct RightAfterCase {
  const char* name;
  Tree before;                                                          // both sides, synchronized
  std::function<void(RightAfterTest&, Testing::SecondMember&)> member;  // the member's change
  UserActsRightAfter::MirrorAct act;                                    // the mirror's act that carries it out here ...
  std::string actPath;                                                  // ... on this path, right after which ...
  std::function<void(RightAfterTest&)> user;                            // ... the user does this
  Tree expected;
  std::set<std::string> kept;     // every content kept, as a file or a version on the service
  std::set<std::string> deleted;  // what the service holds as deleted below the mirror's folder
};

void PrintTo(const RightAfterCase& row, std::ostream* out) { *out << row.name; }

class RightAfterTest : public KindsTest, public ::testing::WithParamInterface<RightAfterCase> {
 public:
  using KindsTest::HoldTheNextLook;
  using KindsTest::Local;
  using KindsTest::Outside;
  using KindsTest::Remote;
  using KindsTest::Write;

  std::size_t RecordingFailures() const {
    std::size_t count = 0;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_code == Impl2::ProcessorEvents::kRecordingFailed) ++count;
    }
    return count;
  }
};

using MirrorAct = UserActsRightAfter::MirrorAct;

// The user replaces the file's contents with a new file of its own, as an editor saves.
void SaveAsAnEditorDoes(RightAfterTest& t, const std::string& relative, const std::string& contents) {
  t.Write(t.Outside("saved"), contents);
  fs::rename(t.Outside("saved"), t.Local(relative));
}

const RightAfterCase kRightAfterCases[] = {
    // A save, in place or as an editor writes a new file, reads as an edit made here: the record holds the
    // service's size and time, which the saved file does not have.
    {"ADownloadedEditSavedAgainInPlace",
     {{"x.txt", FileOf("x")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Upload(t.Remote("x.txt"), "their x", ServiceTime(5)); },
     MirrorAct::kPutAt,
     "x.txt",
     [](RightAfterTest& t) { t.Write(t.Local("x.txt"), "my save"); },
     {{"x.txt", FileOf("my save")}},
     {"x", "their x", "my save"},
     {}},
    {"ADownloadedEditSavedAgainByAnEditor",
     {{"x.txt", FileOf("x")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Upload(t.Remote("x.txt"), "their x", ServiceTime(5)); },
     MirrorAct::kPutAt,
     "x.txt",
     [](RightAfterTest& t) { SaveAsAnEditorDoes(t, "x.txt", "my save"); },
     {{"x.txt", FileOf("my save")}},
     {"x", "their x", "my save"},
     {}},
    {"ADownloadedNewFileSavedAgainByAnEditor",
     {},
     [](RightAfterTest& t, Testing::SecondMember& bob) {
       bob.Upload(t.Remote("new.txt"), "their new", ServiceTime(5));
     },
     MirrorAct::kPutAt,
     "new.txt",
     [](RightAfterTest& t) { SaveAsAnEditorDoes(t, "new.txt", "my save"); },
     {{"new.txt", FileOf("my save")}},
     {"their new", "my save"},
     {}},
    // The user deleted the member's file and made a folder of its name.
    {"ADownloadedFileTurnedIntoAFolder",
     {{"x.txt", FileOf("x")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Upload(t.Remote("x.txt"), "their x", ServiceTime(5)); },
     MirrorAct::kPutAt,
     "x.txt",
     [](RightAfterTest& t) {
       fs::remove(t.Local("x.txt"));
       t.Write(t.Local("x.txt/inner.txt"), "my inner");
     },
     {{"x.txt", kFolder}, {"x.txt/inner.txt", FileOf("my inner")}},
     {"my inner"},
     {"x.txt"}},
    // The user deleted the member's new folder and made a file of its name.
    {"AFolderMadeHereTurnedIntoAFile",
     {},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.MakeFolder(t.Remote("n")); },
     MirrorAct::kPutAt,
     "n",
     [](RightAfterTest& t) {
       fs::remove(t.Local("n"));
       t.Write(t.Local("n"), "my n file");
     },
     {{"n", FileOf("my n file")}},
     {"my n file"},
     {"n"}},
    {"AFileRenamedHereSavedAgain",
     {{"x.txt", FileOf("x")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Rename(t.Remote("x.txt"), t.Remote("r.txt")); },
     MirrorAct::kMoveFrom,
     "x.txt",
     [](RightAfterTest& t) { SaveAsAnEditorDoes(t, "r.txt", "my save"); },
     {{"r.txt", FileOf("my save")}},
     {"x", "my save"},
     {}},
    // The user moves another synchronized file of the folder over the renamed one.
    {"AFileRenamedHereReplacedByAnotherOfTheFolder",
     {{"x.txt", FileOf("x")}, {"z.txt", FileOf("z")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Rename(t.Remote("x.txt"), t.Remote("r.txt")); },
     MirrorAct::kMoveFrom,
     "x.txt",
     [](RightAfterTest& t) { fs::rename(t.Local("z.txt"), t.Local("r.txt")); },
     {{"r.txt", FileOf("z")}},
     {"z"},
     {"r.txt"}},
    // The same where renames listed together are carried out here as one batch.
    {"AFileRenamedHereInABatchReplacedByAnotherOfTheFolder",
     {{"x.txt", FileOf("x")}, {"y.txt", FileOf("y")}, {"z.txt", FileOf("z")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) {
       ASSERT_TRUE(t.HoldTheNextLook());
       bob.Rename(t.Remote("x.txt"), t.Remote("r.txt"));
       bob.Rename(t.Remote("y.txt"), t.Remote("s.txt"));
     },
     MirrorAct::kMoveFrom,
     "x.txt",
     [](RightAfterTest& t) { fs::rename(t.Local("z.txt"), t.Local("r.txt")); },
     {{"r.txt", FileOf("z")}, {"s.txt", FileOf("y")}, {"other.txt", FileOf("their other file")}},
     {"y", "z", "their other file"},
     {"r.txt"}},
    // The user deleted the file the member renamed, under its new name, before the mirror recorded the rename:
    // a deletion made here, which the service follows, not a failure of the mirror's.
    {"AFileRenamedHereDeleted",
     {{"x.txt", FileOf("x")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Rename(t.Remote("x.txt"), t.Remote("r.txt")); },
     MirrorAct::kMoveFrom,
     "x.txt",
     [](RightAfterTest& t) { fs::remove(t.Local("r.txt")); },
     {},
     {},
     {"r.txt"}},
    {"AFolderRenamedHereDeleted",
     {{"y", kFolder}, {"y/a.txt", FileOf("a")}},
     [](RightAfterTest& t, Testing::SecondMember& bob) { bob.Rename(t.Remote("y"), t.Remote("moved")); },
     MirrorAct::kMoveFrom,
     "y",
     [](RightAfterTest& t) { fs::remove_all(t.Local("moved")); },
     {},
     {},
     {"moved", "moved/a.txt"}},
};

// The member changes an item, the mirror carries the change out here, and the user changes the item again
// before the mirror has recorded what it did. The records hold what the mirror made, so the user's change is
// one of this side, and it reaches the service: an edit goes up, a kind changed replaces the member's item
// there, a deletion deletes it. Taken from what stood at the path by the time of the record, the user's item
// passed for the synchronized one: its edit or its kind rested here unsent while the service kept the
// member's item, and a deletion failed the record.
TEST_P(RightAfterTest, TheUsersChangeReachesTheService) {
  const RightAfterCase& row = GetParam();
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  Tree before = row.before;
  before["base.txt"] = FileOf("base");
  std::set<std::string> contents;
  for (const auto& [path, item] : before) {
    if (item.isFolder) {
      fs::create_directories(Local(path));
    } else {
      Write(Local(path), item.contents);
      contents.insert(item.contents);
    }
  }
  ExpectConvergedKeeping(before, contents);

  UserActsRightAfter acting(row.act, Common::FromFileNameBytes(Local(row.actPath)), [&] { row.user(*this); });
  const Platform::ScopedFileSystemForTest installed(acting);
  const MirrorStopsFirst stopsFirst(sync);
  row.member(*this, bob);
  ASSERT_TRUE(Eventually([&] { return acting.Acted(); })) << Events();

  Tree expected = row.expected;
  expected["base.txt"] = FileOf("base");
  std::set<std::string> kept = row.kept;
  kept.insert("base");
  ExpectConvergedKeeping(expected, kept);
  EXPECT_EQ(DeletedOnTheService(), row.deleted);
  EXPECT_EQ(RecordingFailures(), 0u) << Events();
}

INSTANTIATE_TEST_SUITE_P(Kinds, RightAfterTest, ::testing::ValuesIn(kRightAfterCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HVXSync::KindScenarios
