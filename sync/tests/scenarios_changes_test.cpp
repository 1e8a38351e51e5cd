// Scenarios of one mirror against the web stand-in over HTTPS: a first synchronization into an empty
// folder, changes on both sides at once, renames and moves both ways, clashes of kinds and of edits, and a
// mirror that only takes from the service. Each ends with the convergence check: both trees as expected
// and, two cycles later, nothing asked of the service but whether anything changed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/DirectoryChanges.h"
#include "common/SQLite.h"
#include "common/Text.h"
#include "sync/FileInfo.h"
#include "sync/MirrorChangeProcessor.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"

namespace HVXSync {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using Testing::Eventually;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using Testing::MirrorEndToEndTest;
using Testing::Tree;
using Testing::TreeItem;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

// Bytes of the given size that differ from one seed to the next.
std::string Bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  unsigned value = 2166136261u ^ static_cast<unsigned>(seed);
  for (char& byte : bytes) {
    value = value * 16777619u + 12345u;
    byte = static_cast<char>('a' + (value >> 24) % 26);
  }
  return bytes;
}

// A time on the service, in milliseconds since 1970: 2024-05-06 07:08:09.345 UTC plus whole minutes. The
// milliseconds show that a local file takes the service's time to the second.
::Testing::Stamp ServiceTime(int minutes) { return 1714979289345LL + minutes * 60000LL; }

// One row of a side's table in db.dat.
struct StoredRow {
  std::wstring id;
  std::wstring remoteId;  // local rows only
};

class ScenarioTest : public MirrorEndToEndTest {
 protected:
  std::string EntryId(const std::string& relative) {
    return service.Model().List("alice", kFs, Remote(relative), false, true).entryId;
  }
  ino_t Inode(const std::string& relative) const {
    struct stat status {};
    EXPECT_EQ(::stat(Local(relative).c_str(), &status), 0) << relative;
    return status.st_ino;
  }
  void SeedFile(const std::string& relative, const std::string& contents, ::Testing::Stamp time) {
    service.Model().SeedFile(kFs, Remote(relative), contents, time);
  }
  // A new version of a service file, uploaded by the member from somewhere else.
  void Upload(const std::string& relative, const std::string& contents, int minute) {
    ::Testing::Upload upload;
    upload.fileSpaceId = kFs;
    upload.path = Remote(relative);
    upload.replace = true;
    upload.modifyTime = ServiceTime(minute);
    upload.bytes = contents;
    service.Model().PutFile("alice", upload);
  }

  // The remote paths each recorded request of the method carried: one for a single file, every numbered
  // one for a set.
  std::vector<std::vector<std::string>> PathsOf(const std::string& method) {
    std::vector<std::vector<std::string>> calls;
    for (const auto& request : service.Requests().OfMethod(method)) {
      const std::string count = request.Parameter("upcount");
      std::vector<std::string> paths;
      if (count.empty()) {
        paths.push_back(request.Parameter("path"));
      } else {
        for (int i = 1; i <= std::stoi(count); ++i) paths.push_back(request.Parameter("path" + std::to_string(i)));
      }
      calls.push_back(std::move(paths));
    }
    return calls;
  }
  // The recorded requests of these methods.
  std::size_t AskedAny(std::initializer_list<const char*> methods) {
    std::size_t count = 0;
    for (const char* method : methods) count += Asked(method);
    return count;
  }

  // The entry id in a local file's id record (its first 36 UTF-16 code units, ASCII); empty without one.
  std::string RecordedEntryId(const std::string& relative) const {
    std::string record(4096, '\0');
    const ssize_t size = ::getxattr(Local(relative).c_str(), "user.hvxid", record.data(), record.size());
    std::string id;
    for (ssize_t unit = 0; unit + 1 < std::min<ssize_t>(size, 72); unit += 2) id += record[unit];
    return id;
  }

  // The rows of a side's table in the mirror's database, by their stored path.
  std::map<std::wstring, StoredRow> StoredRows(const wchar_t* table) {
    SQLite::Connection database(Common::FromFileNameBytes(Conf() + "/0001[local]/db.dat"));
    std::map<std::wstring, StoredRow> rows;
    const bool local = std::wstring(table) == L"local_files";
    database.Exec(
        std::wstring(L"SELECT path, id") + (local ? L", remoteId" : L", ''") + L" FROM " + table,
        [](void* out, SQLite::RowDataSet& row) {
          (*static_cast<std::map<std::wstring, StoredRow>*>(out))[row.GetText16(0)] = {row.GetText16(1),
                                                                                       row.GetText16(2)};
          return 0;
        },
        &rows);
    return rows;
  }

  // Converged where a mirror that only takes from the service says so: each side holds what it should,
  // and two more cycles later the mirror has asked only whether the service changed, and neither side
  // moved.
  void ExpectSettled(const Tree& localExpected, const Tree& remoteExpected) {
    const auto sideHolds = [](const Tree& actual, const Tree& expected) { return SameShape(actual, expected); };
    ASSERT_TRUE(Eventually([&] {
      return sideHolds(LocalTree(), localExpected) && sideHolds(RemoteTree(), remoteExpected);
    })) << "local:"
        << LocalTree() << "\nremote:" << RemoteTree() << "\nexpected local:" << localExpected
        << "\nexpected remote:" << remoteExpected << "\nevents:" << Events();
    ExpectTwoQuietRounds();
  }

  // Both sides alike and every one of `contents` kept; then the convergence check.
  void ExpectConvergedKeeping(const std::set<std::string>& contents) {
    ASSERT_TRUE(Eventually([&] {
      const Tree local = LocalTree();
      if (local != RemoteTree()) return false;
      const std::set<std::string> kept = KeptContents();
      return std::includes(kept.begin(), kept.end(), contents.begin(), contents.end());
    })) << "local:"
        << LocalTree() << "\nremote:" << RemoteTree() << "\nevents:" << Events();
    ExpectConverged(LocalTree());
    const std::set<std::string> kept = KeptContents();
    for (const std::string& content : contents) EXPECT_EQ(kept.count(content), 1u) << content << " was lost";
  }
};

