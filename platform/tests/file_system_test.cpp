#include "platform/FileSystem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CaseFold.h"
#include "platform/PrivateData.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  std::wstring Path(const std::string& name) const { return FileNameFromBytes(m_root + "/" + name); }
  TestSupport::TempFolder m_folder;
  std::string m_root = m_folder.path().string();
  FileSystem& m_fs = SystemFileSystem();
};

TEST(MatchFileMask, FollowsFindFirstFile) {
  struct Case {
    const wchar_t* name;
    const wchar_t* mask;
    bool expected;
  };
  const Case cases[] = {
      {L"a.txt", L"*.txt", true},      {L"A.TXT", L"*.txt", true},
      {L"a.txt.bak", L"*.txt", false}, {L"noext", L"*.*", true},
      {L"noext", L"*", true},          {L"abc", L"a?c", true},
      {L"ac", L"a?c", false},          {L"abc", L"abc.*", true},
      {L"abc.d", L"abc.*", true},      {L"abcd", L"abc.*", false},
      {L"xyz", L"*y*", true},          {L"Ärger.doc", L"ä*.DOC", true},
      {L"a*b", L"a*b", true},          {L"aaaaaaaaaaaaaaaaaaaaaaab", L"*a*a*a*a*a*a*c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchFileMask(c.name, c.mask), c.expected) << EncodeUtf8(c.name) << " " << EncodeUtf8(c.mask);
  }
}

TEST(CaseFold, IndependentOfTheProcessLocale) {
  EXPECT_EQ(FoldCase(L'a'), L'A');
  EXPECT_EQ(FoldCase(L'ä'), L'Ä');
  EXPECT_EQ(FoldCase(L'я'), L'Я');
  EXPECT_EQ(FoldCase(L'ς'), FoldCase(L'Σ'));
  EXPECT_EQ(FoldCase(L'1'), L'1');
  EXPECT_EQ(CompareNoCase(L"abc", 3, L"ABC", 3), 0);
  EXPECT_LT(CompareNoCase(L"ab", 2, L"abc", 3), 0);
  EXPECT_GT(CompareNoCase(L"b", 1, L"A", 1), 0);
}

// Files and folders made in a private folder, at any depth, are the user's alone whatever the umask, and
// a file of ours left open to others there is closed to them when written; elsewhere the umask decides.
TEST_F(FileSystemTest, WhatIsCreatedInAPrivateFolderIsTheUsersAlone) {
  ASSERT_EQ(m_fs.CreateDirectory(Path("private")), 0u);
  ASSERT_EQ(m_fs.CreateDirectory(Path("shared")), 0u);
  ASSERT_EQ(::chmod((m_root + "/private").c_str(), 0755), 0);
  std::ofstream(m_root + "/private/old.log") << "kept";
  ASSERT_EQ(::chmod((m_root + "/private/old.log").c_str(), 0644), 0);
  SetPrivateDataFolders({Path("private")});
  const mode_t umask = ::umask(0);
  std::unique_ptr<FileHandle> file;
  for (const char* folder : {"private", "shared"}) {
    const std::string base = std::string(folder) + "/";
    EXPECT_EQ(m_fs.CreateDirectory(Path(base + "sub")), 0u);
    EXPECT_EQ(m_fs.CreateFile(Path(base + "sub/new.txt"), kGenericWrite, 0, kCreateNew, 0, file), 0u);
    file.reset();
  }
  EXPECT_EQ(m_fs.CreateFile(Path("private/old.log"), kGenericWrite, 0, kOpenAlways, 0, file), 0u);
  file.reset();
  ::umask(umask);
  SetPrivateDataFolders({});
  auto modeOf = [&](const std::string& name) {
    struct stat st {};
    ::stat((m_root + "/" + name).c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(modeOf("private/sub"), 0700u);
  EXPECT_EQ(modeOf("private/sub/new.txt"), 0600u);
  EXPECT_EQ(modeOf("private/old.log"), 0600u);
  EXPECT_EQ(modeOf("shared/sub"), 0777u);
  EXPECT_EQ(modeOf("shared/sub/new.txt"), 0666u);
}

TEST_F(FileSystemTest, FifosAndFoldersAreNotOpenedAsFiles) {
  ASSERT_EQ(::mkfifo((m_root + "/fifo").c_str(), 0600), 0);
  std::unique_ptr<FileHandle> file;
  // Would block for ever without a writer if it were opened as a file.
  EXPECT_EQ(m_fs.CreateFile(Path("fifo"), kGenericRead, kFileShareRead, kOpenExisting, 0, file), 5u);
  EXPECT_EQ(m_fs.CreateFile(FileNameFromBytes(m_root), kGenericRead, kFileShareRead, kOpenExisting, 0, file), 5u);
  EXPECT_EQ(file, nullptr);
}

TEST_F(FileSystemTest, StreamNamesMayNotHoldSeparatorsOrColons) {
  std::unique_ptr<FileHandle> file;
  ASSERT_EQ(m_fs.CreateFile(Path("f"), kGenericWrite, 0, kCreateNew, 0, file), 0u);
  file.reset();
  for (const wchar_t* bad : {L"a:b", L"a/b", L""}) {
    EXPECT_EQ(m_fs.OpenNamedStream(Path("f"), bad, kGenericWrite, 0, kCreateAlways, 0, file), 123u) << EncodeUtf8(bad);
  }
  ASSERT_EQ(m_fs.OpenNamedStream(Path("f"), L"id", kGenericWrite, 0, kCreateAlways, 0, file), 0u);
  EXPECT_EQ(file->NativeDescriptor(), -1);
  file.reset();
  ASSERT_EQ(m_fs.OpenNamedStream(Path("f"), L"id", kGenericRead, kFileShareRead, kOpenExisting, 0, file), 0u);
}

TEST_F(FileSystemTest, CreatingAStreamOfAMissingFileCreatesTheFile) {
  std::unique_ptr<FileHandle> file;
  EXPECT_EQ(m_fs.OpenNamedStream(Path("gone"), L"id", kGenericRead, kFileShareRead, kOpenExisting, 0, file), 2u);
  ASSERT_EQ(m_fs.OpenNamedStream(Path("new"), L"id", kGenericWrite, kFileShareRead, kCreateAlways, 0, file), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(m_root + "/new"));
  EXPECT_FALSE(std::filesystem::exists(m_root + "/new:id"));
}

TEST_F(FileSystemTest, DirectoryFindSeesDotEntriesAsWindowsDoes) {
  std::unique_ptr<FindHandle> find;
  ASSERT_EQ(m_fs.FindFirstFile(FileNameFromBytes(m_root), L"*.*", find), 0u);
  int dots = 0;
  do {
    if (find->GetFileName() == L"." || find->GetFileName() == L"..") {
      EXPECT_TRUE(find->IsDirectory());
      EXPECT_EQ(find->GetData().attributes & kFileAttributeHidden, 0u);  // not hidden for their dot
      ++dots;
    }
  } while (find->Next() == 0);
  EXPECT_EQ(dots, 2);
  EXPECT_EQ(m_fs.FindFirstFile(FileNameFromBytes(m_root), L"nothing*", find), 2u);
  EXPECT_EQ(m_fs.FindFirstFile(Path("missing"), L"*.*", find), 3u);
}

// Errors with a Win32 number of their own keep their errno too; those without (a link loop) keep it as
// the only account of what happened.
TEST_F(FileSystemTest, AFailureKeepsItsErrnoAndASuccessfulCallLeavesNoStaleOne) {
  ASSERT_EQ(::symlink("loop", (m_root + "/loop").c_str()), 0);
  std::unique_ptr<FileHandle> file;
  EXPECT_EQ(m_fs.CreateFile(Path("loop"), kGenericRead, kFileShareRead, kOpenExisting, 0, file), 1u);
  EXPECT_EQ(LastErrno(), ELOOP);
  EXPECT_EQ(m_fs.CreateFile(Path("missing"), kGenericRead, kFileShareRead, kOpenExisting, 0, file), 2u);
  EXPECT_EQ(LastErrno(), ENOENT);
  ASSERT_EQ(m_fs.CreateFile(Path("f"), kGenericRead | kGenericWrite, 0, kCreateNew, 0, file), 0u);
  std::unique_ptr<FileHandle> second;
  EXPECT_EQ(m_fs.CreateFile(Path("f"), kGenericRead, kFileShareRead, kOpenExisting, 0, second), 32u);
  EXPECT_EQ(LastErrno(), 0);  // emulated: no system call failed
}

TEST(Connectivity, ATestCanSetTheAnswer) {
  {
    ScopedInternetConnectedForTest offline(false);
    EXPECT_FALSE(IsInternetConnected());
    {
      ScopedInternetConnectedForTest online(true);
      EXPECT_TRUE(IsInternetConnected());
    }
    EXPECT_FALSE(IsInternetConnected());
  }
}

// In a network namespace of its own, a child process asks after each change of its interfaces; the
// answer follows every change, though only a change makes it list them again.
TEST(Connectivity, TheAnswerFollowsTheInterfacesOfTheSystem) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNET) != 0) ::_exit(2);
    // Only the loopback interface, down.
    if (IsInternetConnected()) ::_exit(10);
    if (std::system("ip link set lo up") != 0 || IsInternetConnected()) ::_exit(11);
    if (std::system("ip link add hvx0 type veth peer name hvx1 && ip addr add 10.200.0.1/24 dev hvx0") != 0) {
      ::_exit(3);
    }
    if (IsInternetConnected()) ::_exit(12);  // an address, but down
    if (std::system("ip link set hvx0 up") != 0 || !IsInternetConnected() || !IsInternetConnected()) ::_exit(13);
    if (std::system("ip link set hvx0 down") != 0 || IsInternetConnected()) ::_exit(14);
    if (std::system("ip link set hvx0 up && ip addr flush dev hvx0") != 0 || IsInternetConnected()) ::_exit(15);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2 || WEXITSTATUS(status) == 3) {
    GTEST_SKIP() << "no network namespace or veth link may be made here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed (see the child's exit codes)";
}

