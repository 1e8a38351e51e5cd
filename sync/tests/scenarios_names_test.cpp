// Scenarios of names the service cannot hold or tell apart, against the web stand-in over HTTPS (which,
// like the service, compares names without case): names that are not UTF-8 or hold a control character,
// a name with a line break in the service's listing, and a case pair made after the first
// synchronization. Each ends with the convergence check: the synchronized items equal on both sides, the
// names left out still where they were, and two cycles later nothing asked of the service but whether
// anything changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "common/VisibleText.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"
#include "sync/tests/WatcherGate.h"
#include "testing/support/HostileText.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using Testing::MirrorEndToEndTest;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

class NameScenarioTest : public MirrorEndToEndTest {
 protected:
  // Converged apart from the items only one side holds: the synchronized items are equal on both sides
  // (names, kinds, contents, times to the second), each side holds its own items as they are, and two
  // more cycles later the mirror has asked only whether the service changed and neither side moved. The
  // requests made until both sides were as expected are handed back.
  std::vector<::Testing::RecordedRequest> ExpectConvergedApart(const Tree& synced, const Tree& localOnly,
                                                               const Tree& remoteOnly) {
    const auto without = [](Tree tree, const Tree& apart) {
      for (const auto& [path, item] : apart) tree.erase(path);
      return tree;
    };
    const auto holds = [](const Tree& tree, const Tree& items) {
      for (const auto& [path, item] : items) {
        const auto found = tree.find(path);
        if (found == tree.end() || found->second.isFolder != item.isFolder || found->second.contents != item.contents) {
          return false;
        }
      }
      return true;
    };
    const bool settled = Eventually(
        [&] {
          const Tree local = LocalTree();
          const Tree remote = RemoteTree();
          const Tree localSynced = without(local, localOnly);
          return localSynced == without(remote, remoteOnly) && SameShape(localSynced, synced) &&
                 holds(local, localOnly) && holds(remote, remoteOnly) &&
                 local.size() == synced.size() + localOnly.size() && remote.size() == synced.size() + remoteOnly.size();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    EXPECT_TRUE(settled) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << "\nsynchronized:" << synced
                         << "\nlocal only:" << localOnly << "\nremote only:" << remoteOnly << "\nevents:" << Events();
    const std::vector<::Testing::RecordedRequest> made = service.Requests().All();
    if (!settled) return made;
    ExpectTwoQuietRounds();
    return made;
  }

  // Starts the mirror with a folder "docs" and the file `synchronized` holding "report" in step, then gives the
  // file the second name `other` here (a hard link, left out) and waits until the two sides rest apart by
  // it. The file's entry id on the service.
  std::string SyncAFileWithASecondName(const std::string& synchronized, const std::string& other) {
    fs::create_directories(Local("docs"));
    WriteFile(Local(synchronized), "report");
    StartMirror();
    const Tree synced = {{"docs", Folder()}, {synchronized, File("report")}};
    ExpectConverged(synced);
    const std::string entryId = service.Model().List("alice", kFs, Remote(synchronized), false, true).entryId;
    fs::create_hard_link(Local(synchronized), Local(other));
    ExpectConvergedApart(synced, {{other, File("report")}}, {});
    return entryId;
  }

  // Every path a request named (path, newpath and their numbered forms).
  static std::vector<std::string> NamedPaths(const std::vector<::Testing::RecordedRequest>& requests) {
    std::vector<std::string> paths;
    for (const auto& request : requests) {
      for (const auto& [name, value] : request.Parameters()) {
        if (name.rfind("path", 0) == 0 || name.rfind("newpath", 0) == 0) paths.push_back(value);
      }
    }
    return paths;
  }

  // The warnings that a name is not synchronized, by the path they name.
  std::map<std::wstring, int> LeftOutWarnings() const {
    std::map<std::wstring, int> warned;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
          notice.event.m_text.find(L"is not synchronized") != std::wstring::npos) {
        ++warned[notice.event.m_path];
        // A warning quotes its name as it shows: one line that acts on no terminal.
        EXPECT_EQ(TestSupport::ActiveByte(Common::ToUtf8(notice.event.m_text), ""), std::nullopt);
      }
    }
    return warned;
  }
  std::wstring LocalPath(const std::string& relative) const { return Common::FromFileNameBytes(Local(relative)); }
};

// Two names that become one name once made UTF-8, a line break, a tab, a control character
// in a folder's name. None reaches the service, none is renamed or deleted, each is warned of once; the
// ordinary files beside them are synchronized as ever.
TEST_F(NameScenarioTest, NamesTheServiceCannotHoldStayWhereTheyAreWithOneWarningEach) {
  const auto mirror = StartMirror();
  WriteFile(Local("ok.txt"), "ok");
  ExpectConverged({{"ok.txt", File("ok")}});

  service.Requests().Clear();
  const std::vector<std::string> names = {"x\xe9.txt", "x\xe8.txt", "line\nbreak.txt", "tab\there.txt"};
  Tree localOnly;
  for (const std::string& name : names) {
    WriteFile(Local(name), "first " + name);
    localOnly[name] = File("first " + name);
  }
  fs::create_directories(Local("dir\x01"));
  WriteFile(Local("dir\x01/inside.txt"), "inside");
  localOnly["dir\x01"] = Folder();
  localOnly["dir\x01/inside.txt"] = File("inside");
  WriteFile(Local("plain.txt"), "plain");
  Tree synced = {{"ok.txt", File("ok")}, {"plain.txt", File("plain")}};
  auto made = ExpectConvergedApart(synced, localOnly, {});

  // Edited again: still nothing of them goes up, and no second warning.
  service.Requests().Clear();
  for (const std::string& name : names) {
    WriteFile(Local(name), "second, longer " + name);
    localOnly[name] = File("second, longer " + name);
  }
  const auto again = ExpectConvergedApart(synced, localOnly, {});
  made.insert(made.end(), again.begin(), again.end());

  for (const std::string& path : NamedPaths(made)) {
    EXPECT_EQ(path.find("\xEF\xBF\xBD"), std::string::npos) << path;
    EXPECT_EQ(path.find_first_of("\n\t\x01"), std::string::npos) << path;
  }
  std::map<std::wstring, int> expected = {{LocalPath("dir\x01"), 1}};
  for (const std::string& name : names) expected[LocalPath(name)] = 1;
  EXPECT_EQ(LeftOutWarnings(), expected);
}

// A line break in a name splits its line of the service's listing: that entry is passed over, the rest of
// the listing still counts. So a mirror of a hundred files, one with a line break made on either side,
// still takes a new file from the service; a line break or a tab in a service name is left out with a
// warning.
TEST_F(NameScenarioTest, ANameWithALineBreakDoesNotStopTheMirrorsDownloads) {
  Tree synced;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    service.Model().SeedFile(kFs, Remote(name), "file " + std::to_string(i));
    synced[name] = File("file " + std::to_string(i));
  }
  service.Model().SeedFile(kFs, Remote("their\nline.txt"), "theirs");
  service.Model().SeedFile(kFs, Remote("their\ttab.txt"), "tab");
  WriteFile(Local("my\nline.txt"), "mine");
  const Tree localOnly = {{"my\nline.txt", File("mine")}};
  const Tree remoteOnly = {{"their\nline.txt", File("theirs")}, {"their\ttab.txt", File("tab")}};

  StartMirror();
  ExpectConvergedApart(synced, localOnly, remoteOnly);
  service.Model().SeedFile(kFs, Remote("new.txt"), "new from the service");
  synced["new.txt"] = File("new from the service");
  ExpectConvergedApart(synced, localOnly, remoteOnly);

  // The entry the listing's reader passed over is left out as a name this side cannot take, once.
  const std::map<std::wstring, int> expected = {
      {LocalPath("my\nline.txt"), 1}, {L"/Mirror/their\ttab.txt", 1}, {L"/Mirror/their\nline.txt", 1}};
  EXPECT_EQ(LeftOutWarnings(), expected) << Events();
}

