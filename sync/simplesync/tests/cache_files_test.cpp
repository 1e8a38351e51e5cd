// The cache's own files: temporary names, room for entries, and the clean-up at start and stop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "CacheTestSupport.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/simplesync/UploadListFile.h"

namespace SimpleSync::Testing {
namespace {

namespace fs = std::filesystem;
using Platform::Testing::FileCall;
using Platform::Testing::PathMatch;
using Platform::Testing::ScopedFileFaultsForTest;

// Fixture for the tests of the cache's own files. They call the engine on its worker and judge the
// outcome from the names in data/temp, so a case that moves something aside shows up as a new name
// there.
class CacheFilesTest : public CacheTest {
 protected:
  // The result comes back through a local captured by reference, so this relies on OnWorker
  // returning only after the call has run. A failure inside the engine is expected to reach the
  // caller as an exception, which the test of the unmovable entry catches.
  bool Ensure(const std::string& relative, bool wantFolder, bool wantFile) {
    bool result = false;
    OnWorker([&] { result = m_engine->EnsureLocalEntry(Path(relative), wantFolder, wantFile); });
    return result;
  }
  // The names in the temporary folder.
  std::set<std::string> TemporaryNames() const {
    std::set<std::string> names;
    // With the error code, a temporary folder that is absent or unreadable gives an empty set
    // instead of an exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(Bytes("data/temp"), ignored)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(CacheFilesTest, TemporaryNamesCountUpAcrossBothKindsFromOne) {
  StartEngine();
  OnWorker([&] {
    EXPECT_EQ(m_engine->NewCacheTemporaryName(), L"~[1].tmp");
    EXPECT_EQ(m_engine->NewCacheTemporaryName(), L"~[2].tmp");
    // The number goes before the last extension and is drawn from the same counter as the ~ names,
    // so this third call gets 3. A name without a dot has it appended, and a name whose only dot
    // comes first has it put in front.
    EXPECT_EQ(m_engine->NewTemporaryFolderPath(L"report.docx"), m_dataFolder + L"/temp/report[3].docx");
    EXPECT_EQ(m_engine->NewTemporaryFolderPath(L"README"), m_dataFolder + L"/temp/README[4]");
    EXPECT_EQ(m_engine->NewTemporaryFolderPath(L".profile"), m_dataFolder + L"/temp/[5].profile");
    EXPECT_EQ(m_engine->NewTemporaryFolderPath(L"a.tar.gz"), m_dataFolder + L"/temp/a.tar[6].gz");
    EXPECT_EQ(m_engine->NewCacheTemporaryName(), L"~[7].tmp");
  });
  StartEngine();
  // Numbering belongs to one run of the engine: after the second start it is back at 1, not at 8.
  OnWorker([&] { EXPECT_EQ(m_engine->NewCacheTemporaryName(), L"~[1].tmp"); });
}

TEST_F(CacheFilesTest, RoomForAnEntryMovesWhateverIsInTheWayIntoTheTemporaryFolder) {
  StartEngine();
  fs::create_directories(Bytes("outside/kept"));
  WriteBytes("outside/kept/data.txt", "outside");
  // One row per thing standing at the path. The result is true only where the wanted kind is
  // already there; otherwise the thing is moved aside, and a missing entry gives false with
  // nothing moved.
  struct Case {
    const char* what;
    std::function<void()> make;  // what stands at cache/1/<what> (nothing when empty)
    bool wantFolder;
    bool wantFile;
    bool result;
    bool movedAside;  // the thing at the path went into the temporary folder
  };
  const std::string base = "cache/1/";
  auto folderWithFile = [&](const std::string& name) {
    // The name is captured by copy because the factory's parameter is gone by the time the loop
    // calls the maker; base outlives the loop and may stay a reference.
    return [&, name] {
      fs::create_directories(Bytes(base + name));
      WriteBytes(base + name + "/inner.txt", "inner");
    };
  };
  auto file = [&](const std::string& name) { return [&, name] { WriteBytes(base + name, "edited"); }; };
  // A link to a folder does not count as a folder, nor a FIFO as a file: both are expected to be
  // moved aside although the target or the name would fit.
  const Case cases[] = {
      {"folder-wanted", folderWithFile("folder-wanted"), true, false, true, false},
      {"folder-for-file", folderWithFile("folder-for-file"), false, true, false, true},
      {"folder-for-nothing", folderWithFile("folder-for-nothing"), false, false, false, true},
      {"file-wanted", file("file-wanted"), false, true, true, false},
      {"file-for-folder", file("file-for-folder"), true, false, false, true},
      {"file-for-nothing", file("file-for-nothing"), false, false, false, true},
      {"link-for-folder", [&] { fs::create_directory_symlink(Bytes("outside/kept"), Bytes(base + "link-for-folder")); },
       true, false, false, true},
      {"fifo-for-file", [&] { ASSERT_EQ(::mkfifo(Bytes(base + "fifo-for-file").c_str(), 0600), 0); }, false, true,
       false, true},
      {"missing", [] {}, false, true, false, false},
  };
  // Making a link or a FIFO does not create its parent folder, so that has to be there first.
  fs::create_directories(Bytes("cache/1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const bool existed = Exists(base + c.what);
    // The temporary folder fills up over the cases, so the moved entry is found as the one name
    // that is in the later set but not in this one.
    const std::set<std::string> before = TemporaryNames();
    EXPECT_EQ(Ensure(base + c.what, c.wantFolder, c.wantFile), c.result);
    const std::set<std::string> after = TemporaryNames();
    if (c.movedAside) {
      EXPECT_FALSE(Exists(base + c.what));
      ASSERT_EQ(after.size(), before.size() + 1);
      std::string moved;
      for (const std::string& name : after) {
        if (before.count(name) == 0) moved = name;
      }
      // The moved entry keeps its name in front of the number, as in folder-for-file[1].
      EXPECT_EQ(moved.rfind(c.what, 0), 0u) << moved;
      const fs::path target = Bytes("data/temp/" + moved);
      // The status is taken without following links, so the moved link and the FIFO match neither
      // branch. Reading the FIFO would block, as nobody writes to it.
      if (fs::is_directory(fs::symlink_status(target))) {
        EXPECT_EQ(ReadBytes("data/temp/" + moved + "/inner.txt"), "inner");
      } else if (fs::is_regular_file(fs::symlink_status(target))) {
        EXPECT_EQ(ReadBytes("data/temp/" + moved), "edited");
      }
    } else {
      EXPECT_EQ(Exists(base + c.what), existed);
      EXPECT_EQ(after, before);
    }
  }
  // A link is moved itself; what it pointed at stays.
  EXPECT_EQ(ReadBytes("outside/kept/data.txt"), "outside");
}

TEST_F(CacheFilesTest, AFileWhereAParentFolderBelongsIsMovedAside) {
  StartEngine();
  fs::create_directories(Bytes("cache/1"));
  WriteBytes("cache/1/p", "was a file");
  WriteBytes("cache/1/g", "grand parent");
  EXPECT_FALSE(Ensure("cache/1/p/q.txt", false, true));
  EXPECT_FALSE(Exists("cache/1/p"));
  // Here the file stands two levels above the wanted entry, so the check has to look beyond the
  // immediate parent.
  EXPECT_FALSE(Ensure("cache/1/g/h/i.txt", false, true));
  EXPECT_FALSE(Exists("cache/1/g"));
  EXPECT_EQ(TemporaryNames(), (std::set<std::string>{"p[1]", "g[2]"}));
  EXPECT_EQ(ReadBytes("data/temp/p[1]"), "was a file");
  // Outside the cache nothing is touched: a file standing where the root belongs stays.
  StopEngine();
  fs::remove_all(Bytes("cache"));
  WriteBytes("cache", "not a folder");
  StartEngine();
  EXPECT_FALSE(Ensure("cache/1/x.txt", false, true));
  EXPECT_EQ(ReadBytes("cache"), "not a folder");
}

TEST_F(CacheFilesTest, AnEntryThatCannotBeMovedIsReportedAndATakenNameTriesTheNext) {
  ScopedFileFaultsForTest faults;  // installed while no worker runs
  StartEngine();
  fs::create_directories(Bytes("cache/1"));
  WriteBytes("cache/1/open.txt", "in use");
  WriteBytes("cache/1/other.txt", "other");
  // Asking for a folder where this file stands forces a move, and the fault makes that move fail.
  faults.Fail(FileCall::Move, Path("cache/1/open.txt"), Platform::kErrorSharingViolation);
  try {
    Ensure("cache/1/open.txt", true, false);
    ADD_FAILURE() << "no failure";
  } catch (const Common::ExSystemError& e) {
    EXPECT_TRUE(e.IsAccessDenied());
  }
  EXPECT_EQ(ReadBytes("cache/1/open.txt"), "in use");

  // The failed move above used number 1. The next two names, 2 and 3, are reported as taken, so
  // the file ends up under 4.
  faults.Fail(FileCall::Move, PathMatch::Under(m_dataFolder + L"/temp"), Platform::kErrorAlreadyExists, EEXIST, 2);
  EXPECT_FALSE(Ensure("cache/1/other.txt", true, false));
  EXPECT_EQ(TemporaryNames(), (std::set<std::string>{"other[4].txt"}));
  // The engine belongs to the fixture and would outlive the local faults, so its worker is stopped
  // before they are removed.
  StopEngine();
}

TEST_F(CacheFilesTest, TheStartKeepsOnlyListedFilesAndTheStopOnlyUnfinishedUploads) {
  // The list has to be on disk before the start, which reads it to decide what to keep. The key of
  // filespace 1 and /keep/listed.txt stands for cache/1/keep/listed.txt.
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(L"1", L"/keep/listed.txt")}));
  fs::create_directories(Bytes("cache/1/keep"));
  fs::create_directories(Bytes("cache/1/sub/deeper"));
  fs::create_directories(Bytes("cache/1/empty"));
  fs::create_directories(Bytes("outside"));
  WriteBytes("outside/precious.txt", "outside");
  WriteBytes("cache/1/keep/listed.txt", "edit not uploaded");
  WriteBytes("cache/1/keep/other.txt", "cached");
  WriteBytes("cache/1/a.txt", "cached");
  WriteBytes("cache/1/sub/deeper/b.txt", "cached");
  WriteBytes("cache/stray.txt", "no filespace");
  fs::create_directory_symlink(Bytes("outside"), Bytes("cache/1/link"));
  m_script = [](ScriptedActions& actions) {
    actions.onListedUpload = [](SimpleSync& engine, const std::shared_ptr<FileState>& state) {
      state->upload = std::make_shared<FakeAction>(engine);
    };
  };
  StartEngine();
  Cycle();
  EXPECT_EQ(ReadBytes("cache/1/keep/listed.txt"), "edit not uploaded");
  // Folders left without a kept file go too, while keep stays because it holds the listed one. The
  // link is removed without touching its target.
  for (const char* gone :
       {"cache/1/keep/other.txt", "cache/1/a.txt", "cache/1/sub", "cache/1/empty", "cache/stray.txt", "cache/1/link"}) {
    EXPECT_FALSE(Exists(gone)) << gone;
  }
  EXPECT_EQ(ReadBytes("outside/precious.txt"), "outside");