TEST(CloseHandle, ClosesTheDescriptor) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  CloseHandle(fd);
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  CloseHandle(-1);  // nothing to close
}

// A move or delete looks at the file's share bytes from a thread with a file table of its own. While one
// thread looks, the files that other threads have open must not stay open in that table after they close
// them: their own next move would meet a sharing violation from nobody.
TEST_F(FileSystemTest, AClosedFileMovesWhileOtherThreadsMoveTheirs) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::vector<std::vector<DWORD>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string name = std::to_string(t) + "-" + std::to_string(i);
        std::unique_ptr<FileHandle> file;
        if (m_fs.CreateFile(Path("new-" + name), kGenericWrite, kFileShareRead, kCreateAlways, 0, file) != 0) continue;
        file.reset();
        const DWORD error = m_fs.MoveFileEx(Path("new-" + name), Path("moved-" + name), kMoveFileReplaceExisting);
        if (error != 0) failures[t].push_back(error);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].size();
}

// Two names trade their items in one step, whatever the kinds: the item that stood at the target is then
// at the source's name, whole, with its identity; a link trades as itself, its target untouched.
TEST_F(FileSystemTest, ExchangedNamesKeepBothItems) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> make;
  };
  const auto write = [](const std::string& contents) {
    return [contents](const std::string& at) { std::ofstream(at, std::ios::binary) << contents; };
  };
  const std::string linkTarget = m_root + "/link-target.txt";
  std::ofstream(linkTarget, std::ios::binary) << "link target";
  const std::vector<Case> kinds = {
      {"a file", write("theirs")},
      {"a folder",
       [](const std::string& at) {
         fs::create_directory(at);
         std::ofstream(at + "/inside.txt") << "inside";
       }},
      {"a link to a file", [&linkTarget](const std::string& at) { fs::create_symlink(linkTarget, at); }},
  };
  for (const Case& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string from = m_root + "/from";
    const std::string to = m_root + "/to";
    write("mine")(from);
    kind.make(to);
    struct stat fromBefore {};
    struct stat toBefore {};
    ASSERT_EQ(::lstat(from.c_str(), &fromBefore), 0);
    ASSERT_EQ(::lstat(to.c_str(), &toBefore), 0);

    ASSERT_EQ(m_fs.ExchangeNames(Path("from"), Path("to"), kMoveFileWriteThrough), kErrorSuccess);
    struct stat fromAfter {};
    struct stat toAfter {};
    ASSERT_EQ(::lstat(from.c_str(), &fromAfter), 0);
    ASSERT_EQ(::lstat(to.c_str(), &toAfter), 0);
    EXPECT_EQ(toAfter.st_ino, fromBefore.st_ino);
    EXPECT_EQ(fromAfter.st_ino, toBefore.st_ino);
    EXPECT_EQ((fromAfter.st_mode & S_IFMT), (toBefore.st_mode & S_IFMT));
    std::string mine;
    std::getline(std::ifstream(to), mine);
    EXPECT_EQ(mine, "mine");
    std::string target;
    std::getline(std::ifstream(linkTarget), target);
    EXPECT_EQ(target, "link target");
    fs::remove_all(from);
    fs::remove_all(to);
  }
}

