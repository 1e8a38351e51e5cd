/*
 * Checks where the application's folders lie, that they are created when asked for, and that they
 * are closed to other users. The fixture points the XDG variables into a temporary folder, so the
 * calls do not touch the real home folder. The later tests put a link, another user's folder or a
 * plain file in the way and expect ExSystemErrorMisc.
 */
#include "ipc/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/Exception.h"
#include "common/Text.h"
#include "ipc/tests/TestSupport.h"
#include "testing/support/ExpectThrows.h"
#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

namespace {

using TestSupport::ExpectThrows;

namespace fs = std::filesystem;
using TestSupport::ScopedEnv;
using TestSupport::TempFolder;

std::wstring Wide(const fs::path& path) { return Common::FromUtf8(path.string()); }

// Uses lstat, so a link is judged by itself and not by its target. A path that cannot be read
// gives 0, which differs from the 0700 the tests expect.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class FoldersTest : public ::testing::Test {
 protected:
  // Declared first because the two variables below are built from its path; they are restored
  // before the folder is removed.
  TempFolder temp_;
  ScopedEnv data_{"XDG_DATA_HOME", (temp_.path() / "data").string()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (temp_.path() / "cache").string()};
};

TEST_F(FoldersTest, ApplicationFoldersLieInTheUsersDataFolder) {
  EXPECT_EQ(GetLocalAppDataFolder(), Wide(temp_.path() / "data"));
  EXPECT_TRUE(fs::is_directory(temp_.path() / "data"));
  EXPECT_EQ(ModeOf(temp_.path() / "data"), 0700u);
  EXPECT_EQ(GetOrvaneAppDataFolder(), Wide(temp_.path() / "data") + L"/Orvane/");
  EXPECT_EQ(GetDriveFolder(), Wide(temp_.path() / "data") + L"/HVX/");
}

TEST_F(FoldersTest, RelativeXdgPathIsIgnored) {
  // Replaces the fixture's absolute value for this test. The relative one is passed over, and the
  // folder falls back to .local/share under HOME.
  ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  ScopedEnv home("HOME", (temp_.path() / "home").string());
  EXPECT_EQ(GetLocalAppDataFolder(), Wide(temp_.path() / "home" / ".local" / "share"));
}

TEST_F(FoldersTest, UserCacheFolderIsPrivateToTheUser) {
  std::wstring folder = GetUserCacheDirectory();
  std::wstring prefix = Wide(temp_.path() / "cache") + L"/HVX/";
  ASSERT_TRUE(folder.starts_with(prefix));
  // What follows the prefix must be a single folder name holding an "@", so no slash may appear in
  // it.
  std::wstring account = folder.substr(prefix.size());
  EXPECT_NE(account.find(L'@'), std::wstring::npos);
  EXPECT_EQ(account.find(L'/'), std::wstring::npos);
  EXPECT_EQ(ModeOf(Common::ToUtf8(folder)), 0700u);
  EXPECT_EQ(GetUserCacheDirectory(), folder);  // an existing folder of ours is fine
}

TEST_F(FoldersTest, PlantedUserCacheFolderIsRefused) {
  std::wstring folder = GetUserCacheDirectory();
  fs::path planted = Common::ToUtf8(folder);
  // The first call created the folder empty, so a plain remove is enough to free its name for the
  // link.
  fs::remove(planted);
  fs::create_directories(temp_.path() / "elsewhere");
  fs::create_directory_symlink(temp_.path() / "elsewhere", planted);
  ExpectThrows<ExSystemErrorMisc>([&] { GetUserCacheDirectory(); },
                                  [&](const ExSystemErrorMisc& e) {
                                    EXPECT_EQ(e.GetError(), 5u);
                                    EXPECT_EQ(e.GetUserText(), L"Error getting system path for the mirror");
                                  });
  // Only a privileged user can give a folder away, so this half runs as root alone. The folder is
  // real this time, but its owner is not the caller.
  if (::geteuid() == 0) {
    fs::remove(planted);
    fs::create_directory(planted);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_THROW(GetUserCacheDirectory(), ExSystemErrorMisc);
  }
}

TEST_F(FoldersTest, UnusableDataFolderThrowsWithTheFolderText) {
  TempFolder other;
  // A plain file stands where a parent folder is needed, so creating the data folder fails even
  // for root, whom permissions would not stop.
  IpcTest::WriteFile(other.path() / "file");
  ScopedEnv data("XDG_DATA_HOME", (other.path() / "file" / "data").string());
  ExpectThrows<ExSystemErrorMisc>([&] { GetLocalAppDataFolder(); },
                                  [&](const ExSystemErrorMisc& e) {
                                    EXPECT_EQ(e.GetUserText(), L"Error getting system path for the mirror");
                                    EXPECT_EQ(e.GetError(), 3u);
                                  });
}

}  // namespace