// a.txt is synchronized; A.txt is made beside it. The service cannot hold both: the synchronized file stays
// the synchronized one (its edits still go up), the newcomer is left out, and nothing is deleted on the
// service. A restart keeps it so: the records know which of the two was synchronized.
TEST_F(NameScenarioTest, OfACasePairMadeAfterTheFirstSynchronizationTheSynchronizedFileStays) {
  WriteFile(Local("a.txt"), "synchronized");
  StartMirror();
  ExpectConverged({{"a.txt", File("synchronized")}});
  const std::string entryId = service.Model().List("alice", kFs, Remote("a.txt"), false, true).entryId;

  service.Requests().Clear();
  WriteFile(Local("A.txt"), "newcomer");
  Tree synced = {{"a.txt", File("synchronized")}};
  const Tree localOnly = {{"A.txt", File("newcomer")}};
  auto made = ExpectConvergedApart(synced, localOnly, {});
  WriteFile(Local("a.txt"), "edited, longer");
  synced["a.txt"] = File("edited, longer");
  const auto edited = ExpectConvergedApart(synced, localOnly, {});
  made.insert(made.end(), edited.begin(), edited.end());
  for (const auto& request : made) {
    EXPECT_TRUE(request.method != "del" && request.method != "ren") << request.target;
    if (request.method == "putfile") {
      EXPECT_EQ(request.Parameter("path"), Remote("a.txt"));
    }
  }
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("a.txt"), false, true).entryId, entryId);
  ASSERT_EQ(LeftOutWarnings(), (std::map<std::wstring, int>{{LocalPath("A.txt"), 1}}));
  for (const auto& notice : handler.Notices()) {
    if (notice.kind == "event" && notice.event.m_path == LocalPath("A.txt")) {
      EXPECT_EQ(notice.event.m_path2, LocalPath("a.txt"));
    }
  }

  // Started again with both in the folder.
  sync.reset();
  service.Requests().Clear();
  CreateSet();
  const auto mirrors = sync->GetMirrors();
  ASSERT_EQ(mirrors.size(), 1u);
  ASSERT_TRUE(WaitForState(mirrors[0], IMirror::kRunning)) << Events();
  made = ExpectConvergedApart(synced, localOnly, {});
  for (const auto& request : made) {
    EXPECT_TRUE(request.method != "del" && request.method != "ren" && request.method != "putfile") << request.target;
  }
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("a.txt"), false, true).entryId, entryId);
  // The new run warns once of its own.
  EXPECT_EQ(LeftOutWarnings(), (std::map<std::wstring, int>{{LocalPath("A.txt"), 2}}));

  // The synchronized file deleted, the newcomer takes its place, on the service too.
  fs::remove(Local("a.txt"));
  ExpectConverged({{"A.txt", File("newcomer")}});
}

// Another member renames a synchronized folder full of files, and a synchronized file, on the service to
// names this side cannot take, while the mirror runs or while it is stopped. Nothing is deleted here: the
// local items stay with everything in them, an edit not yet sent included, no longer linked to the entries
// renamed, and go to the service as new items; the renamed entries stay as they are there. One warning
// names both names of each. A line feed in the new names breaks their lines of the service's listing,
// which passes them over: entries passed over are still on the service, never gone.
struct RefusedRename {
  bool whileStopped;
  const char* folderMark;  // in the folder's new name
  const char* fileMark;    // in the file's new name
  const char* label;
};

class RefusedRenameTest : public NameScenarioTest, public ::testing::WithParamInterface<RefusedRename> {};

TEST_P(RefusedRenameTest, AnItemRenamedOnTheServiceToANameThisSideCannotTakeIsKeptHere) {
  const RefusedRename& param = GetParam();
  // The edit below waits for the quiet time, so the rename is seen before it goes up.
  syncSettings.timing.localQuiet = std::chrono::milliseconds(600);
  Testing::SecondMember bob(service, settings, kFs);
  fs::create_directories(Local("Plans/deep"));
  Tree synced = {{"Plans", Folder()}, {"Plans/deep", Folder()}, {"notes.txt", File("notes")}};
  for (int i = 0; i < 30; ++i) {
    const std::string name = "Plans/p" + std::to_string(i) + ".txt";
    WriteFile(Local(name), "plan " + std::to_string(i));
    synced[name] = File("plan " + std::to_string(i));
  }
  WriteFile(Local("Plans/deep/b.txt"), "plan b");
  synced["Plans/deep/b.txt"] = File("plan b");
  WriteFile(Local("notes.txt"), "notes");
  StartMirror();
  ExpectConverged(synced);
  if (param.whileStopped) sync.reset();

  const std::string folderName = std::string("Plans") + param.folderMark + "of bob";
  const std::string fileName = std::string("notes") + param.fileMark + ".txt";
  bob.Rename(Remote("Plans"), Remote(folderName));
  bob.Rename(Remote("notes.txt"), Remote(fileName));
  service.Requests().Clear();
  WriteFile(Local("Plans/p0.txt"), "plan 0, edited here and not yet sent");
  if (param.whileStopped) {
    CreateSet();
    ASSERT_EQ(sync->GetMirrors().size(), 1u);
    ASSERT_TRUE(WaitForState(sync->GetMirrors()[0], IMirror::kRunning)) << Events();
  }

  Tree remoteOnly;
  for (const auto& [path, item] : synced) {
    if (path == "notes.txt") {
      remoteOnly[fileName] = item;
    } else {
      remoteOnly[folderName + path.substr(std::string("Plans").size())] = item;
    }
  }
  synced["Plans/p0.txt"] = File("plan 0, edited here and not yet sent");
  const auto made = ExpectConvergedApart(synced, {}, remoteOnly);
  for (const auto& request : made) {
    EXPECT_TRUE(request.method != "del" && request.method != "ren") << request.target;
  }
  for (const int deletedHere : {5, 6}) EXPECT_TRUE(handler.Events(deletedHere).empty()) << Events();
  // Nothing went to the service's deleted files.
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }

  std::map<std::wstring, std::wstring> warned;  // the local item kept, by the service's new name
  for (const auto& notice : handler.Notices()) {
    if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
        !notice.event.m_path2.empty()) {
      EXPECT_TRUE(warned.emplace(notice.event.m_path2, notice.event.m_path).second) << "warned twice" << Events();
      // Both names are in the text, in the forms a log or a terminal shows them.
      EXPECT_NE(notice.event.m_text.find(Common::VisibleText(notice.event.m_path)), std::wstring::npos);
      EXPECT_NE(notice.event.m_text.find(Common::VisibleText(notice.event.m_path2)), std::wstring::npos);
      EXPECT_EQ(TestSupport::ActiveByte(Common::ToUtf8(notice.event.m_text), ""), std::nullopt);
    }
  }
  EXPECT_EQ(warned,
            (std::map<std::wstring, std::wstring>{{Common::FromUtf8(Remote(folderName)), LocalPath("Plans")},
                                                  {Common::FromUtf8(Remote(fileName)), LocalPath("notes.txt")}}))
      << Events();
}