// The stamp of an entry, by its path, its open file and its listing, tells the same of it, to the
// nanosecond, as lstat does; a link is stamped itself. Its modification time set back to the nanosecond
// after a write leaves the change time moved, and so does a rename: two equal stamps saw the entry
// unchanged.
TEST_F(FileSystemTest, AStampTellsWhetherAnEntryChangedWhateverItsTimeWasSetTo) {
  const std::string file = m_root + "/a.txt";
  std::ofstream(file, std::ios::binary) << "twelve bytes";
  ::mkdir((m_root + "/folder").c_str(), 0755);
  ::symlink("a.txt", (m_root + "/link").c_str());
  const auto stat = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
  };
  const auto ns = [](const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
  };

  ItemStamp byPath;
  ASSERT_EQ(m_fs.GetItemStamp(Path("a.txt"), byPath), kErrorSuccess);
  const struct stat status = stat(file);
  EXPECT_EQ(byPath.inode, status.st_ino);
  EXPECT_EQ(byPath.kind, ItemStamp::Kind::kFile);
  EXPECT_EQ(byPath.size, 12u);
  EXPECT_EQ(byPath.modifyTime, ns(status.st_mtim));
  EXPECT_EQ(byPath.changeTime, ns(status.st_ctim));
  std::unique_ptr<FileHandle> opened;
  ASSERT_EQ(m_fs.CreateFile(Path("a.txt"), kGenericRead, kFileShareRead, kOpenExisting, 0, opened), kErrorSuccess);
  ItemStamp byHandle;
  ASSERT_EQ(opened->GetStamp(byHandle), kErrorSuccess);
  EXPECT_EQ(byHandle, byPath);
  std::unique_ptr<FindHandle> listed;
  ASSERT_EQ(m_fs.FindFirstFile(FileNameFromBytes(m_root), L"a.txt", listed), kErrorSuccess);
  ItemStamp byListing;
  ASSERT_EQ(listed->GetStamp(byListing), kErrorSuccess);
  EXPECT_EQ(byListing, byPath);

  ItemStamp folder;
  ItemStamp link;
  ASSERT_EQ(m_fs.GetItemStamp(Path("folder"), folder), kErrorSuccess);
  ASSERT_EQ(m_fs.GetItemStamp(Path("link"), link), kErrorSuccess);
  EXPECT_EQ(folder.kind, ItemStamp::Kind::kFolder);
  EXPECT_EQ(link.kind, ItemStamp::Kind::kLink);
  EXPECT_EQ(link.inode, stat(m_root + "/link").st_ino);
  ItemStamp missing;
  EXPECT_EQ(m_fs.GetItemStamp(Path("missing.txt"), missing), kErrorFileNotFound);
  EXPECT_EQ(m_fs.GetItemStamp(Path("missing/a.txt"), missing), kErrorPathNotFound);

  // Other bytes of the same size, and the time put back.
  std::ofstream(file, std::ios::binary) << "TWELVE BYTES";
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  ItemStamp rewritten;
  ASSERT_EQ(m_fs.GetItemStamp(Path("a.txt"), rewritten), kErrorSuccess);
  EXPECT_EQ(rewritten.size, byPath.size);
  EXPECT_EQ(rewritten.modifyTime, byPath.modifyTime);
  EXPECT_NE(rewritten.changeTime, byPath.changeTime);
  EXPECT_NE(rewritten, byPath);
  ItemStamp again;
  ASSERT_EQ(opened->GetStamp(again), kErrorSuccess);
  EXPECT_EQ(again, rewritten) << "the open file is the same inode, as it is now";
  opened.reset();

  ASSERT_EQ(m_fs.MoveFileEx(Path("a.txt"), Path("b.txt"), 0), kErrorSuccess);
  ItemStamp moved;
  ASSERT_EQ(m_fs.GetItemStamp(Path("b.txt"), moved), kErrorSuccess);
  EXPECT_EQ(moved.inode, rewritten.inode);
  EXPECT_GT(moved.changeTime, rewritten.changeTime);
}

