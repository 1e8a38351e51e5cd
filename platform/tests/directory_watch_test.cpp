// The inotify stand-in of folder change reads, driven from the test thread's alertable waits.

#include "platform/DirectoryWatch.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Apc.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace Platform;
using Records = std::vector<DirectoryChangeRecord>;

struct ReadResult {
  DWORD error = 0;
  Records records;
};

// Issues one read and waits alertably until it completes.
ReadResult ReadOnce(DirectoryWatch& watch) {
  std::optional<ReadResult> result;
  DWORD error = 0;
  EXPECT_TRUE(watch.ReadChanges([&](DWORD e, Records&& r) { result = ReadResult{e, std::move(r)}; }, error));
  for (int i = 0; i < 100 && !result; ++i) {
    SleepEx(100, true);
  }
  EXPECT_TRUE(result.has_value()) << "the read did not complete";
  return result.value_or(ReadResult{});
}

// Reads until a record named `name` comes; returns everything read.
Records ReadUntil(DirectoryWatch& watch, const std::wstring& name) {
  Records all;
  for (int i = 0; i < 50; ++i) {
    ReadResult r = ReadOnce(watch);
    EXPECT_EQ(r.error, 0u);
    all.insert(all.end(), r.records.begin(), r.records.end());
    for (const auto& record : r.records) {
      if (record.name == name) {
        return all;
      }
    }
  }
  ADD_FAILURE() << "no record for the name";
  return all;
}

class DirectoryWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = m_temp.path() / "root";
    fs::create_directories(m_root / "sub");
  }

  std::unique_ptr<DirectoryWatch> Open(DWORD filter = 0x5F) {
    DWORD error = 0;
    auto watch = OpenDirectoryWatch(m_root.wstring(), filter, error);
    EXPECT_NE(watch, nullptr) << "error " << error;
    return watch;
  }

  TestSupport::TempFolder m_temp;
  fs::path m_root;
};

TEST_F(DirectoryWatchTest, RenameIsOldNameDirectlyFollowedByNewName) {
  std::ofstream(m_root / "a.txt") << "";
  auto watch = Open();
  fs::rename(m_root / "a.txt", m_root / "sub" / "b.txt");
  EXPECT_EQ(ReadUntil(*watch, L"sub/b.txt"),
            (Records{{kFileActionRenamedOldName, L"a.txt"}, {kFileActionRenamedNewName, L"sub/b.txt"}}));
}

TEST_F(DirectoryWatchTest, MovesAcrossTheTreeBorderAreRemovedAndAdded) {
  fs::create_directory(m_temp.path() / "outside");
  std::ofstream(m_temp.path() / "outside" / "in.txt") << "";
  std::ofstream(m_root / "out.txt") << "";
  auto watch = Open();
  fs::rename(m_root / "out.txt", m_temp.path() / "outside" / "out.txt");
  fs::rename(m_temp.path() / "outside" / "in.txt", m_root / "in.txt");
  EXPECT_EQ(ReadUntil(*watch, L"in.txt"), (Records{{kFileActionRemoved, L"out.txt"}, {kFileActionAdded, L"in.txt"}}));
}

// A folder of the root left out (where its owner writes files of its own) costs no record: what is written
// in it never shows, what moves out of it into the tree arrives as Added, what moves into it leaves as
// Removed; a folder of that name deeper in the tree is watched as any other.
TEST_F(DirectoryWatchTest, AnUnwatchedNameOfTheRootIsLeftOutWithAllItHolds) {
  fs::create_directories(m_root / "work" / "old");
  fs::create_directories(m_root / "sub" / "work");
  std::ofstream(m_root / "gone.txt") << "";
  DWORD error = 0;
  auto watch = OpenDirectoryWatch(m_root.wstring(), 0x5F, error, {L"work"});
  ASSERT_NE(watch, nullptr) << "error " << error;

  std::ofstream(m_root / "work" / "t1") << "data";
  fs::last_write_time(m_root / "work" / "t1", fs::last_write_time(m_root / "work" / "t1") - std::chrono::hours(1));
  std::ofstream(m_root / "work" / "old" / "t2") << "x";  // a folder there before the watch began
  fs::create_directory(m_root / "work" / "new");
  std::ofstream(m_root / "work" / "new" / "t3") << "x";  // and one made since
  fs::remove(m_root / "work" / "new" / "t3");
  fs::rename(m_root / "work" / "t1", m_root / "arrived.txt");
  std::ofstream(m_root / "sub" / "work" / "seen.txt") << "";
  fs::rename(m_root / "gone.txt", m_root / "work" / "gone.txt");
  std::ofstream(m_root / "end.txt") << "";
  EXPECT_EQ(ReadUntil(*watch, L"end.txt"), (Records{{kFileActionAdded, L"arrived.txt"},
                                                    {kFileActionAdded, L"sub/work/seen.txt"},
                                                    {kFileActionRemoved, L"gone.txt"},
                                                    {kFileActionAdded, L"end.txt"}}));
}