  // Written after the start's clean-up, so only the one at the stop can remove it.
  WriteBytes("cache/1/opened-meanwhile.txt", "cached");
  // An upload refused for lack of rights is kept as well.
  WriteBytes("cache/1/refused.txt", "edit refused");
  OnWorker([&] { m_engine->TakeFileState(FileKey(L"1", L"/refused.txt"))->pending = true; });
  StopEngine();
  EXPECT_EQ(ReadBytes("cache/1/keep/listed.txt"), "edit not uploaded");
  EXPECT_EQ(ReadBytes("cache/1/refused.txt"), "edit refused");
  EXPECT_FALSE(Exists("cache/1/opened-meanwhile.txt"));
}

TEST_F(CacheFilesTest, AListedFileWhoseUploadEndsAtOnceIsNotCleanedAway) {
  WriteBytes("data/uploadlist", EncodeUploadList({FileKey(L"1", L"/a.txt")}));
  fs::create_directories(Bytes("cache/1"));
  WriteBytes("cache/1/a.txt", "edit not uploaded");
  // The upload could not start (its file could not be opened, say) and was dropped before the clean-up.
  m_script = [](ScriptedActions& actions) {
    actions.onListedUpload = [](SimpleSync& engine, const std::shared_ptr<FileState>& state) {
      // With the state forgotten, the clean-up cannot tell from the live states that this file is
      // to be kept; it has to go by the list as it was read.
      engine.ForgetIfIdle(state);
    };
  };
  StartEngine();
  Cycle();
  EXPECT_EQ(ReadBytes("cache/1/a.txt"), "edit not uploaded");
}

}  // namespace
}  // namespace SimpleSync::Testing