// Nothing changes when a name is missing, or when one of our opens keeps an item from being renamed: the
// target's refusal is the access denied of a replace, so callers treat it as a busy file.
TEST_F(FileSystemTest, ANameThatCannotTradeLeavesBothAsTheyWere) {
  const auto make = [this](const std::string& name, const std::string& contents) {
    std::ofstream(m_root + "/" + name, std::ios::binary) << contents;
  };
  const auto read = [this](const std::string& name) {
    std::string contents;
    std::getline(std::ifstream(m_root + "/" + name), contents);
    return contents;
  };
  make("from", "mine");
  make("to", "theirs");
  EXPECT_EQ(m_fs.ExchangeNames(Path("missing"), Path("to"), 0), kErrorFileNotFound);
  EXPECT_EQ(m_fs.ExchangeNames(Path("from"), Path("missing"), 0), kErrorFileNotFound);
  EXPECT_EQ(m_fs.ExchangeNames(Path("from"), Path("no-folder/to"), 0), kErrorPathNotFound);
  {
    std::unique_ptr<FileHandle> held;
    ASSERT_EQ(m_fs.CreateFile(Path("to"), kGenericRead, kFileShareRead, kOpenExisting, 0, held), 0u);
    EXPECT_EQ(m_fs.ExchangeNames(Path("from"), Path("to"), 0), kErrorAccessDenied);
  }
  {
    std::unique_ptr<FileHandle> held;
    ASSERT_EQ(m_fs.CreateFile(Path("from"), kGenericRead, kFileShareRead, kOpenExisting, 0, held), 0u);
    EXPECT_EQ(m_fs.ExchangeNames(Path("from"), Path("to"), 0), kErrorSharingViolation);
    // A source the caller made and closed itself is not looked at.
    EXPECT_EQ(m_fs.ExchangeNames(Path("from"), Path("to"), kMoveFileSourceUnshared), kErrorSuccess);
  }
  EXPECT_EQ(read("from"), "theirs");
  EXPECT_EQ(read("to"), "mine");
}