INSTANTIATE_TEST_SUITE_P(RunningOrStopped, RefusedRenameTest,
                         ::testing::Values(RefusedRename{false, "\t", "\x01", "TabWhileRunning"},
                                           RefusedRename{true, "\t", "\x01", "TabWhileStopped"},
                                           RefusedRename{false, "\n", "\n", "LineFeedWhileRunning"},
                                           RefusedRename{true, "\n", "\n", "LineFeedWhileStopped"}),
                         [](const auto& info) { return std::string(info.param.label); });

// A service file whose name is too long for the local file system cannot be stored here: it is fetched
// once, told of once with a warning naming it (no error), and then left alone, however many passes and
// listings follow, until it changes on the service, when it is tried once more.
TEST_F(NameScenarioTest, AServiceFileThatCannotBeStoredHereIsToldOnceAndLeftAloneUntilItChanges) {
  const std::string longName = std::string(300, 'n') + ".txt";
  service.Model().SeedFile(kFs, Remote(longName), "long name");
  service.Model().SeedFile(kFs, Remote("fine.txt"), "fine");
  const auto warnings = [&] {
    std::vector<CHVXReqLogEvent::Event> found;
    for (const auto& notice : handler.Notices()) {
      if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
          notice.event.m_text.find(L"cannot be stored here") != std::wstring::npos) {
        found.push_back(notice.event);
      }
    }
    return found;
  };
  const auto fetches = [&] {
    std::size_t count = 0;
    for (const auto& request : service.Requests().OfMethod("getfile"))
      count += request.Parameter("path") == Remote(longName);
    return count;
  };
  const auto mirror = StartMirror();
  ASSERT_TRUE(Eventually([&] { return warnings().size() == 1; })) << Events();
  EXPECT_EQ(warnings()[0].m_path, LocalPath(longName));
  EXPECT_NE(warnings()[0].m_text.find(L"too long"), std::wstring::npos);
  EXPECT_TRUE(handler.Events(53).empty()) << "told as a warning, not as an error";

  // Many listings and passes later, and a synchronization asked for: not fetched again.
  service.Requests().Clear();
  ASSERT_TRUE(Eventually([&] { return Asked("lastdirchange") >= 10; }));
  mirror->SyncNow();
  ASSERT_TRUE(Eventually([&] { return Asked("lastdirchange") >= 20; }));
  EXPECT_EQ(fetches(), 0u);
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(mirror->GetStatus().state, IMirror::kRunning);
  ExpectConvergedApart({{"fine.txt", File("fine")}}, {}, {{longName, File("long name")}});

  // Changed on the service: tried once more, told once more.
  service.Requests().Clear();
  service.Model().SeedFile(kFs, Remote(longName), "long name, changed");
  ASSERT_TRUE(Eventually([&] { return warnings().size() == 2; })) << Events();
  ExpectConvergedApart({{"fine.txt", File("fine")}}, {}, {{longName, File("long name, changed")}});
}

// A synchronized file and a synchronized folder renamed here to names the service cannot hold: the service
// keeps its copies under the old names, now and after a restart (nothing is deleted or renamed there), and
// one warning names both names of each.
TEST_F(NameScenarioTest, AnItemRenamedHereToANameTheServiceCannotHoldKeepsItsServiceCopy) {
  fs::create_directories(Local("Plans"));
  WriteFile(Local("Plans/a.txt"), "plan a");
  WriteFile(Local("notes.txt"), "notes");
  StartMirror();
  const Tree synced = {{"Plans", Folder()}, {"Plans/a.txt", File("plan a")}, {"notes.txt", File("notes")}};
  ExpectConverged(synced);

  service.Requests().Clear();
  fs::rename(Local("Plans"), Local("Plans\tnew"));
  fs::rename(Local("notes.txt"), Local("notes\x01.txt"));
  const Tree localOnly = {
      {"Plans\tnew", Folder()}, {"Plans\tnew/a.txt", File("plan a")}, {"notes\x01.txt", File("notes")}};
  const Tree remoteOnly = synced;
  auto made = ExpectConvergedApart({}, localOnly, remoteOnly);

  // Started again: still nothing goes on the service.
  sync.reset();
  service.Requests().Clear();
  CreateSet();
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  ASSERT_TRUE(WaitForState(sync->GetMirrors()[0], IMirror::kRunning)) << Events();
  const auto again = ExpectConvergedApart({}, localOnly, remoteOnly);
  made.insert(made.end(), again.begin(), again.end());
  for (const auto& request : made) {
    EXPECT_TRUE(request.method != "del" && request.method != "ren" && request.method != "putfile") << request.target;
  }

  std::map<std::wstring, std::wstring> renamed;  // the old name, by the new one
  for (const auto& notice : handler.Notices()) {
    if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
        notice.event.m_text.find(L"was renamed to") != std::wstring::npos) {
      EXPECT_TRUE(renamed.emplace(notice.event.m_path, notice.event.m_path2).second) << "warned twice" << Events();
    }
  }
  EXPECT_EQ(renamed, (std::map<std::wstring, std::wstring>{{LocalPath("Plans\tnew"), LocalPath("Plans")},
                                                           {LocalPath("notes\x01.txt"), LocalPath("notes.txt")}}))
      << Events();
}

