/*
 * Runs the folder and file helpers against real directories in a temporary folder, with
 * environment variables steering where the known folders lie. The folder calls take and return
 * wide strings, so expected paths pass through FileNameFromBytes before they are compared, while
 * the calls that make unique files and folders use byte strings. Results are Win32 codes with 0
 * for success, and the mode on disk is then read back to see that the user alone has access. The
 * checks that need a folder owned by someone else run only as root.
 */
#include "platform/KnownFolders.h"
#include "platform/SystemError.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/support/ScopedEnvironment.h"
#include "testing/support/TempFolder.h"

#include "platform/TextCodec.h"

namespace {

namespace fs = std::filesystem;

using TestSupport::ScopedEnv;
using TestSupport::TempFolder;

// Uses lstat, so a symbolic link reports its own mode and not its target's. A path that can't be
// examined gives 0, which matches none of the modes expected here. The mask 07777 keeps the set-id
// and sticky bits, so a stray one fails the comparison with 0700 too.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(UserTempFolderTest, CreatedPrivateAndPerUser) {
  TempFolder temp;
  const ScopedEnv tmpdir("TMPDIR", temp.path().string());
  std::wstring path;
  ASSERT_EQ(Platform::GetUserTempFolder(path), 0u);
  // The name carries the effective user id, so users who share one TMPDIR get separate folders:
  // user 1000 gets "hvx-1000".
  fs::path expected = temp.path() / ("hvx-" + std::to_string(::geteuid()));
  EXPECT_EQ(path, Platform::FileNameFromBytes(expected.string()));
  EXPECT_EQ(ModeOf(expected), 0700u);

  // A folder of ours that was left open to others is closed again.
  ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
  ASSERT_EQ(Platform::GetUserTempFolder(path), 0u);
  EXPECT_EQ(ModeOf(expected), 0700u);
}

TEST(UserTempFolderTest, PlantedEntriesAreRefused) {
  TempFolder temp;
  const ScopedEnv tmpdir("TMPDIR", temp.path().string());
  fs::path name = temp.path() / ("hvx-" + std::to_string(::geteuid()));
  fs::create_directory(temp.path() / "attacker");
  // The link takes the expected name before the call is made. Its target is a usable directory of
  // the same user, so the refusal with 5 (access denied) has to come from noticing the link
  // itself.
  fs::create_directory_symlink(temp.path() / "attacker", name);
  std::wstring path;
  EXPECT_EQ(Platform::GetUserTempFolder(path), 5u);
  EXPECT_TRUE(path.empty());
  // Only root can give a folder away. The link is replaced by a real directory owned by user
  // 65534, which leaves the owner as the one reason to refuse.
  if (::geteuid() == 0) {
    fs::remove(name);
    fs::create_directory(name);
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Platform::GetUserTempFolder(path), 5u);
  }
}

TEST(CreatePrivateFolderTest, CreatesMissingParentsPrivately) {
  TempFolder temp;
  fs::path deep = temp.path() / "a" / "b" / "c";
  // The slash at the end must not count as one more, empty, component. All three levels are
  // missing, and the parents get 0700 just like the last folder.
  ASSERT_EQ(Platform::CreatePrivateFolder(Platform::FileNameFromBytes(deep.string() + "/")), 0u);
  EXPECT_EQ(ModeOf(temp.path() / "a"), 0700u);
  EXPECT_EQ(ModeOf(deep), 0700u);
  // A folder that already exists is a success, so callers need not check for it first.
  EXPECT_EQ(Platform::CreatePrivateFolder(Platform::FileNameFromBytes(deep.string())), 0u);
}