// ---- A first run ----

// A tree three folders deep comes into an empty folder: every file with the service's time, the small files
// together in one zip, the large one on its own; db.dat links each local file to its service entry.
TEST_F(ScenarioTest, AFirstRunBringsTheWholeTreeWithTheServiceTimes) {
  const std::vector<std::string> folders = {"Site", "Site/Plans", "Site/Plans/Detail"};
  Tree expected;
  std::map<std::string, ::Testing::Stamp> times;
  std::vector<std::string> smallFiles;
  const auto seed = [&](const std::string& path, const std::string& contents, int minute) {
    SeedFile(path, contents, ServiceTime(minute));
    expected[path] = File(contents);
    times[path] = ServiceTime(minute);
  };
  for (const std::string& folder : folders) {
    service.Model().SeedFolder(kFs, Remote(folder));
    expected[folder] = Folder();
  }
  for (int i = 0; i < 15; ++i) {
    const std::string path = folders[i % 3] + "/sheet " + std::to_string(i) + ".txt";
    seed(path, Bytes(1024, i), i);
    smallFiles.push_back(Remote(path));
  }
  seed("Site/empty.txt", "", 20);
  smallFiles.push_back(Remote("Site/empty.txt"));
  seed("Site/Plans/Detail/model.bin", Bytes(25u << 20, 99), 21);

  service.Requests().Clear();
  StartMirror();
  // Reading the trees costs the large file's bytes each time: they are compared once it is all here.
  ASSERT_TRUE(Eventually([&] {
    std::error_code error;
    return fs::file_size(Local("Site/Plans/Detail/model.bin"), error) == (25u << 20);
  })) << Events();
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  EXPECT_EQ(AskedAny({"putfile", "mkdir", "ren", "del"}), 0u);
  // The small files, the empty one among them, came in one zip archive; the large one on its own.
  EXPECT_THAT(PathsOf("getfile"), UnorderedElementsAre(UnorderedElementsAreArray(smallFiles),
                                                       ElementsAre(Remote("Site/Plans/Detail/model.bin"))));
  const Tree local = LocalTree();
  for (const auto& [path, time] : times) EXPECT_EQ(local.at(path).mtimeSeconds, time / 1000) << path;
  ExpectConverged(expected);

  // Every item is stored on both sides under one entry id: the local row by the item's file id.
  const auto localRows = StoredRows(L"local_files");
  const auto remoteRows = StoredRows(L"remote_files");
  EXPECT_EQ(localRows.size(), expected.size());
  EXPECT_EQ(remoteRows.size(), expected.size());
  for (const auto& [path, item] : expected) {
    const std::wstring stored = L"/" + Common::FromUtf8(path);
    const std::wstring entryId = Common::FromUtf8(EntryId(path));
    ASSERT_EQ(localRows.count(stored), 1u) << path;
    EXPECT_EQ(localRows.at(stored).id, LocalFileInfo::FromPath(Common::FromFileNameBytes(Local(path))).localId.ToText())
        << path;
    EXPECT_EQ(localRows.at(stored).remoteId, entryId) << path;
    ASSERT_EQ(remoteRows.count(stored), 1u) << path;
    EXPECT_EQ(remoteRows.at(stored).id, entryId) << path;
    if (!item.isFolder) {
      EXPECT_EQ(RecordedEntryId(path), EntryId(path)) << path;
    }
  }
}

// A downloaded file takes its place with its time and its id record already on it: the mirror's watcher sees
// one change of it, its arrival, whether it came in a set or on its own, and nothing the engine does to it
// afterwards. (Each further change would cost a record of the watcher and a look of the next pass.)
TEST_F(ScenarioTest, ADownloadedFileIsOneChangeForTheWatcher) {
  class Quiet final : public Common::DirectoryChanges::NotifyHandler {
    void OnChanges() override {}
  } quiet;
  std::vector<std::string> files;
  service.Model().SeedFolder(kFs, Remote("Set"));
  service.Model().SeedFolder(kFs, Remote("Alone"));
  for (int i = 0; i < 12; ++i) files.push_back("Set/sheet " + std::to_string(i) + ".txt");
  files.push_back("Alone/model.bin");
  for (std::size_t i = 0; i < files.size(); ++i) {
    SeedFile(files[i], Bytes(files[i] == "Alone/model.bin" ? 3u << 20 : 1024u, static_cast<int>(i)),
             ServiceTime(static_cast<int>(i)));
  }
  // It leaves out the engine's work folder, as the mirror's own watcher does: a folder made there moves into
  // place at once, mostly before its creation is read, and a watch looked for under its temporary name would
  // never see what comes into it.
  Common::DirectoryChanges watcher(Common::FromFileNameBytes(Local()), &quiet, true, 0x5F, false,
                                   {std::wstring(Impl2::kWorkFolderName + 1)});
  StartMirror();
  ASSERT_TRUE(Eventually([&] {
    return std::all_of(files.begin(), files.end(),
                       [&](const std::string& file) { return RecordedEntryId(file) == EntryId(file); });
  })) << Events();
  // The watcher reads the system's records in their order: once it has seen a file made after all this, it
  // has seen every change of the downloads.
  std::ofstream(Local("after.txt")) << "x";
  std::map<std::string, std::vector<std::uint32_t>> changes;
  ASSERT_TRUE(Eventually([&] {
    std::vector<Common::DirectoryChangeNotification> batch;
    watcher.GetChanges(batch);
    for (const auto& change : batch) changes[Common::ToUtf8(change.path)].push_back(change.action);
    return changes.count("after.txt") > 0;
  }));
  // The arrival is an addition: the move from the work folder comes from outside what is watched.
  for (const std::string& file : files) {
    EXPECT_THAT(changes[file], ElementsAre(Common::DirectoryChangeNotification::Added)) << file;
  }
}

// ---- Changes ----

