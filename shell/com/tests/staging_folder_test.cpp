// Staging folders in a private temporary folder ($TMPDIR moved into the test's own folder).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "shell/com/StagingFolder.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace Com {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a link standing in for a folder is described as itself and not as its target.
struct stat Stat(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Spells out the chain of folders that staging folders are expected in. For user ID 1000 it is
// hvx-1000/Orvane/HVX below the test's folder. The helpers only build paths; a test that needs a
// folder to exist beforehand has to create it.
class StagingFolderTest : public ::testing::Test {
 protected:
  fs::path UserTemp() const { return m_temp.path() / ("hvx-" + std::to_string(::geteuid())); }
  fs::path Orvane() const { return UserTemp() / "Orvane"; }
  fs::path Staging() const { return Orvane() / "HVX"; }
  static fs::path Bytes(const std::wstring& path) { return Platform::FileNameToBytes(path); }

  // Must stay ahead of m_tmpdir, which takes its value from this folder's path and, being declared
  // later, is destroyed first.
  TestSupport::TempFolder m_temp;
  TestSupport::ScopedEnv m_tmpdir{"TMPDIR", m_temp.path().string()};
};

TEST_F(StagingFolderTest, EachCallMakesANewPrivateFolderInThePrivateChain) {
  std::wstring first;
  std::wstring second;
  ASSERT_EQ(CreateStagingFolder(first), Platform::kErrorSuccess);
  ASSERT_EQ(CreateStagingFolder(second), Platform::kErrorSuccess);
  EXPECT_NE(first, second);
  for (const fs::path& folder : {Bytes(first), Bytes(second)}) {
    EXPECT_EQ(folder.parent_path(), Staging());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
  }
  for (const fs::path& folder : {Bytes(first), Staging(), Orvane(), UserTemp()}) {
    const struct stat st = Stat(folder);
    // The mask 07777 includes the set-ID and sticky bits, so the mode has to be 0700 exactly.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
  }
}

TEST_F(StagingFolderTest, AFolderOfTheChainLeftOpenToOthersIsClosedAgain) {
  fs::create_directories(Staging());
  // Set in a separate step because the umask would cut down the mode that create_directories
  // gives.
  fs::permissions(Staging(), fs::perms(0777));
  std::wstring path;
  ASSERT_EQ(CreateStagingFolder(path), Platform::kErrorSuccess);
  EXPECT_EQ(Stat(Staging()).st_mode & 07777, 0700u);
}

TEST_F(StagingFolderTest, APlantedLinkOrAnotherUsersFolderInTheChainIsRefused) {
  const fs::path elsewhere = m_temp.path() / "elsewhere";
  // plant puts one link or foreign folder into an otherwise good chain, and what names the case in
  // a failure message.
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"Orvane a link", [&] { fs::create_directory_symlink(elsewhere, Orvane()); }},
      {"HVX a link",
       [&] {
         fs::create_directories(Orvane());
         fs::create_directory_symlink(elsewhere, Staging());
       }},
      {"Orvane another user's",
       [&] {
         fs::create_directories(Orvane());
         ASSERT_EQ(::chown(Orvane().c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
       }},
      {"HVX another user's",
       [&] {
         fs::create_directories(Staging());
         ASSERT_EQ(::chown(Staging().c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
       }},
      {"the temporary folder another user's",
       [&] {
         fs::create_directories(UserTemp());
         ASSERT_EQ(::chown(UserTemp().c_str(), TestSupport::kAnotherUser, TestSupport::kAnotherUser), 0);
       }},
  };
  for (const Case& c : cases) {
    // Each case starts with only the user's folder, private and owned by the caller, so a refusal
    // can come only from what plant adds.
    fs::remove_all(UserTemp());
    fs::remove_all(elsewhere);
    // The HVX folder exists here already, so code that followed a linked Orvane would find a
    // usable chain and succeed instead of failing by chance.
    fs::create_directories(elsewhere / "HVX");
    fs::create_directories(UserTemp());
    fs::permissions(UserTemp(), fs::perms::owner_all);
    c.plant();
    // The preset text shows that a refused call leaves the caller's string alone.
    std::wstring path = L"untouched";
    EXPECT_EQ(CreateStagingFolder(path), Platform::kErrorAccessDenied) << c.what;
    EXPECT_EQ(path, L"untouched") << c.what;
    // Nothing was made where the plant led.
    EXPECT_TRUE(fs::is_empty(elsewhere / "HVX")) << c.what;
    // The single entry is the HVX folder made above; a second one would have been created through
    // the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1) << c.what;
  }
}

TEST_F(StagingFolderTest, IsRemovedWithEverythingInItUnlessHandedOn) {
  std::unique_ptr<StagingFolder> dropped;
  ASSERT_EQ(StagingFolder::Create(dropped), Platform::kErrorSuccess);
  const fs::path droppedPath = Bytes(dropped->GetPath());
  fs::create_directories(droppedPath / "sub" / "deeper");
  std::ofstream(droppedPath / "sub" / "deeper" / "file") << "content";
  std::ofstream(droppedPath / "read-only") << "content";
  fs::permissions(droppedPath / "read-only", fs::perms::owner_read);
  // This has to come last, since an ordinary user can make nothing inside sub once it has no
  // permissions. For the same reason removal must regain access to sub before it can empty it.
  fs::permissions(droppedPath / "sub", fs::perms::none);

  std::unique_ptr<StagingFolder> handedOn;
  ASSERT_EQ(StagingFolder::Create(handedOn), Platform::kErrorSuccess);
  // Keep() hands out the path and ends the object's duty to remove the folder, so destroying
  // handedOn below must leave the file in place.
  const fs::path handedOnPath = Bytes(handedOn->Keep());
  std::ofstream(handedOnPath / "file") << "content";

  dropped.reset();
  handedOn.reset();
  EXPECT_FALSE(fs::exists(droppedPath));
  EXPECT_TRUE(fs::exists(handedOnPath / "file"));
}

}  // namespace
}  // namespace Com