// Two names of one file (a hard link made here, in another folder, lower in order than the first name) are
// one item of the service: it stays under the name it was synchronized at, and the other name is left out
// with one warning. An edit made through the other name goes up under the synchronized one; nothing is
// renamed or deleted on the service while that name remains, also after a restart with both names there.
// Once the synchronized name goes, the other takes its place: the entry is renamed to it, with its id.
TEST_F(NameScenarioTest, TwoNamesOfOneFileAreOneItemOfTheService) {
  fs::create_directories(Local("docs"));
  WriteFile(Local("docs/report.txt"), "report");
  WriteFile(Local("other.txt"), "other");
  StartMirror();
  Tree synced = {{"docs", Folder()}, {"docs/report.txt", File("report")}, {"other.txt", File("other")}};
  ExpectConverged(synced);
  const std::string entryId = service.Model().List("alice", kFs, Remote("docs/report.txt"), false, true).entryId;

  service.Requests().Clear();
  fs::create_hard_link(Local("docs/report.txt"), Local("A-link.txt"));
  Tree localOnly = {{"A-link.txt", File("report")}};
  auto made = ExpectConvergedApart(synced, localOnly, {});

  // Written in place through the other name: one file, so both names show the edit.
  WriteFile(Local("A-link.txt"), "report, edited through the other name");
  synced["docs/report.txt"] = File("report, edited through the other name");
  localOnly["A-link.txt"] = File("report, edited through the other name");
  const auto edited = ExpectConvergedApart(synced, localOnly, {});
  made.insert(made.end(), edited.begin(), edited.end());
  std::size_t uploads = 0;
  for (const auto& request : made) {
    EXPECT_TRUE(request.method != "del" && request.method != "ren") << request.target;
    if (request.method == "putfile") {
      ++uploads;
      EXPECT_EQ(request.Parameter("path"), Remote("docs/report.txt"));
    }
  }
  EXPECT_EQ(uploads, 1u);
  EXPECT_EQ(LeftOutWarnings(), (std::map<std::wstring, int>{{LocalPath("A-link.txt"), 1}})) << Events();

  // Started again with both names there.
  sync.reset();
  service.Requests().Clear();
  CreateSet();
  ASSERT_EQ(sync->GetMirrors().size(), 1u);
  ASSERT_TRUE(WaitForState(sync->GetMirrors()[0], IMirror::kRunning)) << Events();
  for (const auto& request : ExpectConvergedApart(synced, localOnly, {})) {
    EXPECT_TRUE(request.method != "del" && request.method != "ren" && request.method != "putfile") << request.target;
  }
  EXPECT_EQ(LeftOutWarnings(), (std::map<std::wstring, int>{{LocalPath("A-link.txt"), 2}})) << Events();

  // The synchronized name goes: the other one holds the file now, on the service too.
  fs::remove(Local("docs/report.txt"));
  ExpectConverged({{"docs", Folder()},
                   {"A-link.txt", File("report, edited through the other name")},
                   {"other.txt", File("other")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("A-link.txt"), false, true).entryId, entryId);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

// Another member's edit comes down to the synchronized name of a file that has another name here (a hard
// link, left out): the download replaces that name alone, and the other name keeps the file as it was. From
// then on it is a file of its own: it goes up under its name as a new entry, while the synchronized name
// keeps its entry with the member's edit; nothing is renamed or deleted on the service.
TEST_F(NameScenarioTest, ADownloadOverOneNameOfAFileLeavesTheOtherNameAFileOfItsOwn) {
  Testing::SecondMember bob(service, settings, kFs);
  const std::string entryId = SyncAFileWithASecondName("docs/report.txt", "A-link.txt");

  const long long later =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      3600000;
  bob.Upload(Remote("docs/report.txt"), "their edit, longer", later);
  ExpectConverged(
      {{"docs", Folder()}, {"docs/report.txt", File("their edit, longer")}, {"A-link.txt", File("report")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("docs/report.txt"), false, true).entryId, entryId);
  EXPECT_NE(service.Model().List("alice", kFs, Remote("A-link.txt"), false, true).entryId, entryId);
  struct stat status {};
  ASSERT_EQ(::stat(Local("A-link.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

// The same download, after the member moved the folder that holds both names of the file: the mirror moves
// the folder here, then the edit comes down to the file's name at its new place. The watcher tells of the
// folder's move only after the download is recorded (its thread is held meanwhile), so the other name was
// still known by the path it had before the move: it was never read again, and the file it holds, a file of
// its own now, never went up.
class HeldWatcherNameTest : public NameScenarioTest {
 protected:
  // The watchers call the gate until the mirror has stopped.
  ~HeldWatcherNameTest() override { sync.reset(); }

  Testing::WatcherGate gate;
};

TEST_F(HeldWatcherNameTest, ADownloadOverOneNameOfAFileInAFolderTheMemberMovedLeavesTheOtherNameAFileOfItsOwn) {
  Testing::SecondMember bob(service, settings, kFs);
  CreateSet(Testing::GatedProcessorParts(gate));
  const std::string entryId = SyncAFileWithASecondName("docs/report.txt", "docs/A-link.txt");

  gate.Arm();
  WriteFile(Local("gate.txt"), "gate");
  ASSERT_TRUE(gate.WaitUntilHolding());
  bob.Rename(Remote("docs"), Remote("papers"));
  const long long later =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count() +
      3600000;
  bob.Upload(Remote("papers/report.txt"), "their edit, longer", later);
  const bool downloaded = Eventually([&] { return Events().find("event 3 papers/report.txt") != std::string::npos; },
                                     std::chrono::seconds(20));
  gate.Release();
  ASSERT_TRUE(downloaded) << "the edit did not come down while the watcher was held" << Events();

  ExpectConverged({{"gate.txt", File("gate")},
                   {"papers", Folder()},
                   {"papers/report.txt", File("their edit, longer")},
                   {"papers/A-link.txt", File("report")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("papers/report.txt"), false, true).entryId, entryId);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

// Another name of a file (a hard link, left out) in a folder that is then moved here: the folder's items
// follow it in the records without being read again, and the other name with them. Once the synchronized
// name goes, the other one takes its place on the service, whether the synchronized name was in the folder
// moved too or outside it.
struct OtherNameInAMovedFolder {
  const char* name;
  const char* synchronized;  // before the folder "docs" moves to "papers"
};
class OtherNameInAMovedFolderTest : public NameScenarioTest,
                                    public ::testing::WithParamInterface<OtherNameInAMovedFolder> {};

TEST_P(OtherNameInAMovedFolderTest, TakesThePlaceOfTheSynchronizedNameOnceItGoes) {
  const std::string synchronized = GetParam().synchronized;
  const std::string entryId = SyncAFileWithASecondName(synchronized, "docs/A-link.txt");

  fs::rename(Local("docs"), Local("papers"));
  const std::string moved = synchronized.starts_with("docs/") ? "papers/" + synchronized.substr(5) : synchronized;
  const Tree synced = {{"papers", Folder()}, {moved, File("report")}};
  ExpectConvergedApart(synced, {{"papers/A-link.txt", File("report")}}, {});

  fs::remove(Local(moved));
  ExpectConverged({{"papers", Folder()}, {"papers/A-link.txt", File("report")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("papers/A-link.txt"), false, true).entryId, entryId);
}

INSTANTIATE_TEST_SUITE_P(Synchronized, OtherNameInAMovedFolderTest,
                         ::testing::Values(OtherNameInAMovedFolder{"InTheFolder", "docs/report.txt"},
                                           OtherNameInAMovedFolder{"OutsideIt", "report.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The synchronized name of a file goes and, at once, the folder that holds its other name (a hard link, left
// out) is moved, so the watcher tells of both together: the other name is read at the folder's new place and
// takes the synchronized name's place on the service there, with its entry.
TEST_F(NameScenarioTest, AnOtherNameInAFolderMovedJustAfterTheSynchronizedNameWentTakesItsPlace) {
  const std::string entryId = SyncAFileWithASecondName("docs/report.txt", "docs/A-link.txt");

  fs::remove(Local("docs/report.txt"));
  fs::rename(Local("docs"), Local("papers"));
  ExpectConverged({{"papers", Folder()}, {"papers/A-link.txt", File("report")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("papers/A-link.txt"), false, true).entryId, entryId);
}

// Another member deletes a file whose synchronized name has another name here (a hard link, left out): the
// mirror deletes the synchronized name alone, and the other name, a file of the user's still, takes its place
// and goes up again.
TEST_F(NameScenarioTest, AnOtherNameOfAFileTheMemberDeletedGoesUpOnceTheSynchronizedNameWent) {
  Testing::SecondMember bob(service, settings, kFs);
  SyncAFileWithASecondName("docs/report.txt", "A-link.txt");

  ASSERT_TRUE(bob.Delete(Remote("docs/report.txt")));
  ExpectConverged({{"docs", Folder()}, {"A-link.txt", File("report")}});
}

// A file that came down from the service (its time there holds milliseconds) has another name here (a hard
// link, left out). Another member deletes the synchronized name; the other name goes up as a file of its
// own, at the whole second of its time here. The user then deletes it: the service deletes it too, asked
// with the time of that upload, and nothing is kept on either side.
TEST_F(NameScenarioTest, AnOtherNameThatWentUpForADeletedFileIsDeletedThereWhenDeletedHere) {
  Testing::SecondMember bob(service, settings, kFs);
  fs::create_directories(Local("docs"));
  StartMirror();
  ExpectConverged({{"docs", Folder()}});
  bob.Upload(Remote("docs/report.txt"), "report", 1714979308789LL);
  const Tree synced = {{"docs", Folder()}, {"docs/report.txt", File("report")}};
  ExpectConverged(synced);
  fs::create_hard_link(Local("docs/report.txt"), Local("A-link.txt"));
  ExpectConvergedApart(synced, {{"A-link.txt", File("report")}}, {});

  ASSERT_TRUE(bob.Delete(Remote("docs/report.txt")));
  ExpectConverged({{"docs", Folder()}, {"A-link.txt", File("report")}});
  fs::remove(Local("A-link.txt"));
  ExpectConverged({{"docs", Folder()}});
  std::vector<std::string> deletedThere;
  for (const auto& item : service.Model().Deleted("alice", kFs, kRemoteFolder, false, true)) {
    deletedThere.push_back(item.entry.name);
  }
  EXPECT_THAT(deletedThere, ::testing::UnorderedElementsAre("docs/report.txt", "A-link.txt")) << Events();
}

// The synchronized name of a file goes here while another member moves the folder that holds its other name
// (a hard link, left out) on the service. The mirror carries the folder's move out here while the other
// name's taking of the place still waits for the quiet time of local changes: the other name follows the
// folder and takes the synchronized name's place at the folder's new place, with its entry; nothing is
// deleted on the service, and the file is never left here alone.
TEST_F(NameScenarioTest, AnOtherNameInAFolderTheMemberMovesTakesThePlaceWhereTheFolderWent) {
  Testing::SecondMember bob(service, settings, kFs);
  syncSettings.timing.localQuiet = std::chrono::seconds(3);
  const std::string entryId = SyncAFileWithASecondName("report.txt", "docs/A-link.txt");

  fs::remove(Local("report.txt"));
  bob.Rename(Remote("docs"), Remote("papers"));
  ExpectConverged({{"papers", Folder()}, {"papers/A-link.txt", File("report")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("papers/A-link.txt"), false, true).entryId, entryId);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

// The same, with the member's move listed late here: the entry's rename to the other name reaches the
// service first and finds no folder there. The file is neither deleted on the service nor sent anew: the
// rename waits for the move and goes where the folder went, and the other name stays here. The mirror's
// look at the service answered before the move is held until the rename was refused, however long the
// rename takes to go out on a busy machine; the looks after it come late, each answered well before it
// is taken in. Taken in after the refusal, the held look still shows no move: only a look begun since
// tells where the folder went.
TEST_F(NameScenarioTest, AnOtherNameInAFolderTheMemberMovedBeforeTheMoveIsListedFollowsTheFolder) {
  Testing::SecondMember bob(service, settings, kFs);
  const std::string entryId = SyncAFileWithASecondName("report.txt", "docs/A-link.txt");

  service.Faults().Add("lastdirchange", ::Testing::Fault::Of(::Testing::Fault::Kind::Held), 1);
  ASSERT_TRUE(service.Faults().WaitForHeld(1, std::chrono::seconds(20))) << Events();
  service.Faults().Add("lastdirchange",
                       ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::milliseconds(1500)),
                       ::Testing::FaultPlan::kAlways);
  bob.Rename(Remote("docs"), Remote("papers"));
  fs::remove(Local("report.txt"));
  const bool refused = Eventually([&] {
    for (const auto& request : service.Requests().All()) {
      if (request.method == "ren" && request.Parameter("path") == Remote("report.txt") &&
          request.Parameter("newpath") == Remote("docs/A-link.txt") && request.status != 200) {
        return true;
      }
    }
    return false;
  });
  service.Faults().ReleaseHeld();
  ASSERT_TRUE(refused) << "the rename did not meet the moved folder before the move was listed" << Events();
  const Tree expected = {{"papers", Folder()}, {"papers/A-link.txt", File("report")}};
  ASSERT_TRUE(WaitForTrees(expected)) << LocalTree() << RemoteTree() << Events();
  service.Faults().Clear();
  ExpectConverged(expected);
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("papers/A-link.txt"), false, true).entryId, entryId);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

// A file's second name (a hard link) in folder "y", and its synchronized name goes here, while another member
// turns "y" into a file on the service. The local "y" holds a file the service never had, so it moves aside for
// the member's file, and the second name, the file's only name now, goes up in it: seen as the other name left
// out before the synchronized name went, or in the same look as a rename; with the member deleting the
// synchronized name on the service too, or not; with the synchronized name's folder turned into a file here and
// there. Nothing may stay here alone.
struct SecondNameInAFolderSetAside {
  const char* name;
  bool warnedFirst;            // the second name was left out, with its warning, before the first one went
  bool memberDeletesTheFirst;  // the member deletes the synchronized name on the service as well
  bool folderTurnedIntoAFile;  // the synchronized name's folder becomes a file here, and another one there
  bool memberFirst;            // the member's work lands before what the mirror sends for the second name
};
class SecondNameInAFolderSetAsideTest : public NameScenarioTest,
                                        public ::testing::WithParamInterface<SecondNameInAFolderSetAside> {};

TEST_P(SecondNameInAFolderSetAsideTest, GoesUpWithTheFolder) {
  Testing::SecondMember bob(service, settings, kFs);
  // Local changes wait while the member's reach the mirror: the folder is set aside before the second name
  // could go up on its own. A machine running many tests at once took more than 2 s for them.
  if (!GetParam().memberFirst) syncSettings.timing.localQuiet = std::chrono::seconds(5);
  fs::create_directories(Local("docs"));
  fs::create_directories(Local("y"));
  WriteFile(Local("docs/report.txt"), "report");
  WriteFile(Local("y/a.txt"), "a");
  StartMirror();
  ExpectConverged({{"docs", Folder()}, {"docs/report.txt", File("report")}, {"y", Folder()}, {"y/a.txt", File("a")}});

  const auto memberWorks = [&] {
    if (GetParam().memberDeletesTheFirst) {
      ASSERT_TRUE(bob.Delete(Remote("docs/report.txt")));
      // Carried out here (the name is gone here already) before the member goes on.
      if (!GetParam().memberFirst) {
        EXPECT_TRUE(Eventually([&] { return Events().find("event 6 docs/report.txt") != std::string::npos; }))
            << Events();
      }
    }
    if (GetParam().folderTurnedIntoAFile) {
      ASSERT_TRUE(bob.Delete(Remote("docs")));
      bob.Upload(Remote("docs"), "their docs file", 1700000000000);
    }
    ASSERT_TRUE(bob.Delete(Remote("y/a.txt")));
    ASSERT_TRUE(bob.Delete(Remote("y")));
    bob.Upload(Remote("y"), "their y file", 1700000000000);
  };
  if (GetParam().memberFirst) {
    // The mirror learns of the member's work late: what it sends for the second name meets it first.
    service.Faults().Add("lastdirchange",
                         ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::milliseconds(1500)),
                         ::Testing::FaultPlan::kAlways);
    memberWorks();
  }
  fs::create_hard_link(Local("docs/report.txt"), Local("y/second.txt"));
  if (GetParam().warnedFirst) {
    ASSERT_TRUE(Eventually([&] { return LeftOutWarnings().count(LocalPath("y/second.txt")) != 0; })) << Events();
  }
  fs::remove(Local("docs/report.txt"));
  Tree docs = {{"docs", Folder()}};
  if (GetParam().folderTurnedIntoAFile) {
    fs::remove(Local("docs"));
    WriteFile(Local("docs"), "our docs file");
    docs = {{"docs", File("their docs file")}, {"docs (Sync Conflict)", File("our docs file")}};
  }
  if (GetParam().memberFirst) {
    ASSERT_TRUE(Eventually([&] {
      for (const auto& request : service.Requests().All()) {
        if (request.Parameter("newpath").find("second.txt") != std::string::npos ||
            request.Parameter("path").find("second.txt") != std::string::npos) {
          return true;
        }
      }
      return false;
    })) << Events();
    service.Faults().Clear();
  } else {
    memberWorks();
  }

  Tree expected = {
      {"y", File("their y file")}, {"y (Sync Conflict)", Folder()}, {"y (Sync Conflict)/second.txt", File("report")}};
  expected.insert(docs.begin(), docs.end());
  ExpectConverged(expected);
  struct stat status {};
  ASSERT_EQ(::stat(Local("y (Sync Conflict)/second.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_nlink, 1u);
  // Of the files, the service deleted only the member's and the synchronized name the user removed (its
  // file lives on under the second name).
  for (const auto& deleted : service.Model().Deleted("alice", kFs, kRemoteFolder, false, true)) {
    EXPECT_TRUE(deleted.entry.path == Remote("y/a.txt") || deleted.entry.path == Remote("docs/report.txt"))
        << deleted.entry.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SecondNameInAFolderSetAsideTest,
    ::testing::Values(SecondNameInAFolderSetAside{"WarnedFirst", true, false, false, false},
                      SecondNameInAFolderSetAside{"WarnedFirstAndItsFolderTurnedIntoAFile", true, true, true, false},
                      SecondNameInAFolderSetAside{"SeenAsARenameAndDeletedThere", false, true, false, false},
                      SecondNameInAFolderSetAside{"MemberFirstDeletingTheFirst", false, true, false, true},
                      SecondNameInAFolderSetAside{"WarnedFirstAndMemberFirst", true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A synchronized file takes a new name (renamed, or given a second name and then its first one removed,
// here; or renamed by another member on the service) and, at once, a folder with a file in it is made at its
// old name, so the watcher (or the service's listing) tells of all together. The file is the same item under
// its new name: its entry is renamed to it, and the folder is a new item beside it, which keeps the name it
// was given on both sides (the file's rename frees the name first, so nothing meets our own file there and
// nothing is set aside); nothing is deleted on the service.
struct NewNameAndAFolderAtTheOld {
  const char* name;
  enum How { kRenamedHere, kSecondNameHere, kRenamedByTheMember } how;
};
class NewNameAndAFolderAtTheOldTest : public NameScenarioTest,
                                      public ::testing::WithParamInterface<NewNameAndAFolderAtTheOld> {};

TEST_P(NewNameAndAFolderAtTheOldTest, TheFileKeepsItsEntryAndTheFolderItsName) {
  Testing::SecondMember bob(service, settings, kFs);
  fs::create_directories(Local("docs"));
  WriteFile(Local("docs/report.txt"), "report");
  StartMirror();
  ExpectConverged({{"docs", Folder()}, {"docs/report.txt", File("report")}});
  const std::string entryId = service.Model().List("alice", kFs, Remote("docs/report.txt"), false, true).entryId;

  switch (GetParam().how) {
    case NewNameAndAFolderAtTheOld::kSecondNameHere:
      fs::create_hard_link(Local("docs/report.txt"), Local("A-second.txt"));
      fs::remove(Local("docs/report.txt"));
      break;
    case NewNameAndAFolderAtTheOld::kRenamedHere: fs::rename(Local("docs/report.txt"), Local("A-second.txt")); break;
    case NewNameAndAFolderAtTheOld::kRenamedByTheMember:
      bob.Rename(Remote("docs/report.txt"), Remote("A-second.txt"));
      bob.MakeFolder(Remote("docs/report.txt"));
      bob.Upload(Remote("docs/report.txt/inside.txt"), "inside", 1700000000000);
      break;
  }
  if (GetParam().how != NewNameAndAFolderAtTheOld::kRenamedByTheMember) {
    fs::create_directory(Local("docs/report.txt"));
    WriteFile(Local("docs/report.txt/inside.txt"), "inside");
  }
  ExpectConverged({{"docs", Folder()},
                   {"docs/report.txt", Folder()},
                   {"docs/report.txt/inside.txt", File("inside")},
                   {"A-second.txt", File("report")}});
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("A-second.txt"), false, true).entryId, entryId);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, NewNameAndAFolderAtTheOldTest,
                         ::testing::Values(NewNameAndAFolderAtTheOld{"Renamed",
                                                                     NewNameAndAFolderAtTheOld::kRenamedHere},
                                           NewNameAndAFolderAtTheOld{"SecondNameAndFirstRemoved",
                                                                     NewNameAndAFolderAtTheOld::kSecondNameHere},
                                           NewNameAndAFolderAtTheOld{"RenamedByAnotherMember",
                                                                     NewNameAndAFolderAtTheOld::kRenamedByTheMember}),
                         [](const auto& info) { return std::string(info.param.name); });

// The entry's rename to the other name of a file (a hard link, left out) is refused for good once the
// synchronized name went here: the service answers that the new name's folder is missing, though the folder
// is listed in its place (the rename waits for one listing that tells nothing) or no folder above the new
// name could have moved at all. The rename is then carried out as the deletion of the old path and an upload
// at the new one. The other name still holds the file: it is never deleted here for the entry's deletion,
// listed back, whether the upload lands at once, is held, is refused a few times (the deletion is listed
// before the file is on the service), or the mirror stops before it and starts again. The file ends up
// under the other name on both sides, and the service's deleted files hold the synchronized name alone.
struct RefusedRenameToTheOtherName {
  const char* name;
  const char* synchronized;
  const char* other;
  enum Upload { kLands, kHeld, kRefusedTwice, kStoppedMeanwhile } upload;
};
class RefusedRenameToTheOtherNameTest : public NameScenarioTest,
                                        public ::testing::WithParamInterface<RefusedRenameToTheOtherName> {};

TEST_P(RefusedRenameToTheOtherNameTest, TheOtherNameKeepsTheFile) {
  const RefusedRenameToTheOtherName& how = GetParam();
  SyncAFileWithASecondName(how.synchronized, how.other);

  service.Requests().Clear();
  service.Faults().Add("ren",
                       ::Testing::Fault::WithStatus(
                           404, R"({"success": false, "errorid": "WRONG_PATH", "message": "refused by the test"})"),
                       ::Testing::FaultPlan::kAlways);
  switch (how.upload) {
    case RefusedRenameToTheOtherName::kLands: break;
    case RefusedRenameToTheOtherName::kHeld:
      service.Faults().Add(
          "putfile", ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::milliseconds(3000)), 2);
      break;
    case RefusedRenameToTheOtherName::kRefusedTwice:
      service.Faults().Add("putfile", ::Testing::Fault::WithStatus(503), 2);
      break;
    case RefusedRenameToTheOtherName::kStoppedMeanwhile:
      service.Faults().Add("putfile",
                           ::Testing::Fault::Delayed(::Testing::Fault::Kind::Stall, std::chrono::milliseconds(5000)));
      break;
  }
  fs::remove(Local(how.synchronized));
  if (how.upload == RefusedRenameToTheOtherName::kStoppedMeanwhile) {
    // The mirror stops once the old path is deleted, while the upload is held, and starts again.
    ASSERT_TRUE(Eventually([&] {
      for (const auto& request : service.Requests().All()) {
        if (request.method == "del" && request.status == 200) return true;
      }
      return false;
    })) << Events();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    sync.reset();
    CreateSet();
    ASSERT_EQ(sync->GetMirrors().size(), 1u);
    ASSERT_TRUE(WaitForState(sync->GetMirrors()[0], IMirror::kRunning)) << Events();
  }
  ExpectConverged({{"docs", Folder()}, {how.other, File("report")}});
  EXPECT_TRUE(fs::exists(Local(how.other))) << Events();
  std::vector<std::string> deleted;
  for (const bool folders : {false, true}) {
    for (const auto& item : service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true)) {
      deleted.push_back(item.entry.name);
    }
  }
  EXPECT_THAT(deleted, ::testing::ElementsAre(std::string(how.synchronized))) << Events();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRenameToTheOtherNameTest,
    ::testing::Values(RefusedRenameToTheOtherName{"NoFolderAbove", "docs/report.txt", "A-link.txt",
                                                  RefusedRenameToTheOtherName::kLands},
                      RefusedRenameToTheOtherName{"NoFolderAboveUploadHeld", "docs/report.txt", "A-link.txt",
                                                  RefusedRenameToTheOtherName::kHeld},
                      RefusedRenameToTheOtherName{"NoFolderAboveUploadRefused", "docs/report.txt", "A-link.txt",
                                                  RefusedRenameToTheOtherName::kRefusedTwice},
                      RefusedRenameToTheOtherName{"FolderListedInPlace", "report.txt", "docs/A-link.txt",
                                                  RefusedRenameToTheOtherName::kLands},
                      RefusedRenameToTheOtherName{"FolderListedInPlaceUploadHeld", "report.txt", "docs/A-link.txt",
                                                  RefusedRenameToTheOtherName::kHeld},
                      RefusedRenameToTheOtherName{"FolderListedInPlaceUploadRefused", "report.txt", "docs/A-link.txt",
                                                  RefusedRenameToTheOtherName::kRefusedTwice},
                      RefusedRenameToTheOtherName{"NoFolderAboveStoppedDuringTheUpload", "docs/report.txt",
                                                  "A-link.txt", RefusedRenameToTheOtherName::kStoppedMeanwhile}),
    [](const auto& info) { return std::string(info.param.name); });

// Another member deletes the entry of a file as its synchronized name goes here and its other name (a hard
// link, left out) takes the place: the entry's rename to the other name meets the deletion. The member
// deleted the entry, not the other name, which the user still holds: it stays here and goes up as a file of
// its own.
TEST_F(NameScenarioTest, AnOtherNameTakingThePlaceOfAnEntryTheMemberDeletesStaysAndGoesUp) {
  SyncAFileWithASecondName("docs/report.txt", "A-link.txt");

  // The member's deletion is made as the rename arrives, before the service carries it out.
  std::atomic<bool> deleted{false};
  service.Faults().AddWhen(
      [&](const ::Testing::RecordedRequest& request) {
        if (request.method == "ren" && request.Parameter("path") == Remote("docs/report.txt") &&
            !deleted.exchange(true)) {
          // Made as another client of the member would make it: only the listing tells the mirror.
          const auto outcomes = service.Model().Delete("alice", kFs, {Remote("docs/report.txt")}, false, std::nullopt);
          if (outcomes.empty() || !outcomes.front().success) deleted = false;
        }
        return false;
      },
      // Never met: the rule only acts.
      ::Testing::Fault::WithStatus(500));
  // The upload that follows is refused at first: the deletion is listed before the file is on the service.
  service.Faults().Add("putfile", ::Testing::Fault::WithStatus(503), 2);
  fs::remove(Local("docs/report.txt"));
  ExpectConverged({{"docs", Folder()}, {"A-link.txt", File("report")}});
  EXPECT_TRUE(deleted) << Events();
  std::vector<std::string> deletedThere;
  for (const bool folders : {false, true}) {
    for (const auto& item : service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true)) {
      deletedThere.push_back(item.entry.name);
    }
  }
  EXPECT_THAT(deletedThere, ::testing::ElementsAre("docs/report.txt")) << Events();
}

// Renames here in letter case alone, of a file and of a folder, reach the service (which takes both
// spellings for one name, so each goes through a temporary name): the entries keep their ids, nothing is
// sent or deleted, and both sides end alike.
TEST_F(NameScenarioTest, ARenameInLetterCaseAloneIsSentAsARename) {
  fs::create_directories(Local("plans"));
  WriteFile(Local("plans/a.txt"), "plan a");
  WriteFile(Local("report.txt"), "report");
  StartMirror();
  ExpectConverged({{"plans", Folder()}, {"plans/a.txt", File("plan a")}, {"report.txt", File("report")}});
  const std::string fileId = service.Model().List("alice", kFs, Remote("report.txt"), false, true).entryId;
  const std::string folderId = service.Model().List("alice", kFs, Remote("plans"), false, true).entryId;

  service.Requests().Clear();
  fs::rename(Local("report.txt"), Local("Report.txt"));
  fs::rename(Local("plans"), Local("Plans"));
  const Tree renamed = {{"Plans", Folder()}, {"Plans/a.txt", File("plan a")}, {"Report.txt", File("report")}};
  ASSERT_TRUE(WaitForTrees(renamed)) << LocalTree() << RemoteTree() << Events();
  for (const auto& request : service.Requests().All()) {
    EXPECT_TRUE(request.method != "putfile" && request.method != "del" && request.method != "getfile")
        << request.target;
  }
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("Report.txt"), false, true).entryId, fileId);
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("Plans"), false, true).entryId, folderId);
  ExpectConverged(renamed);
}

// Another member renames a synchronized file and a synchronized folder on the service in letter case alone
// (through a temporary name, as the service takes both spellings for one name): the local file and folder
// take the new spellings, as the same items (same inodes); nothing is transferred, deleted or renamed back
// on the service, and the entries keep their ids.
TEST_F(NameScenarioTest, ARenameInLetterCaseAloneOnTheServiceReachesTheFolder) {
  Testing::SecondMember bob(service, settings, kFs);
  fs::create_directories(Local("Dir"));
  WriteFile(Local("Dir/a.txt"), "plan a");
  WriteFile(Local("File.txt"), "file");
  StartMirror();
  ExpectConverged({{"Dir", Folder()}, {"Dir/a.txt", File("plan a")}, {"File.txt", File("file")}});
  const std::string fileId = service.Model().List("alice", kFs, Remote("File.txt"), false, true).entryId;
  const std::string folderId = service.Model().List("alice", kFs, Remote("Dir"), false, true).entryId;
  const auto inode = [&](const std::string& relative) {
    struct stat status {};
    EXPECT_EQ(::stat(Local(relative).c_str(), &status), 0) << relative;
    return status.st_ino;
  };
  const ino_t fileInode = inode("File.txt");
  const ino_t folderInode = inode("Dir");

  for (const auto& [from, to] : {std::pair{"File.txt", "file.txt"}, std::pair{"Dir", "dir"}}) {
    bob.Rename(Remote(from), Remote(std::string(to) + ".bob"));
    bob.Rename(Remote(std::string(to) + ".bob"), Remote(to));
  }
  // What the mirror asks from here on (the member's renames are not its own).
  service.Requests().Clear();
  const Tree renamed = {{"dir", Folder()}, {"dir/a.txt", File("plan a")}, {"file.txt", File("file")}};
  ASSERT_TRUE(WaitForTrees(renamed)) << LocalTree() << RemoteTree() << Events();
  ExpectConverged(renamed);
  for (const auto& request : service.Requests().All()) {
    EXPECT_TRUE(request.method != "putfile" && request.method != "del" && request.method != "getfile" &&
                request.method != "ren")
        << request.target;
  }
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("file.txt"), false, true).entryId, fileId);
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("dir"), false, true).entryId, folderId);
  EXPECT_EQ(inode("file.txt"), fileInode);
  EXPECT_EQ(inode("dir"), folderInode);
}

// A rename here in letter case alone whose steps the service stops half way: it refuses the step from the
// temporary name on to the new name, and its answer comes late, while the mirror goes on listing the service.
// Those listings show the entry under the temporary name, which is our own step under way, not a rename made
// there: nothing here ever takes that name. Refused once, the step left is carried out and the entry takes its
// new name; refused every time, the step made is undone, and the entry stays under its old name on the
// service while the item here keeps the name the user gave it. Either way the entry keeps its id, no name on
// either side is the temporary one, nothing is sent, fetched or deleted, and every content is kept.
struct HalfWayRename {
  const char* name;
  const char* from;  // a file, or a folder holding "a.txt"
  const char* to;
  bool folder;
  int refusals;
};

void PrintTo(const HalfWayRename& rename, std::ostream* out) { *out << rename.name; }

class HalfWayRenameTest : public NameScenarioTest, public ::testing::WithParamInterface<HalfWayRename> {};

TEST_P(HalfWayRenameTest, TheTemporaryNameIsOurOwnStepAndNeverStays) {
  const HalfWayRename& rename = GetParam();
  const std::string from = rename.from;
  const std::string to = rename.to;
  const auto tree = [&](const std::string& name) {
    return rename.folder ? Tree{{name, Folder()}, {name + "/a.txt", File("plan a")}} : Tree{{name, File("report")}};
  };
  if (rename.folder) {
    fs::create_directories(Local(from));
    WriteFile(Local(from + "/a.txt"), "plan a");
  } else {
    WriteFile(Local(from), "report");
  }
  StartMirror();
  ExpectConverged(tree(from));
  const std::string entryId = service.Model().List("alice", kFs, Remote(from), false, true).entryId;

  std::atomic<int> refused{0};
  service.Model().RefuseRenames(
      [&](const std::string& path, const std::string& newPath) {
        // From the temporary name on to the new one; the way back to the old name stays open.
        const std::size_t temporary = path.find(".hvxe-rename");
        const bool onward = temporary != std::string::npos && newPath == path.substr(0, temporary);
        if (onward) ++refused;
        return onward;
      },
      rename.refusals);
  // The first answer comes this late, long enough for several of the remote detector's looks (one every
  // syncInterval) to list the service while the entry stands under the temporary name.
  const std::chrono::milliseconds answerDelay(2000);
  service.Faults().AddWhen([](const ::Testing::RecordedRequest& request) { return request.method == "ren"; },
                           ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, answerDelay), 1);
  struct FirstRename {
    std::mutex mutex;
    std::optional<std::chrono::system_clock::time_point> arrival;
    bool listedMeanwhile = false;
    std::vector<std::string> transfers;  // any upload, download or deletion
  };
  const auto first = std::make_shared<FirstRename>();
  service.Requests().SetListener([first, answerDelay](const ::Testing::RecordedRequest& request) {
    const std::lock_guard lock(first->mutex);
    if (request.method == "putfile" || request.method == "getfile" || request.method == "del") {
      first->transfers.push_back(request.target);
    }
    if (request.method == "ren" && !first->arrival) {
      first->arrival = request.arrival;
    } else if ((request.method == "fastdir" || request.method == "dir") && first->arrival &&
               request.arrival > *first->arrival && request.arrival < *first->arrival + answerDelay) {
      first->listedMeanwhile = true;
    }
  });
  // Made while the mirror is stopped: at its start, the remote detector goes on listing the service while the
  // executor carries the rename out.
  WhileStopped([&] { fs::rename(Local(from), Local(to)); });

  if (rename.refusals == 1) {
    ASSERT_TRUE(WaitForTrees(tree(to))) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
    ExpectConverged(tree(to));
    EXPECT_EQ(service.Model().List("alice", kFs, Remote(to), false, true).entryId, entryId);
  } else {
    ASSERT_TRUE(Eventually(
        [&] { return refused >= 3 && SameShape(LocalTree(), tree(to)) && SameShape(RemoteTree(), tree(from)); },
        std::chrono::seconds(60)))
        << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
    EXPECT_EQ(service.Model().List("alice", kFs, Remote(from), false, true).entryId, entryId);
  }
  service.Requests().SetListener({});
  EXPECT_TRUE(first->listedMeanwhile) << "the service was not listed while the first rename was under way";
  EXPECT_THAT(first->transfers, ::testing::IsEmpty());
  for (const auto& notice : handler.Notices()) {
    EXPECT_EQ(notice.event.m_path.find(L".hvxe-rename"), std::wstring::npos) << Common::ToUtf8(notice.event.m_path);
    EXPECT_EQ(notice.event.m_path2.find(L".hvxe-rename"), std::wstring::npos) << Common::ToUtf8(notice.event.m_path2);
  }
  EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, true, true).empty());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HalfWayRenameTest,
                         ::testing::Values(HalfWayRename{"AFileRefusedOnce", "report.txt", "Report.txt", false, 1},
                                           HalfWayRename{"AFolderRefusedOnce", "plans", "Plans", true, 1},
                                           HalfWayRename{"AFileRefusedEveryTime", "report.txt", "Report.txt", false,
                                                         1000},
                                           HalfWayRename{"AFolderRefusedEveryTime", "plans", "Plans", true, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A synchronized file is renamed away from a name while a folder is made here at that name in another
// letter case ("Plans" becomes "plans.txt", and a folder "plans" with a file in it appears): here the two
// names are two, on the service the folder's name is the file's until the rename lands. The folder is made
// at once with the rename, or first, when it is left out here (with a warning) for as long as the file holds
// the name. The file is the same item under its new name, and the folder keeps the name it was given on
// both sides: the name is freed by the file's rename, so nothing meets another member's item there, nothing
// is set aside and no failure is told; nothing is deleted on the service.
struct CaseFolderAtTheOldName {
  const char* name;
  bool renamedByTheMember;  // the rename is the member's, on the service; else made here
  bool folderLeftOutFirst;  // the folder is made, and left out, before the rename
};
void PrintTo(const CaseFolderAtTheOldName& row, std::ostream* out) { *out << row.name; }
class CaseFolderAtTheOldNameTest : public NameScenarioTest,
                                   public ::testing::WithParamInterface<CaseFolderAtTheOldName> {};

TEST_P(CaseFolderAtTheOldNameTest, TheFileKeepsItsEntryAndTheFolderItsName) {
  const CaseFolderAtTheOldName& row = GetParam();
  Testing::SecondMember bob(service, settings, kFs);
  WriteFile(Local("Plans"), "plan");
  StartMirror();
  ExpectConverged({{"Plans", File("plan")}});
  const std::string entryId = service.Model().List("alice", kFs, Remote("Plans"), false, true).entryId;
  const auto makeTheFolder = [&] {
    fs::create_directory(Local("plans"));
    WriteFile(Local("plans/inside.txt"), "inside");
  };

  if (row.folderLeftOutFirst) {
    makeTheFolder();
    ASSERT_TRUE(Eventually([&] { return LeftOutWarnings().count(LocalPath("plans")) == 1; })) << Events();
  }
  if (row.renamedByTheMember) {
    bob.Rename(Remote("Plans"), Remote("plans.txt"));
  } else {
    fs::rename(Local("Plans"), Local("plans.txt"));
  }
  if (!row.folderLeftOutFirst) makeTheFolder();

  ExpectConverged({{"plans", Folder()}, {"plans/inside.txt", File("inside")}, {"plans.txt", File("plan")}});
  for (const auto& notice : handler.Notices()) {
    EXPECT_FALSE(notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Error)
        << "a failure was told: " << Events();
  }
  EXPECT_EQ(service.Model().List("alice", kFs, Remote("plans.txt"), false, true).entryId, entryId);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

INSTANTIATE_TEST_SUITE_P(Renames, CaseFolderAtTheOldNameTest,
                         ::testing::Values(CaseFolderAtTheOldName{"Here", false, false},
                                           CaseFolderAtTheOldName{"ByTheMember", true, false},
                                           CaseFolderAtTheOldName{"HereAfterTheFolderWasLeftOut", false, true},
                                           CaseFolderAtTheOldName{"ByTheMemberAfterTheFolderWasLeftOut", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HVXSync
