// Scenarios of what a local file holds, against the web stand-in over HTTPS with another member working on
// the same filespace: edits that keep the file's size and its modification time (a copy put back from a
// backup, `cp -p`, `rsync -t`, `touch -r`, two saves of one size within one second), files only touched, the
// look before a local file is deleted or replaced, and files a program writes while the mirror reads them or
// would replace them. Each ends with both trees alike where the synchronization says so, every content kept
// (the service's versions, its deleted files, conflict copies) and the convergence check.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "platform/FileSystem.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/tests/MirrorEndToEnd.h"
#include "sync/tests/SecondMember.h"

namespace HVXSync {
namespace {

using Testing::Eventually;
using ::testing::IsEmpty;
using Testing::MirrorEndToEndTest;
using Testing::MirrorStopsFirst;
using Testing::Tree;
namespace fs = std::filesystem;

const std::string kFs = HVXClientTest::kFilespace;

// A time of the other member's edits, in milliseconds since 1970: later than anything written here.
long long LaterStamp() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count() /
             1000 * 1000 +
         3600000 + 250;
}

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

struct stat StatOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status;
}

void Write(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

// Puts the modification time `status` shows back on the file, to the nanosecond.
void PutTimeBack(const std::string& path, const struct stat& status) {
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class ContentsScenarioTest : public MirrorEndToEndTest {
 protected:
  ContentsScenarioTest() : bob(service, settings, kFs) {}

  // What the service set aside as deleted below the mirror's folder.
  std::vector<std::string> DeletedOnTheService() {
    std::vector<std::string> names;
    for (bool folders : {false, true}) {
      for (const auto& deleted : service.Model().Deleted("alice", kFs, kRemoteFolder, folders, true)) {
        names.push_back(deleted.entry.path.empty() ? deleted.entry.name : deleted.entry.path);
      }
    }
    return names;
  }
  // Every version of the service's file, oldest first: versions put back with an old time may share one.
  std::vector<std::string> Versions(const std::string& relative) {
    return service.Model().ReadVersions(kFs, Remote(relative));
  }
  // Every content kept: each version of each file on the service (conflict copies included) and each file
  // in the folder.
  std::set<std::string> Kept() {
    std::set<std::string> kept;
    for (const auto& [path, item] : RemoteTree()) {
      if (item.isFolder) continue;
      for (std::string& contents : Versions(path)) kept.insert(std::move(contents));
    }
    for (const auto& [path, item] : LocalTree()) {
      if (!item.isFolder) kept.insert(item.contents);
    }
    return kept;
  }
  // Both sides alike, every one of `contents` kept (a current file here or there, a version), and the
  // mirror at rest.
  void ExpectConvergedKeeping(const std::set<std::string>& contents) {
    ASSERT_TRUE(Eventually(
        [&] {
          if (LocalTree() != RemoteTree()) return false;
          const std::set<std::string> kept = Kept();
          return std::includes(kept.begin(), kept.end(), contents.begin(), contents.end());
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50)))
        << "local:" << LocalTree() << "\nremote:" << RemoteTree() << "\nevents:" << Events();
    ExpectConverged(LocalTree());
  }
  // The contents of the service's file at the path, once it holds `contents`.
  bool ServiceHolds(const std::string& relative, const std::string& contents,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return Eventually(
        [&] {
          return service.Model().ListIfPresent("alice", kFs, Remote(relative)) &&
                 service.Model().ReadFile(kFs, Remote(relative)) == contents;
        },
        limit, std::chrono::milliseconds(20));
  }

  Testing::SecondMember bob;
};

// ---- Item: edits that keep the size and the time ----

// How other bytes of the file's size come with its old modification time.
struct SameSizeEdit {
  const char* name;
  bool whileStopped;
  void (*edit)(const std::string& path, const std::string& contents, const std::string& outside);
};

void PrintTo(const SameSizeEdit& edit, std::ostream* out) { *out << edit.name; }

// Written in place, and the time put back (`touch -r`).
void InPlace(const std::string& path, const std::string& contents, const std::string&) {
  const struct stat before = StatOf(path);
  Write(path, contents);
  PutTimeBack(path, before);
}

// A copy put back from a backup with its times (`cp -p`, `rsync -t`, `tar x`): a new file of its own,
// renamed over the synchronized one.
void RenamedOver(const std::string& path, const std::string& contents, const std::string& outside) {
  const struct stat before = StatOf(path);
  const std::string backup = outside + "/backup.txt";
  Write(backup, contents);
  PutTimeBack(backup, before);
  fs::rename(backup, path);
}

// The same copy written over the file itself (`cp -p` onto an existing file keeps its inode).
void CopiedOver(const std::string& path, const std::string& contents, const std::string& outside) {
  const struct stat before = StatOf(path);
  const std::string backup = outside + "/backup.txt";
  Write(backup, contents);
  PutTimeBack(backup, before);
  fs::copy_file(backup, path, fs::copy_options::overwrite_existing);
  PutTimeBack(path, StatOf(backup));
}

const SameSizeEdit kSameSizeEdits[] = {
    {"InPlace", false, &InPlace},
    {"RenamedOver", false, &RenamedOver},
    {"CopiedOver", false, &CopiedOver},
    {"InPlaceWhileStopped", true, &InPlace},
    {"RenamedOverWhileStopped", true, &RenamedOver},
};

class SameSizeEditTest : public ContentsScenarioTest, public ::testing::WithParamInterface<SameSizeEdit> {};

// Other bytes of the synchronized file's size, with its old modification time to the nanosecond: its size
// and time tell nothing, its inode's change time (or its new inode) says it may have changed, and its
// contents go up as the file's next version. When the other member then edits the file, their edit comes
// down over ours, which stays among the service's versions: nothing is lost on either side.
TEST_P(SameSizeEditTest, TheEditGoesUpAndTheMembersLaterEditComesDownOverIt) {
  const std::string first = "the plan as synchronized, " + Bytes(64, 1);
  const std::string restored = "the plan from the backup, " + Bytes(63, 2) + "!";
  ASSERT_EQ(first.size(), restored.size());
  WriteFile(Local("plan.txt"), first);
  WriteFile(Local("notes.txt"), "notes");
  StartMirror();
  ExpectConverged({{"plan.txt", File(first)}, {"notes.txt", File("notes")}});
  const long long syncedSecond = StatOf(Local("plan.txt")).st_mtim.tv_sec;
  const std::string outside = m_root + "/outside";
  fs::create_directories(outside);

  if (GetParam().whileStopped) {
    WhileStopped([&] { GetParam().edit(Local("plan.txt"), restored, outside); });
  } else {
    GetParam().edit(Local("plan.txt"), restored, outside);
  }
  ASSERT_EQ(StatOf(Local("plan.txt")).st_mtim.tv_sec, syncedSecond);
  ASSERT_TRUE(ServiceHolds("plan.txt", restored))
      << "service: " << service.Model().ReadFile(kFs, Remote("plan.txt")) << Events();
  ExpectConverged({{"plan.txt", File(restored)}, {"notes.txt", File("notes")}});
  EXPECT_EQ(Versions("plan.txt"), (std::vector<std::string>{first, restored}));

  const std::string theirs = "the member's plan, a later one";
  bob.Upload(Remote("plan.txt"), theirs, LaterStamp());
  ExpectConvergedKeeping({first, restored, theirs, "notes"});
  EXPECT_EQ(ReadFile(Local("plan.txt")), theirs);
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Edits, SameSizeEditTest, ::testing::ValuesIn(kSameSizeEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// Two saves of one size within one clock second: the second has the first one's size and whole-second time
// (its time differs only in the fraction a record does not keep), and goes up all the same; a later edit of
// the other member comes down over it, and both saves stay among the service's versions.
TEST_F(ContentsScenarioTest, TwoSavesOfOneSizeWithinOneSecondBothGoUp) {
  StartMirror();
  const std::string first = "first save " + Bytes(40, 3);
  const std::string second = "other save " + Bytes(40, 4);
  WriteFile(Local("draft.txt"), first);
  ExpectConverged({{"draft.txt", File(first)}});
  struct stat saved = StatOf(Local("draft.txt"));
  WriteFile(Local("draft.txt"), second);
  saved.st_mtim.tv_nsec = saved.st_mtim.tv_nsec < 999999999 ? saved.st_mtim.tv_nsec + 1 : saved.st_mtim.tv_nsec - 1;
  PutTimeBack(Local("draft.txt"), saved);

  ASSERT_TRUE(ServiceHolds("draft.txt", second)) << Events();
  ExpectConverged({{"draft.txt", File(second)}});
  EXPECT_EQ(Versions("draft.txt"), (std::vector<std::string>{first, second}));

  const std::string theirs = "the member's draft, a later one";
  bob.Upload(Remote("draft.txt"), theirs, LaterStamp());
  ExpectConvergedKeeping({first, second, theirs});
  EXPECT_EQ(ReadFile(Local("draft.txt")), theirs);
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

// Files only touched (a new time, the same bytes), and files put back as they were with their old time,
// make no new version on the service and no request at all but the looks at the service. Their local times
// stay as the user set them. A later edit of the other member comes down over a touched file as over any
// file synchronized: no conflict copy.
TEST_F(ContentsScenarioTest, FilesOnlyTouchedMakeNoNewVersions) {
  constexpr int kTouched = 40;
  constexpr int kPutBack = 5;
  const auto name = [](int i) { return "sheet " + std::to_string(100 + i) + ".txt"; };
  Tree expected;
  for (int i = 0; i < kTouched + kPutBack; ++i) {
    WriteFile(Local(name(i)), "sheet " + std::to_string(i) + " " + Bytes(100, i));
    expected[name(i)] = File("sheet " + std::to_string(i) + " " + Bytes(100, i));
  }
  StartMirror();
  ExpectConverged(expected);

  service.Requests().Clear();
  const long long touchedAt = std::time(nullptr) + 7200;
  for (int i = 0; i < kTouched; ++i) SetTime(Local(name(i)), touchedAt);
  const std::string outside = m_root + "/outside";
  fs::create_directories(outside);
  for (int i = kTouched; i < kTouched + kPutBack; ++i) {
    RenamedOver(Local(name(i)), expected[name(i)].contents, outside);
  }
  // A file written after all of them goes up once each of them has been looked at: the local side is read
  // in the order of its changes.
  WriteFile(Local("after.txt"), "after");
  expected["after.txt"] = File("after");
  ASSERT_TRUE(ServiceHolds("after.txt", "after")) << Events();
  ASSERT_TRUE(Eventually([&] { return SameShape(LocalTree(), expected) && SameShape(RemoteTree(), expected); }));
  // Two more rounds of the service's look: nothing more goes up.
  for (int round = 0; round < 2; ++round) {
    const std::size_t asked = service.Requests().Count("lastdirchange");
    ASSERT_TRUE(Eventually([&] { return service.Requests().Count("lastdirchange") >= asked + 2; }));
  }
  std::vector<std::string> uploaded;
  for (const auto& request : service.Requests().OfMethod("putfile")) {
    const std::string count = request.Parameter("upcount");
    if (count.empty()) uploaded.push_back(request.Parameter("path"));
    for (int i = 1; !count.empty() && i <= std::stoi(count); ++i) {
      uploaded.push_back(request.Parameter("path" + std::to_string(i)));
    }
  }
  EXPECT_EQ(uploaded, std::vector<std::string>{Remote("after.txt")});
  for (int i = 0; i < kTouched + kPutBack; ++i) {
    EXPECT_EQ(Versions(name(i)).size(), 1u) << name(i);
    if (i < kTouched) {
      EXPECT_EQ(StatOf(Local(name(i))).st_mtim.tv_sec, touchedAt) << name(i);
    }
  }

  const std::string theirs = "the member's sheet, later";
  bob.Upload(Remote(name(0)), theirs, LaterStamp());
  expected[name(0)] = File(theirs);
  ASSERT_TRUE(Eventually([&] { return ReadFile(Local(name(0))) == theirs; }, std::chrono::seconds(30))) << Events();
  ASSERT_TRUE(Eventually([&] { return SameShape(LocalTree(), expected); })) << LocalTree();
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

// While the mirror was stopped, files were put back as they were: one touched (a new time, the same bytes),
// one a copy of the same bytes with the same time renamed over it (another inode). Neither makes a new
// version, nor any upload, once the mirror runs again.
TEST_F(ContentsScenarioTest, FilesPutBackAsTheyWereWhileStoppedMakeNoNewVersions) {
  const std::string touched = "touched " + Bytes(30, 12);
  const std::string copied = "copied " + Bytes(30, 13);
  WriteFile(Local("touched.txt"), touched);
  WriteFile(Local("copied.txt"), copied);
  StartMirror();
  ExpectConverged({{"touched.txt", File(touched)}, {"copied.txt", File(copied)}});
  const std::string outside = m_root + "/outside";
  fs::create_directories(outside);

  WhileStopped([&] {
    SetTime(Local("touched.txt"), std::time(nullptr) + 7200);
    RenamedOver(Local("copied.txt"), copied, outside);
    service.Requests().Clear();
  });
  WriteFile(Local("after.txt"), "after");
  ASSERT_TRUE(ServiceHolds("after.txt", "after")) << Events();
  for (int round = 0; round < 2; ++round) {
    const std::size_t asked = service.Requests().Count("lastdirchange");
    ASSERT_TRUE(Eventually([&] { return service.Requests().Count("lastdirchange") >= asked + 2; }));
  }
  EXPECT_EQ(service.Requests().Count("putfile"), 1u) << Events();
  EXPECT_EQ(Versions("touched.txt"), std::vector<std::string>{touched});
  EXPECT_EQ(Versions("copied.txt"), std::vector<std::string>{copied});
  EXPECT_EQ(ReadFile(Local("copied.txt")), copied);
  // The touched file keeps its new time here, the service its old one: alike but for that.
  const Tree expected{{"touched.txt", File(touched)}, {"copied.txt", File(copied)}, {"after.txt", File("after")}};
  EXPECT_TRUE(SameShape(LocalTree(), expected)) << LocalTree();
  EXPECT_TRUE(SameShape(RemoteTree(), expected)) << RemoteTree();
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

// ---- Item: the look before a local file is deleted or replaced ----

// While the mirror was stopped, the other member deleted a synchronized file, and the user put other bytes
// of its size into it with its old time. The file here is not the one synchronized: the deletion keeps it,
// and it goes up as a file of its own; the service keeps the synchronized one among its deleted files.
TEST_F(ContentsScenarioTest, ADeletionKeepsAFileOfTheSynchronizedSizeAndTimeThatIsNotTheOneSynchronized) {
  const std::string first = "synchronized " + Bytes(50, 5);
  const std::string mine = "put back here " + Bytes(49, 6);
  ASSERT_EQ(first.size(), mine.size());
  WriteFile(Local("report.txt"), first);
  StartMirror();
  ExpectConverged({{"report.txt", File(first)}});

  WhileStopped([&] {
    ASSERT_TRUE(bob.Delete(Remote("report.txt")));
    InPlace(Local("report.txt"), mine, std::string());
  });
  ExpectConvergedKeeping({mine});
  EXPECT_EQ(ReadFile(Local("report.txt")), mine);
  EXPECT_EQ(service.Model().ReadFile(kFs, Remote("report.txt")), mine);
  // The synchronized file is where the member's deletion put it.
  EXPECT_THAT(DeletedOnTheService(), ::testing::ElementsAre(Remote("report.txt")));
}

// While the mirror was stopped, the other member edited a synchronized file, and the user put other bytes
// of its size into it with its old time: both edits are kept, the member's as the file, ours beside it as a
// conflict copy, whichever of the two changes the mirror takes first.
TEST_F(ContentsScenarioTest, AnEditOfTheMemberNeverReplacesAFileOfTheSynchronizedSizeAndTimeWithOtherBytes) {
  const std::string first = "synchronized " + Bytes(50, 7);
  const std::string mine = "put back here " + Bytes(49, 8);
  const std::string theirs = "the member's edit, longer than ours";
  WriteFile(Local("report.txt"), first);
  StartMirror();
  ExpectConverged({{"report.txt", File(first)}});

  WhileStopped([&] {
    bob.Upload(Remote("report.txt"), theirs, LaterStamp());
    InPlace(Local("report.txt"), mine, std::string());
  });
  ExpectConvergedKeeping({first, mine, theirs});
  EXPECT_EQ(ReadFile(Local("report.txt")), theirs);
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

// ---- Item: files a program writes while the mirror reads or replaces them ----

// A file system that lets a program save a file while the engine reads it: on the given read of an open of
// the path (counted from 1), `save` runs first, as a program writing the file at that moment would.
class SaveWhileRead final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  SaveWhileRead(std::wstring path, int atRead, std::function<void()> save)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()),
        m_path(std::move(path)),
        m_atRead(atRead),
        m_save(std::move(save)) {}

  DWORD CreateFile(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                   std::unique_ptr<Platform::FileHandle>& file) override {
    const DWORD error = FaultInjectionFileSystem::CreateFile(path, access, share, disposition, flags, file);
    if (error == 0 && path == m_path && (access & Platform::kGenericRead) != 0) {
      file = std::make_unique<Handle>(std::move(file), *this);
    }
    return error;
  }
  int Saves() const { return m_saves; }

 private:
  class Handle final : public Platform::FileHandle {
   public:
    Handle(std::unique_ptr<Platform::FileHandle> file, SaveWhileRead& owner)
        : m_file(std::move(file)), m_owner(owner) {}
    DWORD Read(void* buffer, std::size_t n, std::size_t& read) override {
      if (++m_reads == m_owner.m_atRead && m_owner.m_saves == 0) {
        m_owner.m_save();
        ++m_owner.m_saves;
      }
      return m_file->Read(buffer, n, read);
    }
    DWORD Write(const void* buffer, std::size_t n, std::size_t& written) override {
      return m_file->Write(buffer, n, written);
    }
    DWORD GetSize(std::uint64_t& size) override { return m_file->GetSize(size); }
    DWORD SetPointer(std::int64_t distance, int origin, std::uint64_t& position) override {
      return m_file->SetPointer(distance, origin, position);
    }
    DWORD GetTimes(FILETIME& creation, FILETIME& access, FILETIME& write) override {
      return m_file->GetTimes(creation, access, write);
    }
    DWORD SetLastWriteTime(FILETIME time) override { return m_file->SetLastWriteTime(time); }
    DWORD GetInformation(Platform::FileInformation& information) override {
      return m_file->GetInformation(information);
    }
    DWORD GetStamp(Platform::ItemStamp& stamp) override { return m_file->GetStamp(stamp); }
    bool IsOverlapped() const override { return m_file->IsOverlapped(); }
    int NativeDescriptor() const override { return m_file->NativeDescriptor(); }

   private:
    std::unique_ptr<Platform::FileHandle> m_file;
    SaveWhileRead& m_owner;
    int m_reads = 0;
  };

  const std::wstring m_path;
  const int m_atRead;
  const std::function<void()> m_save;
  std::atomic<int> m_saves{0};
};

// A program's save caught half way: the file cut to the first `written` bytes of `save`.
void HalfSaved(const std::string& path, const std::string& save, std::size_t written) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << save.substr(0, written);
}

struct ReadWhileSavedCase {
  const char* name;
  std::size_t size;  // of the file as the mirror found it
  int atRead;        // the read during which the program saves
};

void PrintTo(const ReadWhileSavedCase& c, std::ostream* out) { *out << c.name; }

class ReadWhileSavedTest : public ContentsScenarioTest, public ::testing::WithParamInterface<ReadWhileSavedCase> {};

// A new file goes up while a program saves it again: the save begins during the upload's read of the file
// (the file cut to the first part of the next save, longer than the first one). What was read then is no
// save of anyone's and never becomes a version on the service: the upload is dropped, and once the save is
// done and the file has been quiet, the whole save goes up. The same for a file among a set of small files,
// read whole before the set goes.
TEST_P(ReadWhileSavedTest, NoVersionOfTheServiceHoldsBytesOfTwoSaves) {
  const ReadWhileSavedCase& c = GetParam();
  const std::string first = Bytes(c.size, 10);
  const std::string next = Bytes(c.size + c.size / 2 + 1, 11);
  StartMirror();
  ExpectConverged({});
  SaveWhileRead saving(Common::FromFileNameBytes(Local("data.bin")), c.atRead,
                       [&] { HalfSaved(Local("data.bin"), next, c.size + 1); });
  const Platform::ScopedFileSystemForTest installed(saving);
  const MirrorStopsFirst stopsFirst(sync);

  Tree expected;
  // With a set of small files, the file goes among eleven others.
  for (int i = 0; c.size < 20000 && i < 11; ++i) {
    WriteFile(Local("other " + std::to_string(i) + ".txt"), "other " + std::to_string(i));
    expected["other " + std::to_string(i) + ".txt"] = File("other " + std::to_string(i));
  }
  WriteFile(Local("data.bin"), first);
  ASSERT_TRUE(Eventually([&] { return saving.Saves() == 1; }, std::chrono::seconds(30))) << Events();
  // The program's save ends a moment later.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WriteFile(Local("data.bin"), next);
  expected["data.bin"] = File(next);
  ExpectConverged(expected);
  for (const std::string& version : Versions("data.bin")) {
    EXPECT_TRUE(version == first || version == next) << "a version of " << version.size() << " bytes no one saved";
  }
  EXPECT_EQ(Versions("data.bin").back(), next);
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

const ReadWhileSavedCase kReadWhileSavedCases[] = {
    {"OnItsOwn", 300000, 2},
    {"InASetOfSmallFiles", 9000, 1},
};

INSTANTIATE_TEST_SUITE_P(Uploads, ReadWhileSavedTest, ::testing::ValuesIn(kReadWhileSavedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A program saves a synchronized file every 200 ms while the other member's edit of it arrives. The mirror
// never swaps the member's edit into the busy file, nor moves the file away under the program: every time
// the program saves, the file holds its own last save. Once the program stops, both edits are kept, the
// member's beside ours or ours beside theirs, and no version of the service holds bytes of two saves.
TEST_F(ContentsScenarioTest, TheMembersEditNeverReplacesAFileAProgramIsWriting) {
  syncSettings.timing.localQuiet = std::chrono::milliseconds(1000);
  syncSettings.timing.localQuietLimit = std::chrono::minutes(10);
  WriteFile(Local("app.state"), "state 0");
  StartMirror();
  ExpectConverged({{"app.state", File("state 0")}});

  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::mutex foundLock;
  std::vector<std::string> found;  // what the program found instead of its own last save
  std::set<std::string> saved;
  std::thread program([&] {
    std::string last = "state 0";
    for (int save = 1; save <= 200 && !stop; ++save) {
      std::ifstream in(Local("app.state"), std::ios::binary);
      const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (now != last) {
        const std::lock_guard lock(foundLock);
        found.push_back(in ? now : "<absent>");
      }
      last = "state " + std::to_string(save) + " " + Bytes(static_cast<std::size_t>(save % 7) * 10, save);
      {
        std::ofstream out(Local("app.state"), std::ios::binary | std::ios::trunc);
        out << last;
      }
      {
        const std::lock_guard lock(foundLock);
        saved.insert(last);
      }
      ++saves;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ASSERT_TRUE(Eventually([&] { return saves >= 3; }));
  const std::string theirs = "the member's state, edited elsewhere";
  bob.Upload(Remote("app.state"), theirs, LaterStamp());
  // The program saves for a while longer: the mirror has looked at the service many times meanwhile.
  const int before = saves;
  ASSERT_TRUE(Eventually([&] { return saves >= before + 20; }, std::chrono::seconds(30)));
  stop = true;
  program.join();
  {
    const std::lock_guard lock(foundLock);
    EXPECT_THAT(found, IsEmpty()) << "the program found its file replaced or gone";
  }
  const std::string last = ReadFile(Local("app.state"));
  ExpectConvergedKeeping({theirs, last});
  for (const auto& [path, item] : RemoteTree()) {
    for (const std::string& version : Versions(path)) {
      EXPECT_TRUE(version == "state 0" || version == theirs || saved.count(version) != 0)
          << "a version no one saved: " << version;
    }
  }
  EXPECT_THAT(DeletedOnTheService(), IsEmpty());
}

}  // namespace
}  // namespace HVXSync