TEST(CreatePrivateFolderTest, Failures) {
  TempFolder temp;
  int fd = ::open((temp.path() / "file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // 87 (invalid parameter) answers a path that is empty, relative or holds a null character. A
  // regular file in the parent's place gives 3 (path not found), and one in the place of the
  // folder itself gives 5. The explicit length 8 keeps the null inside the last string; without it
  // the literal would end at "/tmp/a".
  struct Case {
    std::wstring path;
    DWORD error;
  } cases[] = {
      {L"", 87},
      {L"relative/folder", 87},
      {Platform::FileNameFromBytes((temp.path() / "file" / "below").string()), 3},
      {Platform::FileNameFromBytes((temp.path() / "file").string()), 5},
      {std::wstring(L"/tmp/a\0b", 8), 87},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Platform::CreatePrivateFolder(c.path), c.error) << Platform::EncodeUtf8(c.path);
  }
}

TEST(CreateOwnerOnlyFolderTest, OurFolderOpenToOthersIsClosedAndOthersAreRefused) {
  TempFolder temp;
  const fs::path folder = temp.path() / "parent" / "own";
  ASSERT_EQ(Platform::CreateOwnerOnlyFolder(Platform::FileNameFromBytes(folder.string())), 0u);
  EXPECT_EQ(ModeOf(folder), 0700u);
  // The mode is set to exactly 0700, not merely stripped of the bits for others: 0755 loses
  // access, while 0500 gains the owner's write bit.
  for (const mode_t mode : {0777, 0755, 0711, 0500}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(Platform::CreateOwnerOnlyFolder(Platform::FileNameFromBytes(folder.string() + "/")), 0u);
    EXPECT_EQ(ModeOf(folder), 0700u) << std::oct << mode;
  }

  fs::create_directory(temp.path() / "elsewhere");
  // The target is opened to 0777 so that a chmod passing through the link would show up as 0700
  // below.
  fs::permissions(temp.path() / "elsewhere", fs::perms(0777));
  fs::create_directory_symlink(temp.path() / "elsewhere", temp.path() / "link");
  EXPECT_EQ(Platform::CreateOwnerOnlyFolder(Platform::FileNameFromBytes((temp.path() / "link").string())), 5u);
  EXPECT_EQ(ModeOf(temp.path() / "elsewhere"), 0777u) << "a link is never followed";
  if (::geteuid() == 0) {
    // Root could change this folder's mode without an error, so the code 5 and the untouched 0777
    // show that the owner is checked before the mode is set.
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(Platform::CreateOwnerOnlyFolder(Platform::FileNameFromBytes(folder.string())), 5u);
    EXPECT_EQ(ModeOf(folder), 0777u) << "another user's folder is left as it is";
  }
}

TEST(KnownFolderTest, XdgVariablesAndHome) {
  TempFolder temp;
  std::wstring path;
  {
    const ScopedEnv cache("XDG_CACHE_HOME", (temp.path() / "cache").string());
    // With false the call only works out the path, and nothing appears on disk; with true it also
    // makes the folder, with mode 0700.
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::UserCache, false, path), 0u);
    EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "cache").string()));
    EXPECT_FALSE(fs::exists(temp.path() / "cache"));
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::UserCache, true, path), 0u);
    EXPECT_EQ(ModeOf(temp.path() / "cache"), 0700u);
  }
  // Without XDG_DATA_HOME the data folder falls back to .local/share below HOME. HOME ends in a
  // slash here, which must neither be doubled in the joined path nor remain at the end of the
  // profile path.
  const ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
  const ScopedEnv home("HOME", (temp.path() / "home/").string());
  ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::UserData, false, path), 0u);
  EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "home" / ".local" / "share").string()));
  ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Profile, false, path), 0u);
  EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "home").string()));
  {
    const ScopedEnv config("XDG_CONFIG_HOME", (temp.path() / "config").string());
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::UserConfig, false, path), 0u);
    EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "config").string()));
  }
  // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
  const ScopedEnv relativeConfig("XDG_CONFIG_HOME", "config");
  ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::UserConfig, false, path), 0u);
  EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "home" / ".config").string()));
}

TEST(KnownFolderTest, StartupIsTheAutostartFolderOfTheUsersConfiguration) {
  TempFolder temp;
  std::wstring path;
  {
    const ScopedEnv config("XDG_CONFIG_HOME", (temp.path() / "config/").string());
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, false, path), 0u);
    EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "config" / "autostart").string()));
    EXPECT_FALSE(fs::exists(temp.path() / "config"));
    // Neither "config" nor "autostart" exists yet, so creating the startup folder has to make its
    // parent as well.
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, true, path), 0u);
    EXPECT_EQ(ModeOf(temp.path() / "config" / "autostart"), 0700u);
  }
  const ScopedEnv home("HOME", temp.path().string());
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // ignored, as the XDG rules say
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, false, path), 0u);
    EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / ".config" / "autostart").string()));
  }
  // The root is the one folder whose slash can't simply be cut off: the result must be
  // "/autostart", not "autostart" or "//autostart". The call passes false, so nothing is created
  // there.
  const ScopedEnv config("XDG_CONFIG_HOME", "/");
  ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, false, path), 0u);
  EXPECT_EQ(path, L"/autostart");
}

