#include "platform/FileId.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/SystemError.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

class FileIdentityTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name) {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path) << "x";
    return path;
  }

  TestSupport::TempFolder m_folder;
  const std::string m_dir = m_folder.path().string();
};

TEST_F(FileIdentityTest, IsTheDeviceAndInodeOfTheEntry) {
  const std::string file = Make("a.txt");
  for (const std::string& path : {file, m_dir}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    FileIdentity id;
    ASSERT_EQ(ReadFileIdentity(path, id), kErrorSuccess) << path;
    EXPECT_EQ(id.device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(id.inode, static_cast<std::uint64_t>(st.st_ino));
  }
}

TEST_F(FileIdentityTest, SymbolicLinkIsNotFollowed) {
  const std::string target = Make("target");
  const std::string link = m_dir + "/link";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  FileIdentity ofTarget, ofLink;
  ASSERT_EQ(ReadFileIdentity(target, ofTarget), kErrorSuccess);
  ASSERT_EQ(ReadFileIdentity(link, ofLink), kErrorSuccess);
  EXPECT_NE(ofLink.inode, ofTarget.inode);
  // A dangling link still has an identity of its own.
  std::filesystem::remove(target);
  EXPECT_EQ(ReadFileIdentity(link, ofLink), kErrorSuccess);
}

TEST_F(FileIdentityTest, FifoHasAnIdentityWithoutBeingOpened) {
  // Opening a FIFO for reading could block or disturb its writer.
  const std::string fifo = m_dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FileIdentity id;
  ASSERT_EQ(ReadFileIdentity(fifo, id), kErrorSuccess);
  EXPECT_NE(id.inode, 0u);
}

TEST_F(FileIdentityTest, RecordLocksOfThisProcessSurvive) {
  // Closing any descriptor of a file drops every record lock the process holds on it (SQLite's locks on its
  // database files among them). Reading the identity must not do that.
  const std::string file = Make("locked.db");
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);

  FileIdentity id;
  ASSERT_EQ(ReadFileIdentity(file, id), kErrorSuccess);

  // Another process sees whether the lock is still held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool held = other >= 0 && ::fcntl(other, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::_exit(held ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was lost";
  ::close(fd);
}

// A walk that has read the device and inode numbers already asks only for the generation, relative to
// the folder it reads; an entry replaced in between keeps the numbers it was read with, without a
// generation that belongs to another inode.
TEST_F(FileIdentityTest, CompletedFromTheNumbersOfAWalkAsAPathLookGivesIt) {
  const std::string file = Make("a.txt");
  const int folder = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  FileIdentity looked;
  ASSERT_EQ(ReadFileIdentity(file, looked), kErrorSuccess);
  const FileIdentity completed = CompleteFileIdentity(folder, "a.txt", st.st_dev, st.st_ino);
  EXPECT_EQ(completed.device, looked.device);
  EXPECT_EQ(completed.inode, looked.inode);
  EXPECT_EQ(completed.hasGeneration, looked.hasGeneration);
  EXPECT_EQ(completed.generation, looked.generation);

  // Replaced by another file, which a new inode holds while the old one is still in use.
  const std::string other = Make("b.txt");
  const int keepOld = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(keepOld, 0);
  ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
  const FileIdentity stale = CompleteFileIdentity(folder, "a.txt", st.st_dev, st.st_ino);
  EXPECT_EQ(stale.inode, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_FALSE(stale.hasGeneration);
  ::close(keepOld);
  ::close(folder);
}

TEST_F(FileIdentityTest, MissingEntryOrParentGivesTheWin32Error) {
  FileIdentity id;
  id.inode = 77;
  EXPECT_EQ(ReadFileIdentity(m_dir + "/missing", id), kErrorFileNotFound);
  EXPECT_EQ(ReadFileIdentity(m_dir + "/missing/deeper", id), kErrorPathNotFound);
  EXPECT_EQ(id.inode, 77u);  // untouched on failure
}

// A folder deleted (and made again) while its identity is read gives either its whole identity or none: an
// inode number without the generation that goes with it would be another item's identity, and a caller
// watching the folder would take a folder deleted for one replaced by another.
TEST_F(FileIdentityTest, AnEntryDeletedWhileReadGivesAWholeIdentityOrNone) {
  const std::string folder = m_dir + "/churn";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  FileIdentity steady;
  ASSERT_EQ(ReadFileIdentity(folder, steady), 0u);
  if (!steady.hasGeneration) GTEST_SKIP() << "this file system keeps no generation in its file handles";
  ASSERT_EQ(::rmdir(folder.c_str()), 0);

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      ::mkdir(folder.c_str(), 0700);
      ::rmdir(folder.c_str());
    }
  });
  int whole = 0, gone = 0, partial = 0;
  for (int read = 0; read < 200000 && partial == 0; ++read) {
    FileIdentity id;
    const DWORD error = ReadFileIdentity(folder, id);
    if (error != 0) {
      EXPECT_EQ(error, kErrorFileNotFound);
      ++gone;
    } else if (id.hasGeneration) {
      ++whole;
    } else {
      ++partial;
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(partial, 0) << "whole " << whole << ", gone " << gone;
  EXPECT_GT(whole, 0);
  EXPECT_GT(gone, 0);
}

}  // namespace
}  // namespace Platform