// Changes of every sort on both sides at once. A folder of twelve small files dropped into the local folder
// goes up as one set.
TEST_F(ScenarioTest, ChangesOnBothSidesAtOnceReachTheOtherSide) {
  WriteFile(Local("edit.txt"), "local before");
  WriteFile(Local("gone.txt"), "local, to be deleted");
  WriteFile(Local("kept.txt"), "kept");
  SeedFile("theirs edit.txt", "remote before", ServiceTime(0));
  SeedFile("theirs gone.txt", "remote, to be deleted", ServiceTime(1));
  StartMirror();
  Tree expected = {{"edit.txt", File("local before")},
                   {"gone.txt", File("local, to be deleted")},
                   {"kept.txt", File("kept")},
                   {"theirs edit.txt", File("remote before")},
                   {"theirs gone.txt", File("remote, to be deleted")}};
  ExpectConverged(expected);

  // The twelve files are written beside the mirror's folder, on the same volume, and moved in at once.
  const std::string outside = m_root + "/Drop";
  fs::create_directories(outside);
  std::vector<std::string> dropped;
  expected["Drop"] = Folder();
  for (int i = 0; i < 12; ++i) {
    const std::string name = "part " + std::to_string(i) + ".txt";
    WriteFile(outside + "/" + name, Bytes(2000 + i, i));
    expected["Drop/" + name] = File(Bytes(2000 + i, i));
    dropped.push_back(Remote("Drop/" + name));
  }
  service.Requests().Clear();
  fs::rename(outside, Local("Drop"));
  WriteFile(Local("edit.txt"), "local after, longer");
  fs::remove(Local("gone.txt"));
  SeedFile("theirs new.txt", "remote new", ServiceTime(2));
  SeedFile("theirs edit.txt", "remote after, longer", ServiceTime(3));
  service.Model().Delete("alice", kFs, {Remote("theirs gone.txt")}, false, std::nullopt);
  expected.erase("gone.txt");
  expected.erase("theirs gone.txt");
  expected["edit.txt"] = File("local after, longer");
  expected["theirs new.txt"] = File("remote new");
  expected["theirs edit.txt"] = File("remote after, longer");
  ASSERT_TRUE(WaitForTrees(expected)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();

  EXPECT_EQ(service.Model().Versions("alice", kFs, Remote("edit.txt")).size(), 2u);
  // The dropped files went up together, each once (a small edit may go with them). The stand-in stores
  // an upload's files before it records the call, so the calls are read once they cover every file.
  std::vector<std::vector<std::string>> withDropped;
  const auto readCalls = [&] {
    withDropped.clear();
    std::size_t covered = 0;
    for (const auto& paths : PathsOf("putfile")) {
      const auto count = std::count_if(paths.begin(), paths.end(), [&](const std::string& path) {
        return std::find(dropped.begin(), dropped.end(), path) != dropped.end();
      });
      if (count != 0) withDropped.push_back(paths);
      covered += static_cast<std::size_t>(count);
    }
    return covered >= dropped.size();
  };
  EXPECT_TRUE(Eventually(readCalls));
  EXPECT_THAT(withDropped, ElementsAre(IsSupersetOf(dropped)));
  ExpectConverged(expected);
}

// The service deleted a file that was edited here since the last synchronization: the edit stays and goes
// up again as a new file.
TEST_F(ScenarioTest, ARemoteDeleteKeepsALocalEditAndUploadsItAsNew) {
  // Long enough that both changes are usually carried out in one pass, the deletion first.
  syncSettings.timing.localQuiet = std::chrono::milliseconds(1000);
  WriteFile(Local("report.txt"), "first draft");
  StartMirror();
  ExpectConverged({{"report.txt", File("first draft")}});
  const std::string deletedId = EntryId("report.txt");

  WriteFile(Local("report.txt"), "second draft, longer");
  service.Model().Delete("alice", kFs, {Remote("report.txt")}, false, std::nullopt);
  ExpectConverged({{"report.txt", File("second draft, longer")}});
  EXPECT_NE(EntryId("report.txt"), deletedId);
  EXPECT_EQ(service.Model().Versions("alice", kFs, Remote("report.txt")).size(), 1u);
}

// A file replaced on the service by an older one of another size (an older version put back) comes down,
// though the local file is the later one: it is unchanged since the last synchronization, so no edit of
// this side is lost.
TEST_F(ScenarioTest, AFileReplacedOnTheServiceByAnOlderOneComesDown) {
  SeedFile("plan.txt", "the current plan, longer", ServiceTime(30));
  StartMirror();
  ExpectConverged({{"plan.txt", File("the current plan, longer")}});

  Upload("plan.txt", "an older plan", 10);
  ExpectConverged({{"plan.txt", File("an older plan")}});
  EXPECT_EQ(LocalTree().at("plan.txt").mtimeSeconds, ServiceTime(10) / 1000);
}

// A large file written piece by piece over seconds reaches the service once its writing ends, whole: the
// tries made while it grew do not put it off for long.
TEST_F(ScenarioTest, AFileStillBeingWrittenGoesUpWholeOnceItsWritingEnds) {
  StartMirror();
  ExpectConverged({});
  const std::string contents = Bytes(16 * (256 << 10), 7);
  {
    std::ofstream out(Local("recording.bin"), std::ios::binary);
    // Pieces further apart than the local quiet time: the mirror tries to send the file while it grows.
    for (std::size_t offset = 0; offset < contents.size(); offset += 256 << 10) {
      out.write(contents.data() + offset, 256 << 10);
      out.flush();
      std::this_thread::sleep_for(2 * syncSettings.timing.localQuiet);
    }
  }
  ExpectConverged({{"recording.bin", File(contents)}});
}

// An editor saves a synchronized file by writing a new file and putting it in the file's place, while the
// mirror runs: the service gets the new contents as the file's next version, under its entry id, in one
// upload, and no conflict copy appears on either side.
struct EditorSave {
  const char* name;
  void (*save)(const std::string& folder, const std::string& contents);
};

void PrintTo(const EditorSave& save, std::ostream* out) { *out << save.name; }

void PutFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

const EditorSave kEditorSaves[] = {
    {"TemporaryFileRenamedOverTheFile",
     [](const std::string& folder, const std::string& contents) {
       PutFile(folder + "/doc.txt.tmp", contents);
       fs::rename(folder + "/doc.txt.tmp", folder + "/doc.txt");
     }},
    {"FileRenamedToABackupNewFileWrittenBackupDeleted",
     [](const std::string& folder, const std::string& contents) {
       fs::rename(folder + "/doc.txt", folder + "/doc.txt~");
       PutFile(folder + "/doc.txt", contents);
       fs::remove(folder + "/doc.txt~");
     }},
};

class EditorSaveTest : public ScenarioTest, public ::testing::WithParamInterface<EditorSave> {};

TEST_P(EditorSaveTest, AnEditorsSaveIsOneUploadOfTheFileUnderItsEntryId) {
  StartMirror();
  WriteFile(Local("doc.txt"), "first");
  ExpectConverged({{"doc.txt", File("first")}});
  const std::string entryId = EntryId("doc.txt");

  for (const std::string contents : {"second, saved by the editor", "third, saved again"}) {
    service.Requests().Clear();
    GetParam().save(Local(), contents);
    ASSERT_TRUE(WaitForTrees({{"doc.txt", File(contents)}})) << LocalTree() << RemoteTree() << Events();
    EXPECT_EQ(PathsOf("putfile"), (std::vector<std::vector<std::string>>{{Remote("doc.txt")}})) << Events();
    EXPECT_EQ(AskedAny({"del", "ren", "getfile"}), 0u) << Events();
    EXPECT_EQ(EntryId("doc.txt"), entryId);
    ExpectConverged({{"doc.txt", File(contents)}});
  }
  EXPECT_EQ(VersionContents("doc.txt"),
            (std::vector<std::string>{"first", "second, saved by the editor", "third, saved again"}));
}

INSTANTIATE_TEST_SUITE_P(Saves, EditorSaveTest, ::testing::ValuesIn(kEditorSaves),
                         [](const auto& info) { return std::string(info.param.name); });

// A log written every 200 ms in the mirror never stays unchanged for the quiet time; an edit of another
// file goes up all the same, while the log is still being written, once that file alone has been quiet.
// Both sides end alike once the writing stops. The wait of the edit is recorded.
TEST_F(ScenarioTest, AFileWrittenAllTheTimeHoldsBackNoOtherEdit) {
  syncSettings.timing.localQuiet = std::chrono::milliseconds(1000);
  syncSettings.timing.localQuietLimit = std::chrono::minutes(10);
  WriteFile(Local("doc.txt"), "first");
  WriteFile(Local("app.log"), "started\n");
  StartMirror();
  ExpectConverged({{"doc.txt", File("first")}, {"app.log", File("started\n")}});

  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  std::thread writer([&] {
    std::ofstream log(Local("app.log"), std::ios::binary | std::ios::app);
    // At most two minutes: the test fails long before, should the edit never go up.
    for (int line = 0; line < 600 && !stop; ++line) {
      log << "line " << line << "\n" << std::flush;
      ++lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ASSERT_TRUE(Eventually([&] { return lines >= 10; }));
  const auto edited = std::chrono::steady_clock::now();
  WriteFile(Local("doc.txt"), "second, edited once");
  const bool arrived = Eventually(
      [&] {
        const auto doc = service.Model().ListIfPresent("alice", kFs, Remote("doc.txt"));
        return doc && service.Model().ReadFile(kFs, Remote("doc.txt")) == "second, edited once";
      },
      std::chrono::seconds(90), std::chrono::milliseconds(20));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - edited);
  const bool stillWriting = !stop && lines < 600;
  stop = true;
  writer.join();
  ASSERT_TRUE(arrived) << Events();
  RecordProperty("editWaitedMs", static_cast<int>(waited.count()));
  EXPECT_TRUE(stillWriting) << "the edit went up only when the log stopped";

  const std::string log = ReadFile(Local("app.log"));
  ExpectConverged({{"doc.txt", File("second, edited once")}, {"app.log", File(log)}});
}

// ---- Deletions the service must agree to ----

// Texts of the warnings the mirrors told.
// The warnings of the mirror's work: a synchronization cut short because the test stopped the set is the
// test's own doing, and says so whether or not one was pending at that moment.
std::vector<std::string> WarningTexts(const Testing::RecordingNotifyHandler& handler) {
  std::vector<std::string> texts;
  for (const auto& notice : handler.Notices()) {
    if (notice.kind == "event" && notice.event.m_level == CHVXReqLogEvent::Event::Warning &&
        Common::ToUtf8(notice.event.m_text).find("did not complete: it was stopped.") == std::string::npos) {
      texts.push_back(Common::ToUtf8(notice.event.m_text));
    }
  }
  return texts;
}

// Files another member put on the service carry the service's milliseconds; deleted here, while the mirror
// runs or while it is stopped, they go on the service too, and nothing comes back. Records kept to the
// second only (an older version's) cannot tell the file synchronized from another member's edit of that
// second: the service keeps it, the user is told, and it comes back.
TEST_F(ScenarioTest, FilesFromAnotherMemberDeletedHereGoOnTheService) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  bob.Upload(Remote("running.txt"), "running", ServiceTime(0));
  bob.Upload(Remote("stopped.txt"), "stopped", ServiceTime(1));
  bob.Upload(Remote("older.txt"), "older", ServiceTime(2));
  bob.Upload(Remote("kept.txt"), "kept", ServiceTime(3));
  ExpectConverged({{"running.txt", File("running")},
                   {"stopped.txt", File("stopped")},
                   {"older.txt", File("older")},
                   {"kept.txt", File("kept")}});

  service.Requests().Clear();
  fs::remove(Local("running.txt"));
  ExpectConverged({{"stopped.txt", File("stopped")}, {"older.txt", File("older")}, {"kept.txt", File("kept")}});
  WhileStopped([&] {
    fs::remove(Local("stopped.txt"));
    fs::remove(Local("older.txt"));
    SQLite::Connection database(Common::FromFileNameBytes(Conf() + "/0001[local]/db.dat"));
    for (const wchar_t* table : {L"local_files", L"remote_files"}) {
      database.Exec(std::wstring(L"UPDATE ") + table +
                    L" SET mtime = substr(mtime, 1, 19) WHERE path LIKE '%older.txt'");
    }
  });
  ASSERT_TRUE(WaitForTrees({{"kept.txt", File("kept")}, {"older.txt", File("older")}})) << Events();
  EXPECT_EQ(PathsOf("getfile"), (std::vector<std::vector<std::string>>{{Remote("older.txt")}}));
  EXPECT_EQ(Asked("putfile"), 0u);
  ExpectConverged({{"kept.txt", File("kept")}, {"older.txt", File("older")}});
  EXPECT_THAT(WarningTexts(handler), ElementsAre(HasSubstr("older.txt\" was not deleted on the service"))) << Events();
  for (const char* gone : {"running.txt", "stopped.txt"}) {
    EXPECT_FALSE(service.Model().ListIfPresent("alice", kFs, Remote(gone))) << gone;
  }
}

// Files already alike on both sides at the first run are linked without a transfer, with the service's
// exact time: each deleted here later goes on the service with its first deletion request.
TEST_F(ScenarioTest, FilesLinkedByTheFirstRunDeletedHereGoWithOneRequestEach) {
  const std::vector<std::string> names = {"a.txt", "b.txt", "c.txt"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SeedFile(names[i], "alike " + names[i], ServiceTime(static_cast<int>(i)));
    WriteFile(Local(names[i]), "alike " + names[i]);
    SetTime(Local(names[i]), ServiceTime(static_cast<int>(i)) / 1000);
  }
  StartMirror();
  ExpectConverged({{"a.txt", File("alike a.txt")}, {"b.txt", File("alike b.txt")}, {"c.txt", File("alike c.txt")}});
  EXPECT_EQ(AskedAny({"getfile", "putfile"}), 0u) << "files alike are linked, not transferred";

  Tree left = LocalTree();
  for (const std::string& name : names) {
    service.Requests().Clear();
    fs::remove(Local(name));
    left.erase(name);
    ASSERT_TRUE(WaitForTrees(left)) << LocalTree() << RemoteTree() << Events();
    const auto deletions = service.Requests().OfMethod("del");
    ASSERT_EQ(deletions.size(), 1u) << name << Events();
    EXPECT_EQ(deletions[0].Parameter("path"), Remote(name));
    EXPECT_EQ(deletions[0].status, 200) << deletions[0].errorId;
    EXPECT_EQ(AskedAny({"dir", "getfile", "putfile"}), 0u) << name;
    ExpectConverged(left);
  }
  EXPECT_TRUE(WarningTexts(handler).empty()) << Events();
}

// A file deleted here that another member changed on the service since: the service keeps it, the user is
// told, and the changed file comes back here.
TEST_F(ScenarioTest, ADeletionRefusedForAChangeThereIsToldAndTheFileComesBack) {
  Testing::SecondMember bob(service, settings, kFs);
  bob.Upload(Remote("plan.txt"), "base", ServiceTime(0));
  StartMirror();
  ExpectConverged({{"plan.txt", File("base")}});
  WhileStopped([&] {
    fs::remove(Local("plan.txt"));
    bob.Upload(Remote("plan.txt"), "their edit", ServiceTime(5));
  });
  ExpectConverged({{"plan.txt", File("their edit")}});
  const std::vector<std::string> warnings = WarningTexts(handler);
  EXPECT_THAT(warnings, Contains(HasSubstr("was not deleted on the service"))) << Events();
}

// ---- Renames and moves ----

// Renamed and moved here: the folder of fifty files is renamed on the service by one request and nothing
// is transferred; every entry keeps its id.
TEST_F(ScenarioTest, LocalRenamesAndMovesRenameTheEntries) {
  Tree expected = {{"Plans", Folder()}, {"Archive", Folder()}, {"a.txt", File("a")}};
  fs::create_directories(Local("Plans"));
  fs::create_directories(Local("Archive"));
  WriteFile(Local("a.txt"), "a");
  for (int i = 0; i < 50; ++i) {
    const std::string path = "Plans/sheet " + std::to_string(i) + ".txt";
    WriteFile(Local(path), Bytes(100, i));
    expected[path] = File(Bytes(100, i));
  }
  StartMirror();
  ExpectConverged(expected);
  const std::string folderId = EntryId("Plans");
  const std::string childId = EntryId("Plans/sheet 7.txt");
  const std::string fileId = EntryId("a.txt");

  service.Requests().Clear();
  fs::rename(Local("Plans"), Local("Drawings"));
  fs::rename(Local("a.txt"), Local("Archive/a moved.txt"));
  Tree renamed;
  for (const auto& [path, item] : expected) {
    if (path == "a.txt") {
      renamed["Archive/a moved.txt"] = item;
    } else {
      renamed[path.rfind("Plans", 0) == 0 ? "Drawings" + path.substr(5) : path] = item;
    }
  }
  ASSERT_TRUE(WaitForTrees(renamed)) << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
  // Every rename pair sent: the folder's once, none of its children.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& request : service.Requests().OfMethod("ren")) {
    std::string from;
    for (const auto& [name, value] : request.Parameters()) {
      if (name == "path") from = value;
      if (name == "newpath") pairs.emplace_back(from, value);
    }
  }
  EXPECT_THAT(pairs, UnorderedElementsAre(std::pair(Remote("Plans"), Remote("Drawings")),
                                          std::pair(Remote("a.txt"), Remote("Archive/a moved.txt"))));
  EXPECT_EQ(AskedAny({"putfile", "getfile", "mkdir", "del"}), 0u);
  EXPECT_EQ(EntryId("Drawings"), folderId);
  EXPECT_EQ(EntryId("Drawings/sheet 7.txt"), childId);
  EXPECT_EQ(EntryId("Archive/a moved.txt"), fileId);
  ExpectConverged(renamed);
}

// Renamed and moved on the service: a folder of fifty files, a file moved into another folder, two files
// that swapped names and a chain of renames each onto the name the next one left. Every local file stays
// the file it was (same inode) and nothing is downloaded.
TEST_F(ScenarioTest, RemoteRenamesMovesASwapAndAChainMoveTheLocalFiles) {
  Tree expected = {{"Theirs", Folder()}, {"Archive", Folder()},  {"a.txt", File("a")},   {"x.txt", File("x")},
                   {"y.txt", File("y")}, {"one.txt", File("1")}, {"two.txt", File("2")}, {"three.txt", File("3")}};
  for (const auto& [path, item] : expected) {
    if (item.isFolder) {
      service.Model().SeedFolder(kFs, Remote(path));
    } else {
      SeedFile(path, item.contents, ServiceTime(0));
    }
  }
  for (int i = 0; i < 50; ++i) {
    const std::string path = "Theirs/sheet " + std::to_string(i) + ".txt";
    SeedFile(path, Bytes(100, i), ServiceTime(1));
    expected[path] = File(Bytes(100, i));
  }
  StartMirror();
  ExpectConverged(expected);
  std::map<std::string, ino_t> inodes;
  for (const auto& [path, item] : expected) inodes[path] = Inode(path);

  service.Requests().Clear();
  const auto rename = [&](const std::string& from, const std::string& to) {
    service.Model().Rename("alice", kFs, std::nullopt, {{Remote(from), Remote(to)}}, false, false);
  };
  rename("Theirs", "Received");
  rename("a.txt", "Archive/a moved.txt");
  rename("x.txt", "swap.tmp");
  rename("y.txt", "x.txt");
  rename("swap.tmp", "y.txt");
  rename("three.txt", "four.txt");
  rename("two.txt", "three.txt");
  rename("one.txt", "two.txt");
  const std::map<std::string, std::string> movedTo = {
      {"a.txt", "Archive/a moved.txt"}, {"x.txt", "y.txt"},       {"y.txt", "x.txt"},
      {"one.txt", "two.txt"},           {"two.txt", "three.txt"}, {"three.txt", "four.txt"}};
  Tree renamed;
  std::map<std::string, ino_t> renamedInodes;
  for (const auto& [path, item] : expected) {
    std::string now = path.rfind("Theirs", 0) == 0 ? "Received" + path.substr(6) : path;
    if (movedTo.count(path) != 0) now = movedTo.at(path);
    renamed[now] = item;
    renamedInodes[now] = inodes[path];
  }
  ExpectConverged(renamed);
  for (const auto& [path, inode] : renamedInodes) EXPECT_EQ(Inode(path), inode) << path;
  EXPECT_EQ(service.Requests().Count("getfile"), 0u);
}

// ---- Clashes ----

class ClashTest;

// What each side does before the mirror runs (again), and what both sides hold afterwards.
struct ClashCase {
  const char* name;
  // Synchronized before the clash, through the mirror; none: the clash meets a first run.
  std::function<void(ClashTest&)> before;
  std::function<void(ClashTest&)> local;
  std::function<void(ClashTest&)> remote;
  Tree expected;
  // What more the service must show afterwards; may be none.
  std::function<void(ClashTest&)> check;
};

void PrintTo(const ClashCase& clash, std::ostream* out) { *out << clash.name; }

class ClashTest : public ScenarioTest, public ::testing::WithParamInterface<ClashCase> {
 public:
  using ScenarioTest::Upload;
  void Write(const std::string& relative, const std::string& contents, long long seconds = 0) {
    const std::string path = Local(relative);
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, contents);
    if (seconds != 0) SetTime(path, seconds);
  }
  void MakeFolder(const std::string& relative) { fs::create_directories(Local(relative)); }
  void Remove(const std::string& relative) { fs::remove(Local(relative)); }
  void Seed(const std::string& relative, const std::string& contents, int minute) {
    SeedFile(relative, contents, ServiceTime(minute));
  }
  // Nothing of either edit is lost: the service's edit is the file's current version with the synchronized
  // one before it, and the local edit is a file of its own under the conflict name on both sides.
  void ExpectBothEditsKept(const std::string& relative) {
    std::vector<std::string> versions = VersionContents(relative);
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.back(), "remote edit, longer");
    EXPECT_THAT(versions, IsSupersetOf({"base"}));
    EXPECT_EQ(VersionContents(relative + " (Sync Conflict)"), std::vector<std::string>{"local edit"});
  }
};