// A run that must leave the session's start alone moves the folder; a relative folder moves nothing.
TEST(KnownFolderTest, TheStartupFolderCanBeMovedAway) {
  TempFolder temp;
  const ScopedEnv config("XDG_CONFIG_HOME", (temp.path() / "config").string());
  std::wstring path;
  {
    // HVX_AUTOSTART_DIR wins over XDG_CONFIG_HOME and names the startup folder itself: no
    // "autostart" is appended, and the slash at its end is dropped.
    const ScopedEnv moved("HVX_AUTOSTART_DIR", (temp.path() / "demo" / "start-up/").string());
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, true, path), 0u);
    EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "demo" / "start-up").string()));
    EXPECT_EQ(ModeOf(temp.path() / "demo" / "start-up"), 0700u);
    // The create flag was set, so a missing "config" proves that the usual place was not touched
    // on the way.
    EXPECT_FALSE(fs::exists(temp.path() / "config"));
    // The other folders stay where they are.
    const ScopedEnv data("XDG_DATA_HOME", (temp.path() / "data").string());
    ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::UserData, false, path), 0u);
    EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "data").string()));
  }
  // A relative value is passed over, and the path comes from XDG_CONFIG_HOME again.
  const ScopedEnv relative("HVX_AUTOSTART_DIR", "demo/start-up");
  ASSERT_EQ(Platform::GetKnownFolderPath(Platform::KnownFolder::Startup, false, path), 0u);
  EXPECT_EQ(path, Platform::FileNameFromBytes((temp.path() / "config" / "autostart").string()));
}

}  // namespace

namespace {

TEST(PrivateFileTest, EachCallMakesANewFileOfItsOwnWithTheContents) {
  TempFolder temp;
  ::umask(0);  // the mode does not come from the umask
  std::string first;
  std::string second;
  ASSERT_EQ(Platform::CreatePrivateFile(temp.path().string(), "page-", ".html", "<a>\n", first), 0u);
  ASSERT_EQ(Platform::CreatePrivateFile(temp.path().string(), "page-", ".html", "", second), 0u);
  ::umask(022);
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(fs::path(path).parent_path(), temp.path());
    EXPECT_EQ(name.rfind("page-", 0), 0u) << name;
    // Six characters take the place of the X's between prefix and suffix: 5 + 6 + 5 = 16 for this
    // name. The length is compared because the characters themselves differ from call to call.
    EXPECT_EQ(name.size(), std::string("page-XXXXXX.html").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 5), ".html");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[16] = {};
    // The first file holds the four bytes of "<a>\n". The second was given no contents, so it
    // exists but reads as end of file at once.
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), path == first ? 4 : 0);
    ::close(fd);
  }

  std::string missing = "unchanged";
  // When the parent folder is missing, the call gives 3 and leaves the caller's string as it was,
  // so a failure can't be mistaken for a new path.
  EXPECT_EQ(Platform::CreatePrivateFile((temp.path() / "none").string(), "page-", ".html", "x", missing), 3u);
  EXPECT_EQ(missing, "unchanged");
}

TEST(PrivateFileTest, EachCallMakesANewFolderOfItsOwnThatOnlyTheUserEnters) {
  TempFolder temp;
  ::umask(0);  // the mode does not come from the umask
  std::string first;
  std::string second;
  ASSERT_EQ(Platform::CreatePrivateUniqueFolder(temp.path().string(), "hvx-installer-", first), 0u);
  ASSERT_EQ(Platform::CreatePrivateUniqueFolder(temp.path().string(), "hvx-installer-", second), 0u);
  ::umask(022);
  EXPECT_NE(first, second);
  for (const std::string& path : {first, second}) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_EQ(fs::path(path).parent_path(), temp.path());
    EXPECT_EQ(name.rfind("hvx-installer-", 0), 0u) << name;
    // The folder name has no suffix, so the six characters end it: 14 + 6 = 20.
    EXPECT_EQ(name.size(), std::string("hvx-installer-XXXXXX").size()) << name;
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }

  std::string missing = "unchanged";
  EXPECT_EQ(Platform::CreatePrivateUniqueFolder((temp.path() / "none").string(), "hvx-installer-", missing), 3u);
  // The system's own reason stays readable after the Win32 code is returned: ENOENT stands behind
  // the 3.
  EXPECT_EQ(Platform::LastErrno(), ENOENT);
  EXPECT_EQ(missing, "unchanged");
}

}  // namespace