// The name is left out wherever the folder standing there came from, and a folder leaving it joins the tree
// with its subtree watched. Only the exact name is left out.
TEST_F(DirectoryWatchTest, AFolderRenamedFromOrToAnUnwatchedNameJoinsOrLeavesTheTree) {
  fs::create_directory(m_root / "work");
  DWORD error = 0;
  auto watch = OpenDirectoryWatch(m_root.wstring(), 0x5F, error, {L"work"});
  ASSERT_NE(watch, nullptr) << "error " << error;

  fs::rename(m_root / "work", m_root / "mine");
  EXPECT_EQ(ReadUntil(*watch, L"mine"), (Records{{kFileActionAdded, L"mine"}}));
  std::ofstream(m_root / "mine" / "new.txt") << "";  // once its Added is read, the folder is watched
  EXPECT_EQ(ReadUntil(*watch, L"mine/new.txt"), (Records{{kFileActionAdded, L"mine/new.txt"}}));

  fs::rename(m_root / "mine", m_root / "work");
  EXPECT_EQ(ReadUntil(*watch, L"mine"), (Records{{kFileActionRemoved, L"mine"}}));
  std::ofstream(m_root / "work" / "after.txt") << "";  // its watches went with the Removed
  fs::create_directory(m_root / "Work");
  std::ofstream(m_root / "end.txt") << "";
  EXPECT_EQ(ReadUntil(*watch, L"end.txt"), (Records{{kFileActionAdded, L"Work"}, {kFileActionAdded, L"end.txt"}}));
}

TEST_F(DirectoryWatchTest, CancelledReadCompletesOnceWithAbortAndKeepsRecordsForTheNextRead) {
  auto watch = Open();
  int completions = 0;
  DWORD completedWith = 0;
  DWORD error = 0;
  ASSERT_TRUE(watch->ReadChanges(
      [&](DWORD e, Records&&) {
        ++completions;
        completedWith = e;
      },
      error));
  DWORD second = 0;
  EXPECT_FALSE(watch->ReadChanges([](DWORD, Records&&) {}, second));
  EXPECT_EQ(second, static_cast<DWORD>(kErrorInvalidParameter));
  std::ofstream(m_root / "kept.txt") << "";  // queued before the cancel, read after it
  watch->CancelIo();
  SleepEx(0, true);
  SleepEx(0, true);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(completedWith, static_cast<DWORD>(kErrorOperationAborted));
  EXPECT_EQ(ReadUntil(*watch, L"kept.txt"), (Records{{kFileActionAdded, L"kept.txt"}}));
}

TEST_F(DirectoryWatchTest, NamesWithInvalidUtf8ComeBackAsTheSameBytes) {
  auto watch = Open();
  const std::string raw = "bad\xff\xfename";
  std::ofstream(m_root / raw) << "";
  std::wstring name = FileNameFromBytes(raw);
  Records all = ReadUntil(*watch, name);
  EXPECT_EQ(FileNameToBytes(all.back().name), raw);
}

TEST_F(DirectoryWatchTest, FolderThatCannotBeWatchedGivesTheSystemError) {
  std::ofstream(m_root / "file") << "";
  DWORD error = 0;
  EXPECT_EQ(OpenDirectoryWatch((m_root / "missing").wstring(), 0x5F, error), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(kErrorFileNotFound));
  EXPECT_EQ(OpenDirectoryWatch((m_root / "file").wstring(), 0x5F, error), nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(kErrorPathNotFound));
}

TEST_F(DirectoryWatchTest, DescriptorIsCloseOnExec) {
  auto watch = Open();
  bool found = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec).string() != "anon_inode:inotify") {
      continue;
    }
    found = true;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::string key;
    std::string flags;
    while (info >> key && key != "flags:") {
    }
    info >> flags;
    EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << "flags " << flags;
  }
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------------------------------
// A folder this process may not read. Root reads every folder, so as root the checks run as another user.

constexpr const char* kAsAnotherUserVariable = "HVX_WATCH_TEST_AS_ANOTHER_USER";

// A folder of the tree that cannot be read is reported (the first read says records were lost, so the
// owner rescans), and once made readable it is watched (reported the same way) with what lies below it.
void CheckUnreadableSubfolderIsWatchedOnceReadable() {
  TestSupport::TempFolder temp;
  const fs::path root = temp.path() / "root";
  const fs::path locked = root / "locked";
  fs::create_directories(locked / "inner");
  fs::permissions(locked, fs::perms::none);

  DWORD error = 0;
  auto watch = OpenDirectoryWatch(root.wstring(), 0x5F, error);
  ASSERT_NE(watch, nullptr) << "error " << error;
  EXPECT_EQ(ReadOnce(*watch).error, kErrorNotifyEnumDir) << "the unreadable folder is reported";

  fs::permissions(locked, fs::perms(0755));
  EXPECT_EQ(ReadOnce(*watch).error, kErrorNotifyEnumDir) << "and reported again once watched";

  std::ofstream(locked / "new.txt") << "";
  std::ofstream(locked / "inner" / "deep.txt") << "";
  Records all = ReadUntil(*watch, L"locked/inner/deep.txt");
  EXPECT_EQ(all, (Records{{kFileActionAdded, L"locked/new.txt"}, {kFileActionAdded, L"locked/inner/deep.txt"}}));
}

// Runs only inside the child that UnreadableSubfolderIsReportedAndWatchedOnceReadable starts as another user.
TEST(DirectoryWatchAsAnotherUser, UnreadableSubfolder) {
  if (std::getenv(kAsAnotherUserVariable) == nullptr) {
    GTEST_SKIP() << "runs inside DirectoryWatchTest.UnreadableSubfolderIsReportedAndWatchedOnceReadable";
  }
  CheckUnreadableSubfolderIsWatchedOnceReadable();
}

TEST(DirectoryWatchPermissions, UnreadableSubfolderIsReportedAndWatchedOnceReadable) {
  if (::geteuid() != 0) {
    CheckUnreadableSubfolderIsWatchedOnceReadable();
  } else {
    TestSupport::ExpectTestPassesAsAnotherUser("DirectoryWatchAsAnotherUser.UnreadableSubfolder",
                                               {std::string(kAsAnotherUserVariable) + "=1"});
  }
}

}  // namespace