TreeItem FileOf(const std::string& contents) { return TreeItem{false, contents, 0}; }
const TreeItem kFolder{true, {}, 0};

const ClashCase kClashes[] = {
    // A local file and a service folder of one name: the file moves aside.
    {"FileHereFolderThere",
     nullptr,
     [](ClashTest& t) { t.Write("Spec", "my file"); },
     [](ClashTest& t) { t.Seed("Spec/notes.txt", "notes", 0); },
     {{"Spec", kFolder}, {"Spec/notes.txt", FileOf("notes")}, {"Spec (Sync Conflict)", FileOf("my file")}},
     nullptr},
    // The same clash after a synchronization: the file made here moves aside, the service's folder comes
    // down, and the file goes up under its new name.
    {"FileHereFolderThereSinceTheLastSync",
     [](ClashTest& t) { t.Write("base.txt", "base"); },
     [](ClashTest& t) { t.Write("Spec", "my file"); },
     [](ClashTest& t) { t.Seed("Spec/notes.txt", "notes", 0); },
     {{"base.txt", FileOf("base")},
      {"Spec", kFolder},
      {"Spec/notes.txt", FileOf("notes")},
      {"Spec (Sync Conflict)", FileOf("my file")}},
     nullptr},
    // A local folder and a service file of one name: the folder moves aside with its files and goes up
    // under its new name, the service's file comes down.
    {"FolderHereFileThere",
     nullptr,
     [](ClashTest& t) { t.Write("Spec/mine.txt", "mine"); },
     [](ClashTest& t) { t.Seed("Spec", "their file", 0); },
     {{"Spec", FileOf("their file")},
      {"Spec (Sync Conflict)", kFolder},
      {"Spec (Sync Conflict)/mine.txt", FileOf("mine")}},
     nullptr},
    {"FolderHereFileThereSinceTheLastSync",
     [](ClashTest& t) { t.Write("base.txt", "base"); },
     [](ClashTest& t) { t.Write("Spec/mine.txt", "mine"); },
     [](ClashTest& t) { t.Seed("Spec", "their file", 0); },
     {{"base.txt", FileOf("base")},
      {"Spec", FileOf("their file")},
      {"Spec (Sync Conflict)", kFolder},
      {"Spec (Sync Conflict)/mine.txt", FileOf("mine")}},
     nullptr},
    // A folder made on both sides since the last synchronization becomes one, with the files of both.
    {"FolderMadeOnBothSides",
     [](ClashTest& t) { t.Write("base.txt", "base"); },
     [](ClashTest& t) { t.Write("Spec/mine.txt", "mine"); },
     [](ClashTest& t) { t.Seed("Spec/theirs.txt", "theirs", 0); },
     {{"base.txt", FileOf("base")},
      {"Spec", kFolder},
      {"Spec/mine.txt", FileOf("mine")},
      {"Spec/theirs.txt", FileOf("theirs")}},
     nullptr},
    // A file edited on both sides, the service's edit the later one: both are kept, the local edit as a
    // conflict copy beside the service's.
    {"BothEditedTheServiceLater",
     [](ClashTest& t) { t.Seed("plan.txt", "base", 0); },
     [](ClashTest& t) { t.Write("plan.txt", "local edit", ServiceTime(30) / 1000); },
     [](ClashTest& t) { t.Upload("plan.txt", "remote edit, longer", 40); },
     {{"plan.txt", FileOf("remote edit, longer")}, {"plan.txt (Sync Conflict)", FileOf("local edit")}},
     [](ClashTest& t) { t.ExpectBothEditsKept("plan.txt"); }},
    // The same with the local edit the later one: a later time does not make the service's edit expendable.
    {"BothEditedHereLater",
     [](ClashTest& t) { t.Seed("plan.txt", "base", 0); },
     [](ClashTest& t) { t.Write("plan.txt", "local edit", ServiceTime(50) / 1000); },
     [](ClashTest& t) { t.Upload("plan.txt", "remote edit, longer", 40); },
     {{"plan.txt", FileOf("remote edit, longer")}, {"plan.txt (Sync Conflict)", FileOf("local edit")}},
     [](ClashTest& t) { t.ExpectBothEditsKept("plan.txt"); }},
    // The same with the local edit given a time long past, earlier than the synchronized state (a file
    // unpacked or copied over it keeping its own time): it is an edit all the same, and it is kept once.
    {"BothEditedHereWithAStaleTime",
     [](ClashTest& t) { t.Seed("plan.txt", "base", 0); },
     [](ClashTest& t) { t.Write("plan.txt", "local edit", ServiceTime(-60 * 24 * 30) / 1000); },
     [](ClashTest& t) { t.Upload("plan.txt", "remote edit, longer", 40); },
     {{"plan.txt", FileOf("remote edit, longer")}, {"plan.txt (Sync Conflict)", FileOf("local edit")}},
     [](ClashTest& t) { t.ExpectBothEditsKept("plan.txt"); }},
    // A file made on both sides since the last synchronization under one name: both are kept, the local one
    // under a conflict name; the service's never replaces it.
    {"FileMadeOnBothSides",
     [](ClashTest& t) { t.Write("base.txt", "base"); },
     [](ClashTest& t) { t.Write("notes.txt", "mine"); },
     [](ClashTest& t) { t.Seed("notes.txt", "theirs", 0); },
     {{"base.txt", FileOf("base")}, {"notes.txt", FileOf("theirs")}, {"notes.txt (Sync Conflict)", FileOf("mine")}},
     nullptr},
    // Deleted here, edited on the service: the service keeps its edit, and it comes back here.
    {"DeletedHereEditedThere",
     [](ClashTest& t) { t.Seed("plan.txt", "base", 0); },
     [](ClashTest& t) { t.Remove("plan.txt"); },
     [](ClashTest& t) { t.Upload("plan.txt", "remote edit, longer", 40); },
     {{"plan.txt", FileOf("remote edit, longer")}},
     nullptr},
};

