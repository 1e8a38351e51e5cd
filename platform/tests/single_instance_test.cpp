// The single-instance mutex: one holder at a time, across processes and within one; released however its
// holder ends; names that cannot be files, and planted files, are refused. The program's presence: every
// other process of the user that holds it is found, none once it ended, never one of another user.
#include "platform/SingleInstance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/NamedPipe.h"
#include "platform/ProcessControl.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kName = L"Global\\HVXEhost.alice";

class SingleInstanceTest : public ::testing::Test {
 protected:
  fs::path LockFile() {
    std::wstring folder;
    EXPECT_EQ(GetUserPipeFolder(folder), kErrorSuccess);
    return fs::path(FileNameToBytes(folder)) / "HVXEhost.alice.lock";
  }
  fs::path PresenceFile() { return LockFile().parent_path() / "HVXEhost.alice.run"; }

  TestSupport::TempFolder m_temp;
  TestSupport::ScopedEnv m_root{"HVX_PIPE_ROOT", m_temp.path().string()};
};

TEST_F(SingleInstanceTest, OneHolderAtATimeInTheProcess) {
  std::unique_ptr<SingleInstanceMutex> first;
  ASSERT_EQ(SingleInstanceMutex::Create(kName, first), kErrorSuccess);
  EXPECT_TRUE(fs::exists(LockFile()));
  EXPECT_EQ(fs::status(LockFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::unique_ptr<SingleInstanceMutex> second;
  EXPECT_EQ(SingleInstanceMutex::Create(kName, second), kErrorAlreadyExists);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(SingleInstanceMutex::Create(L"Global\\HVXEhost.bob", second), kErrorSuccess) << "another name";
  second.reset();
  first.reset();
  EXPECT_EQ(SingleInstanceMutex::Create(kName, second), kErrorSuccess) << "released with its holder";
}

// A holder killed outright leaves no mutex behind.
TEST_F(SingleInstanceTest, AnotherProcessHoldsItUntilItIsKilled) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    std::unique_ptr<SingleInstanceMutex> held;
    const char byte = SingleInstanceMutex::Create(kName, held) == kErrorSuccess ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  std::unique_ptr<SingleInstanceMutex> mine;
  EXPECT_EQ(SingleInstanceMutex::Create(kName, mine), kErrorAlreadyExists);
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(SingleInstanceMutex::Create(kName, mine), kErrorSuccess);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(SingleInstanceTest, NamesThatCannotBeFilesAreRefused) {
  for (const std::wstring& name : {std::wstring(L""), std::wstring(L"Global\\"), std::wstring(L"Global\\a/b"),
                                   std::wstring(L"Local\\.."), std::wstring(L"."), std::wstring(L"a\0b", 3)}) {
    SCOPED_TRACE(FileNameToBytes(name));
    std::unique_ptr<SingleInstanceMutex> mutex;
    EXPECT_EQ(SingleInstanceMutex::Create(name, mutex), kErrorInvalidName);
  }
}

// A link at the lock file's place would let whoever planted it decide which file is locked (and keep the
// program from starting); it is refused, and its target left alone.
TEST_F(SingleInstanceTest, APlantedLinkIsRefused) {
  const fs::path target = m_temp.path() / "target";
  fs::create_directories(LockFile().parent_path());
  fs::create_symlink(target, LockFile());
  std::unique_ptr<SingleInstanceMutex> mutex;
  EXPECT_EQ(SingleInstanceMutex::Create(kName, mutex), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(target));
}

// A child process that marks itself present (or, with `otherUser`, takes the mark and then becomes another
// user, holding it on) and waits to be killed.
class PresentChild {
 public:
  explicit PresentChild(bool otherUser = false) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    m_pid = ::fork();
    if (m_pid == 0) {
      std::unique_ptr<ProgramPresence> presence;
      bool marked = ProgramPresence::Announce(kName, presence) == kErrorSuccess;
      if (otherUser) {
        marked = marked && TestSupport::BecomeAnotherUser();
      }
      const char byte = marked ? 'y' : 'n';
      (void)!::write(ready[1], &byte, 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y') << "the child did not mark itself";
    ::close(ready[0]);
  }
  ~PresentChild() { End(); }
  void End() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

std::vector<int> PresentIds() {
  std::vector<ProcessHandle> found;
  EXPECT_EQ(FindPresentProcesses(kName, found), kErrorSuccess);
  std::vector<int> ids;
  for (const ProcessHandle& process : found) {
    EXPECT_EQ(WaitForProcess(process, 0), kWaitTimeout) << "a handle of a process that runs";
    ids.push_back(process.GetProcessId());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

TEST_F(SingleInstanceTest, EveryOtherPresentProcessIsFoundUntilItEnds) {
  EXPECT_EQ(PresentIds(), std::vector<int>{}) << "no mark made yet";
  std::unique_ptr<ProgramPresence> mine;
  ASSERT_EQ(ProgramPresence::Announce(kName, mine), kErrorSuccess);
  EXPECT_EQ(fs::status(PresenceFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(PresentIds(), std::vector<int>{}) << "the caller is not among them";
  PresentChild first;
  PresentChild second;
  std::vector<int> both = {first.Pid(), second.Pid()};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(PresentIds(), both);
  first.End();
  EXPECT_EQ(PresentIds(), std::vector<int>{second.Pid()});
  // The mutex of the same name is another thing: a present process does not hold it.
  std::unique_ptr<SingleInstanceMutex> mutex;
  EXPECT_EQ(SingleInstanceMutex::Create(kName, mutex), kErrorSuccess);
}

// A process of another user that holds the mark (it took it, then became that user) is never given out.
TEST_F(SingleInstanceTest, APresentProcessOfAnotherUserIsNotFound) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run a process of another user";
  }
  PresentChild other(true);
  PresentChild own;
  EXPECT_EQ(PresentIds(), std::vector<int>{own.Pid()});
}

TEST_F(SingleInstanceTest, APlantedLinkAtThePresencesPlaceIsRefused) {
  const fs::path target = m_temp.path() / "target";
  fs::create_directories(PresenceFile().parent_path());
  fs::create_symlink(target, PresenceFile());
  std::unique_ptr<ProgramPresence> presence;
  EXPECT_EQ(ProgramPresence::Announce(kName, presence), kErrorAccessDenied);
  std::vector<ProcessHandle> found;
  EXPECT_EQ(FindPresentProcesses(kName, found), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace Platform