// The look of a forked child runs in the child: the thread its parent looked with is not there.
TEST_F(FileSystemTest, AForkedChildStillSeesWhatKeepsAFileFromMoving) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer starts no thread in the child of a process with threads";
#endif
  std::unique_ptr<FileHandle> held;
  ASSERT_EQ(m_fs.CreateFile(Path("held"), kGenericWrite, kFileShareRead, kCreateAlways, 0, held), 0u);
  std::unique_ptr<FileHandle> free;
  ASSERT_EQ(m_fs.CreateFile(Path("free"), kGenericWrite, kFileShareRead, kCreateAlways, 0, free), 0u);
  free.reset();
  ASSERT_EQ(m_fs.MoveFileEx(Path("held"), Path("moved"), 0), 32u);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(60);  // a look that waits for the parent's thread ends here
    const DWORD heldMove = m_fs.MoveFileEx(Path("held"), Path("moved"), 0);
    const DWORD freeMove = m_fs.MoveFileEx(Path("free"), Path("moved"), 0);
    ::_exit(heldMove == 32 && freeMove == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child's look never came back";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(std::filesystem::exists(m_root + "/moved"));
  EXPECT_TRUE(std::filesystem::exists(m_root + "/held"));
}

}  // namespace
}  // namespace Platform