TEST_P(ClashTest, BothSidesEndAlike) {
  const ClashCase& clash = GetParam();
  if (clash.before) {
    clash.before(*this);
    StartMirror();
    ASSERT_TRUE(Eventually([&] { return !RemoteTree().empty() && LocalTree() == RemoteTree(); }))
        << "local:" << LocalTree() << "\nremote:" << RemoteTree() << Events();
    ExpectConverged(RemoteTree());
    WhileStopped([&] {
      clash.local(*this);
      clash.remote(*this);
    });
  } else {
    clash.local(*this);
    clash.remote(*this);
    StartMirror();
  }
  ExpectConverged(clash.expected);
  if (clash.check) clash.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ClashTest, ::testing::ValuesIn(kClashes),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Another member at work at the same time ----

// A service time a minute from now, in milliseconds since 1970, with milliseconds of its own.
long long StampInAMinute() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() /
             1000 * 1000 +
         60000 + 417;
}

// Both sides edit a synchronized file while the mirror runs, the other member's edit the later one: in
// whichever order the mirror meets them, neither edit is lost (a conflict copy, or the service's versions)
// and both sides end alike.
TEST_F(ScenarioTest, EditsOfBothSidesWhileRunningAreBothKept) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  WriteFile(Local("plan.txt"), "base");
  ExpectConverged({{"plan.txt", File("base")}});
  bob.Upload(Remote("plan.txt"), "their edit, longer", StampInAMinute());
  WriteFile(Local("plan.txt"), "local edit");
  ExpectConvergedKeeping({"base", "local edit", "their edit, longer"});
}

