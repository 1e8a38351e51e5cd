// The single-instance mutex: one holder at a time, across processes and within one; released however its
// holder ends; names that cannot be files, and planted files, are refused.
#include "platform/SingleInstance.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/NamedPipe.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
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

}  // namespace
}  // namespace Platform
