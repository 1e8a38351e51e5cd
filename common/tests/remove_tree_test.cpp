// RemoveTree where paths fail: trees deeper than the longest path the system takes, and folders whose mode
// shuts their owner out.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/FileList.h"
#include "common/FileUtils.h"
#include "file_test_support.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "platform/tests/TempFolder.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Testing::TempFolderTest;
namespace fs = std::filesystem;

// Makes `levels` folders named `name`, each inside the one before, below the folder `top`, relative to
// descriptors (their paths are too long for the system's path calls), with an empty read-only file "f" in
// every `fileEvery`-th of them and in the deepest. Returns the path of the deepest folder below `top`.
std::string MakeDeepTree(const std::string& top, int levels, const std::string& name, int fileEvery) {
  std::string below;
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  for (int level = 1; level <= levels && fd >= 0; ++level) {
    EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0) << "level " << level;
    const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = child;
    below += "/" + name;
    if (level % fileEvery == 0 || level == levels) {
      const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
      EXPECT_GE(file, 0) << "level " << level;
      ::close(file);
    }
  }
  ::close(fd);
  return below;
}

int OpenDescriptors() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

using RemoveTreeTest = TempFolderTest;

TEST_F(RemoveTreeTest, ATreeDeeperThanAnyPathIsRemovedWhole) {
  for (const bool resetAttributes : {false, true}) {
    SCOPED_TRACE(resetAttributes ? "attributes reset" : "attributes kept");
    fs::create_directory(Bytes("tree"));
    const std::string deepest = MakeDeepTree(Bytes("tree"), 6000, "d", 1000);
    ASSERT_GT(deepest.size(), 4096u) << "deeper than the longest path";
    const int descriptors = OpenDescriptors();
    EXPECT_TRUE(FileUtils::RemoveTree(Path("tree"), resetAttributes));
    EXPECT_FALSE(fs::exists(Bytes("tree")));
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(RemoveTreeTest, AFailureDeepInTheTreeNamesItsWholePath) {
  fs::create_directory(Bytes("tree"));
  const std::string deepest = MakeDeepTree(Bytes("tree"), 500, "ten-chars.", 100);
  ASSERT_GT(deepest.size(), 4096u);
  const std::wstring file = Path("tree" + deepest + "/f");
  Platform::Testing::ScopedFileFaultsForTest faults;
  faults.Fail(Platform::Testing::FileCall::Delete, file, Platform::kErrorSharingViolation);
  ExpectThrows<ExFileUtils>([&] { FileUtils::RemoveTree(Path("tree"), true); },
                            [&](const ExFileUtils& e) {
                              EXPECT_EQ(e.GetOperation(), ExFileUtils::DeleteFile);
                              EXPECT_EQ(e.GetError(), Platform::kErrorSharingViolation);
                              EXPECT_TRUE(e.GetPath() == file) << "a path of " << e.GetPath().size() << " characters";
                            });
  EXPECT_FALSE(FileUtils::TryRemoveTree(Path("tree"), true)) << "the held file stays";
  EXPECT_TRUE(fs::exists(Bytes("tree")));
  faults.Clear();
  EXPECT_TRUE(FileUtils::RemoveTree(Path("tree"), true));
  EXPECT_FALSE(fs::exists(Bytes("tree")));
}

// Root enters every folder, so as root the checks run as another user.
constexpr const char* kAsAnotherUserVariable = "HVX_REMOVE_TREE_TEST_AS_ANOTHER_USER";

// A folder closed to everyone (mode 000) cannot be listed; with attributes reset it is opened up and
// removed with what it holds, also inside another closed folder.
void CheckClosedFoldersAreOpenedUp(const fs::path& root) {
  const fs::path tree = root / "tree";
  fs::create_directories(tree / "closed" / "inner");
  fs::create_directories(tree / "readonly");
  for (const fs::path& file : {tree / "closed" / "f", tree / "closed" / "inner" / "g", tree / "readonly" / "h"}) {
    ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444));
  }
  fs::permissions(tree / "closed" / "inner", fs::perms::none);
  fs::permissions(tree / "closed", fs::perms::none);
  fs::permissions(tree / "readonly", fs::perms(0555));

  const fs::path blocked = root / "blocked";
  fs::create_directories(blocked / "closed");
  fs::permissions(blocked / "closed", fs::perms::none);
  ExpectThrows<ExFileList>([&] { FileUtils::RemoveTree(FromFileNameBytes(blocked.string()), false); },
                           [&](const ExFileList& e) {
                             EXPECT_EQ(e.GetPath(), FromFileNameBytes((blocked / "closed").string()));
                             EXPECT_EQ(e.GetError(), Platform::kErrorAccessDenied);
                           });
  EXPECT_TRUE(FileUtils::RemoveTree(FromFileNameBytes(blocked.string()), true));
  EXPECT_TRUE(FileUtils::RemoveTree(FromFileNameBytes(tree.string()), true));
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_FALSE(fs::exists(blocked));
}

// Runs only inside the child that ClosedFoldersAreOpenedUpWhenAttributesAreReset starts as another user.
TEST(RemoveTreeAsAnotherUser, ClosedFolders) {
  if (std::getenv(kAsAnotherUserVariable) == nullptr) {
    GTEST_SKIP() << "runs inside RemoveTreeTest.ClosedFoldersAreOpenedUpWhenAttributesAreReset";
  }
  PlatformTest::TempFolder folder;
  CheckClosedFoldersAreOpenedUp(folder.path());
}

TEST_F(RemoveTreeTest, ClosedFoldersAreOpenedUpWhenAttributesAreReset) {
  if (::geteuid() != 0) {
    CheckClosedFoldersAreOpenedUp(m_root);
  } else {
    TestSupport::ExpectTestPassesAsAnotherUser("RemoveTreeAsAnotherUser.ClosedFolders",
                                               {std::string(kAsAnotherUserVariable) + "=1"});
  }
}

}  // namespace
}  // namespace Common