// A file renamed here to a name another member has just taken on the service: the rename does not replace
// their file and is not tried again and again; the local file moves aside under a conflict name and goes up
// under it, and their file comes down to the name.
TEST_F(ScenarioTest, ARenameOntoANameAnotherMemberTookKeepsBothFiles) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  WriteFile(Local("a.txt"), "mine");
  ExpectConverged({{"a.txt", File("mine")}});
  WhileStopped([&] {
    fs::rename(Local("a.txt"), Local("b.txt"));
    bob.Upload(Remote("b.txt"), "theirs", ServiceTime(0));
  });
  // Their file keeps the name and mine stands beside it. On a loaded machine the engine may also keep a
  // second copy of theirs as a further conflict copy; nothing is lost either way.
  ExpectConvergedKeeping({"mine", "theirs"});
  const Tree local = LocalTree();
  ASSERT_EQ(local.count("b.txt"), 1u) << LocalTree();
  EXPECT_EQ(local.at("b.txt").contents, "theirs");
  ASSERT_EQ(local.count("b.txt (Sync Conflict)"), 1u) << LocalTree();
  EXPECT_EQ(local.at("b.txt (Sync Conflict)").contents, "mine");
  // Not tried again and again. On a loaded machine a pass may compute the rename once more before the
  // detector has seen the file moved aside; that try is refused too, and may be reported once.
  EXPECT_LE(handler.Events(66).size(), 1u) << Events();
}

// The same while the mirror runs: the rename meets their new file at whatever moment (their upload may
// also replace the renamed file, which then stays as a version of theirs), and neither content is lost.
TEST_F(ScenarioTest, ARenameMeetingAnotherMembersNewFileWhileRunningLosesNothing) {
  Testing::SecondMember bob(service, settings, kFs);
  StartMirror();
  WriteFile(Local("a.txt"), "mine");
  ExpectConverged({{"a.txt", File("mine")}});
  fs::rename(Local("a.txt"), Local("b.txt"));
  bob.Upload(Remote("b.txt"), "theirs", StampInAMinute());
  ExpectConvergedKeeping({"mine", "theirs"});
}

// Another member moves a file to another folder on the service while it is being edited here: the mirror
// moves the local file after it, and the edit goes up at its new place, as the next version of the same
// entry. The move the mirror made is no deletion: nothing goes to the service's deleted files, and the edit
// does not stay behind. Either may come first: the mirror lists the move before the edit is quiet, or the
// edit's upload finds the file gone from its place before the mirror has listed the move (the service's
// answers to whether anything changed are held back a while); the edit is never sent as a new file there.
class EditWhileMovedTest : public ScenarioTest, public ::testing::WithParamInterface<bool> {};

TEST_P(EditWhileMovedTest, TheEditGoesUpAtTheFilesNewPlace) {
  const bool listedLate = GetParam();
  Testing::SecondMember bob(service, settings, kFs);
  fs::create_directories(Local("A"));
  fs::create_directories(Local("B"));
  WriteFile(Local("A/f.txt"), "first");
  WriteFile(Local("A/g.txt"), "stays");
  StartMirror();
  ExpectConverged({{"A", Folder()}, {"A/f.txt", File("first")}, {"A/g.txt", File("stays")}, {"B", Folder()}});
  const std::string entryId = EntryId("A/f.txt");
  const ino_t inode = Inode("A/f.txt");

  if (listedLate) {
    service.Faults().Add("lastdirchange",
                         ::Testing::Fault::Delayed(::Testing::Fault::Kind::Delay, std::chrono::milliseconds(1500)),
                         ::Testing::FaultPlan::kAlways);
    bob.Rename(Remote("A/f.txt"), Remote("B/f.txt"));
    WriteFile(Local("A/f.txt"), "edited here while it moves");
    // The edit's upload looks for its file in the meantime.
    ASSERT_TRUE(Eventually([&] {
      for (const auto& request : service.Requests().All()) {
        const bool look = request.method != "lastdirchange" && request.method != "ren";
        if (look && request.Parameter("path") == Remote("A/f.txt")) return true;
      }
      return false;
    })) << Events();
    service.Faults().Clear();
  } else {
    WriteFile(Local("A/f.txt"), "edited here while it moves");
    bob.Rename(Remote("A/f.txt"), Remote("B/f.txt"));
  }
  ExpectConverged(
      {{"A", Folder()}, {"A/g.txt", File("stays")}, {"B", Folder()}, {"B/f.txt", File("edited here while it moves")}});
  EXPECT_EQ(EntryId("B/f.txt"), entryId);
  EXPECT_EQ(Inode("B/f.txt"), inode);
  for (const bool folders : {false, true}) {
    EXPECT_TRUE(service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true).empty()) << folders;
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EditWhileMovedTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "TheEditIsSentBeforeTheMoveIsListed" : "TheMoveMayBeListedFirst");
});

// ---- A mirror that only takes from the service ----

TEST_F(ScenarioTest, AMirrorFromTheServiceOnlyDownloadsAndNeverUploads) {
  SeedFile("a.txt", "service a", ServiceTime(0));
  SeedFile("b.txt", "service b", ServiceTime(1));
  SeedFile("c.txt", "service c", ServiceTime(2));
  CreateSet();
  IMirror::Info info;
  info.nameOrg = L"Acme";
  info.nameFilespace = L"projects";
  const auto mirror = sync->AddMirror(Common::FromFileNameBytes(Local()), Common::FromUtf8(kFs),
                                      Common::FromUtf8(kRemoteFolder), info, IMirror::kFromServiceOnly, true, true);
  ASSERT_TRUE(WaitForState(mirror, IMirror::kRunning)) << Events();
  Tree remote = {{"a.txt", File("service a")}, {"b.txt", File("service b")}, {"c.txt", File("service c")}};
  ExpectConverged(remote);

  service.Requests().Clear();
  WriteFile(Local("a.txt"), "local edit of a");
  WriteFile(Local("mine.txt"), "made here");
  fs::remove(Local("c.txt"));
  fs::create_directories(Local("Mine"));
  SeedFile("b.txt", "service edit of b", ServiceTime(3));
  SeedFile("d.txt", "service d", ServiceTime(4));
  remote["b.txt"] = File("service edit of b");
  remote["d.txt"] = File("service d");
  const Tree local = {{"a.txt", File("local edit of a")},
                      {"b.txt", File("service edit of b")},
                      {"d.txt", File("service d")},
                      {"mine.txt", File("made here")},
                      {"Mine", Folder()}};
  ExpectSettled(local, remote);
  EXPECT_EQ(AskedAny({"putfile", "mkdir", "ren", "del"}), 0u);
}

}  // namespace
}  // namespace HVXSync
