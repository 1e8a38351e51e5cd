/*
 * Exercises the FileUtils helpers in two groups: plain tests that work on path text, and fixture
 * tests that act on a real temporary folder. The second group prepares and inspects files through
 * std::filesystem, system calls and the byte helpers, so that the code under test is not its own
 * witness. Failures are expected as exceptions carrying an operation, the paths and a Win32 error
 * number, with the errno kept beside it. Attributes are Win32 bits too: 0x1 read-only, 0x2 hidden,
 * 0x4 system, 0x10 directory, 0x80 normal, 0x400 link. Some tests need a second process, another
 * user or a mounted volume, and those that depend on root rights skip themselves without them.
 */
#include "common/FileUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "common/File.h"
#include "common/FileList.h"
#include "common/SQLite.h"
#include "file_test_support.h"
#include "mounted_volume.h"
#include "platform/FileSystem.h"
#include "testing/support/AnotherUser.h"
#include "testing/support/ExpectThrows.h"

namespace Common {
namespace {

using TestSupport::ExpectThrows;

using Testing::TempFolderTest;
namespace fs = std::filesystem;

// ---- Pure path helpers ------------------------------------------------------------------------------------

TEST(LongPath, LocalPathsAreTheirOwnLongForm) {
  // Nothing is added or resolved, whatever the path looks like: "/a/../b" keeps its "..", and a
  // path that already has the long prefix keeps it.
  for (const std::wstring path : {L"/home/u/a b/c", L"relative/x", L"/a/../b", L"C:/a/b", L"\\\\?\\C:\\x"}) {
    EXPECT_EQ(FileUtils::ToLongPath(path), path);
  }
}

TEST(LongPath, FromLongPathStripsThePrefixes) {
  const std::pair<std::wstring, std::wstring> table[] = {
      {L"\\\\?\\UNC\\srv\\sh\\f", L"\\\\srv\\sh\\f"},
      {L"\\\\?\\C:\\f", L"C:\\f"},
      {L"\\\\?\\unc\\srv", L"unc\\srv"},  // prefixes compare with case
      {L"/home/u/f", L"/home/u/f"},
      {L"C:\\f", L"C:\\f"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(FileUtils::FromLongPath(in), out) << ToUtf8(in);
}

TEST(PathHelpers, SameOrSubPath) {
  struct Case {
    const wchar_t* base;
    const wchar_t* path;
    wchar_t separator;
    bool expected;
  };
  // The comparison ignores case and a trailing separator on the base, but a match must end at a
  // separator: C:\ab starts with the letters of C:\a and is still no sub-path. An empty string on
  // either side gives false, so an empty base does not count as the parent of everything.
  const Case cases[] = {
      {L"C:\\a", L"C:\\a\\b", L'\\', true},
      {L"C:\\a", L"C:\\ab", L'\\', false},
      {L"C:\\a\\", L"C:\\a", L'\\', true},
      {L"C:\\a", L"C:\\a", L'\\', true},
      {L"c:\\A", L"C:\\a\\B", L'\\', true},
      {L"/home/u", L"/home/u/x/y", L'/', true},
      {L"/home/u", L"/home/uv", L'/', false},
      {L"/home/u/", L"/home/u/x", L'/', true},
      {L"", L"/a", L'/', false},
      {L"/a", L"", L'/', false},
      {L"/a/b", L"/a", L'/', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::IsSameOrSubPath(c.base, c.path, c.separator), c.expected)
        << ToUtf8(c.base) << " / " << ToUtf8(c.path);
  }
}

TEST(PathHelpers, MakeRelativePath) {
  struct Case {
    const wchar_t* path;
    const wchar_t* base;
    const wchar_t* expected;
  };
  // Separators at the end are dropped from the result, and the base itself gives an empty string.
  // A path outside the base comes back whole apart from its trailing separator, so /other/x/
  // becomes /other/x. Case is ignored: /M/a lies below /m.
  const Case cases[] = {
      {L"/m/a/b", L"/m", L"a/b"}, {L"/m/a/b/", L"/m/", L"a/b"},       {L"/m", L"/m", L""},
      {L"/m/", L"/m", L""},       {L"/other/x/", L"/m", L"/other/x"}, {L"/M/a", L"/m", L"a"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileUtils::MakeRelativePath(c.path, c.base, L'/'), c.expected);
}

// A local path splits at "/" only: "\" is an ordinary character of a Linux name, so "a\b.txt" is one file.
TEST(PathHelpers, NamesExtensionsAndParents) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* extension;  // of the path as a name
    const wchar_t* parent;
  };
  // The extension is what follows the last dot of the last component. So dir.d/file has none,
  // since its dot belongs to the folder, while v1.0\notes is one name here and yields 0\notes. A
  // dot at the very end gives an empty extension, and "/" has neither a name nor a parent.
  const Case cases[] = {
      {L"/a/b.txt", L"b.txt", L"txt", L"/a"},
      {L"a\\b.txt", L"a\\b.txt", L"txt", L""},
      {L"/d/x\\y", L"x\\y", L"", L"/d"},
      {L"/d/v1.0\\notes", L"v1.0\\notes", L"0\\notes", L"/d"},
      {L"C:\\dir\\file.tar.gz", L"C:\\dir\\file.tar.gz", L"gz", L""},
      {L"dir.d/file", L"file", L"", L"dir.d"},
      {L"mixed\\x/y.z", L"y.z", L"z", L"mixed\\x"},
      {L"plain", L"plain", L"", L""},
      {L"/", L"", L"", L""},
      {L"name.", L"name.", L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileUtils::GetFileName(c.path), c.name) << ToUtf8(c.path);
    EXPECT_EQ(FileUtils::GetExtension(c.path), c.extension) << ToUtf8(c.path);
    EXPECT_EQ(FileUtils::GetParentPath(c.path), c.parent) << ToUtf8(c.path);
  }
}

// Text of another kind names its separator.
TEST(PathHelpers, NamesExtensionsAndParentsOfWindowsText) {
  EXPECT_EQ(FileUtils::GetFileName(L"C:\\dir\\file.tar.gz", L'\\'), L"file.tar.gz");
  EXPECT_EQ(FileUtils::GetParentPath(L"C:\\dir\\file.tar.gz", L'\\'), L"C:\\dir");
  // With the backslash as separator the dot belongs to the folder v1.0, so there is no extension,
  // unlike in the table above, where the same text is a single name.
  EXPECT_EQ(FileUtils::GetExtension(L"v1.0\\notes", L'\\'), L"");
  // Only the separator that was named splits the text: the slash stays an ordinary character, and
  // the last component is what follows the backslash.
  EXPECT_EQ(FileUtils::GetFileName(L"a/b\\c", L'\\'), L"c");
  EXPECT_EQ(FileUtils::GetParentPath(L"/Projects/Plan.doc", L'/'), L"/Projects");
}

TEST(PathHelpers, SeparatorsAndJoining) {
  // Adding a separator to a path that already ends in one changes nothing, and joining follows the
  // same rule, so no doubled separators arise.
  EXPECT_EQ(FileUtils::AddTrailingSeparator(L"/a", L'/'), L"/a/");
  EXPECT_EQ(FileUtils::AddTrailingSeparator(L"/a/", L'/'), L"/a/");
  EXPECT_EQ(FileUtils::JoinPath(L"C:\\a", L"b", L'\\'), L"C:\\a\\b");
  EXPECT_EQ(FileUtils::JoinPath(L"/a/", L"b", L'/'), L"/a/b");
  std::wstring path = L"a/b\\c";
  // Works in place. True turns the slashes into backslashes and false does the reverse, which also
  // changes separators that were different before, so a mixed path does not get its first form
  // back.
  FileUtils::ReplaceSeparators(path, true);
  EXPECT_EQ(path, L"a\\b\\c");
  FileUtils::ReplaceSeparators(path, false);
  EXPECT_EQ(path, L"a/b/c");
  EXPECT_EQ(FileUtils::ToBackslashes(L"/x/y"), L"\\x\\y");
  // The tilde with a number is the mark of a short 8.3 name. The check looks at the text alone and
  // so can only say "may be".
  EXPECT_TRUE(FileUtils::MayBeShortName(L"C:\\PROGRA~1"));
  EXPECT_FALSE(FileUtils::MayBeShortName(L"/home/u"));
}

TEST(PathHelpers, TempFileNames) {
  // A match is exactly eight hexadecimal digits of either case, alone or followed by .tmp in
  // either case, and only the last component counts. Seven or nine digits, a G, another extension
  // or a bare dot at the end make it fail.
  const std::pair<const wchar_t*, bool> table[] = {
      {L"0A1B2C3D.tmp", true},  {L"0a1b2c3d.TMP", true},         {L"0A1B2C3D", true},      {L"/x/y/0A1B2C3D.tmp", true},
      {L"0A1B2C3G.tmp", false}, {L"0A1B2C3.tmp", false},         {L"0A1B2C3D.txt", false}, {L"0A1B2C3D0.tmp", false},
      {L"0A1B2C3D.", false},    {L"/x/ab\\0A1B2C3D.tmp", false},  // one name of eleven characters on Linux
  };
  for (const auto& [name, expected] : table) EXPECT_EQ(FileUtils::IsTempFileName(name), expected) << ToUtf8(name);
}

// ---- The file system --------------------------------------------------------------------------------------

class FileUtilsTest : public TempFolderTest {};

TEST_F(FileUtilsTest, FileStatusTellsMissingFromParentMissing) {
  WriteBytes("file", "x");
  fs::create_directory(Bytes("dir"));

  const FileStatus file(Path("file"));
  EXPECT_TRUE(file.exists && file.determined && file.IsFile());
  EXPECT_FALSE(file.IsDirectory());
  EXPECT_EQ(file.attributes, 0x80u);

  const FileStatus dir(Path("dir"));
  EXPECT_TRUE(dir.IsExistingDirectory() && dir.IsDirectory() && !dir.IsFile());

  const FileStatus missing(Path("missing"));
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.determined);

  // Both this path and the one before do not exist, but here the folder that would hold it is
  // missing too. "determined" is true only when the answer is certain, so code that acts on
  // absence must look at both fields.
  const FileStatus orphan(Path("missing/child"));
  EXPECT_FALSE(orphan.exists);
  EXPECT_FALSE(orphan.determined);

  // A parent that is a file counts like a missing parent: not existing and not determined.
  const FileStatus underFile(Path("file/child"));
  EXPECT_FALSE(underFile.exists);
  EXPECT_FALSE(underFile.determined);
}

TEST_F(FileUtilsTest, AttributesOfTheLinuxKinds) {
  WriteBytes("plain", "x");
  WriteBytes("ro", "x");
  ASSERT_EQ(::chmod(Bytes("ro").c_str(), 0444), 0);
  fs::create_directory(Bytes("dir"));
  fs::create_directory_symlink(Bytes("dir"), Bytes("dirlink"));
  fs::create_symlink(Bytes("plain"), Bytes("filelink"));
  ASSERT_EQ(::mkfifo(Bytes("fifo").c_str(), 0600), 0);
  WriteBytes(".profile", "x");
  fs::create_directory(Bytes(".config"));
  // Normal, 0x80, appears only when no other bit applies. A link has 0x400, and a link to a folder
  // adds 0x10 for 0x410. A leading dot hides a name, also when a separator follows it as in
  // ".config/", but the "." entry in "dir/." stands for the folder itself and is not hidden.
  const std::pair<const char*, DWORD> table[] = {
      {"plain", 0x80}, {"ro", 0x1},       {"dir", 0x10},     {"dirlink", 0x410}, {"filelink", 0x400},
      {"fifo", 0x40},  {".profile", 0x2}, {".config", 0x12}, {".config/", 0x12}, {"dir/.", 0x10},
  };
  for (const auto& [name, attributes] : table) EXPECT_EQ(FileUtils::GetAttributes(Path(name)), attributes) << name;
  ExpectThrows<ExFileUtils>([&] { FileUtils::GetAttributes(Path("missing")); },
                            [&](const ExFileUtils& e) {
                              EXPECT_EQ(e.GetOperation(), ExFileUtils::GetAttributes);
                              EXPECT_EQ(e.GetError(), 2u);
                            });
}

TEST_F(FileUtilsTest, HiddenAndSystemLiveInAnExtendedAttribute) {
  WriteBytes("f", "x");
  // Sets hidden, system and read-only together, 0x2 + 0x4 + 0x1 = 0x7. Linux has no mode bits for
  // hidden and system, so those need the attribute that is read back directly below.
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("f"), 0x2 | 0x4 | 0x1), 0u);
  EXPECT_EQ(FileUtils::GetAttributes(Path("f")), 0x7u);
  const FileStatus status(Path("f"));
  EXPECT_TRUE(status.IsHidden() && status.IsSystem());
  char value[16];
  EXPECT_GT(::getxattr(Bytes("f").c_str(), "user.hvx.attributes", value, sizeof value), 0);

  FileUtils::SetNormalAttributes(Path("f"), false);
  EXPECT_EQ(FileUtils::GetAttributes(Path("f")), 0x80u);
  // Going back to normal removes the extended attribute altogether instead of storing an empty
  // set, so the direct read must fail.
  EXPECT_LT(::getxattr(Bytes("f").c_str(), "user.hvx.attributes", value, sizeof value), 0);
  // The second argument decides what a missing file means: false throws, true lets it pass.
  EXPECT_THROW(FileUtils::SetNormalAttributes(Path("missing"), false), ExFileUtils);
  EXPECT_NO_THROW(FileUtils::SetNormalAttributes(Path("missing"), true));
}

TEST_F(FileUtilsTest, ClearReadOnly) {
  WriteBytes("f", "x");
  ASSERT_EQ(::chmod(Bytes("f").c_str(), 0444), 0);
  EXPECT_TRUE(FileUtils::ClearReadOnly(Path("f")));
  EXPECT_EQ(FileUtils::GetAttributes(Path("f")) & 0x1, 0u);
  // The result says whether the file is free of the read-only bit afterwards, not whether anything
  // was changed. A missing file gives false, without an exception.
  EXPECT_TRUE(FileUtils::ClearReadOnly(Path("f")));  // nothing to do
  EXPECT_FALSE(FileUtils::ClearReadOnly(Path("missing")));
}

TEST_F(FileUtilsTest, LockFilesAreHiddenFilesOfEditors) {
  WriteBytes("~$report.docx", "x");
  // The name alone is not enough. The same file counts as a lock file only after the hidden
  // attribute has been set on it, so a visible document with such a name is left out.
  EXPECT_FALSE(FileUtils::IsLockFile(Path("~$report.docx")));
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("~$report.docx"), 0x2), 0u);
  EXPECT_TRUE(FileUtils::IsLockFile(Path("~$report.docx")));
  WriteBytes(".~lock.report.odt#", "x");  // hidden by its leading dot, as every dot file on Linux
  EXPECT_TRUE(FileUtils::IsLockFile(Path(".~lock.report.odt#")));
  WriteBytes("~$", "x");
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("~$"), 0x2), 0u);
  EXPECT_FALSE(FileUtils::IsLockFile(Path("~$")));  // too short
  // A file that does not exist is no lock file, and the question does not throw.
  EXPECT_FALSE(FileUtils::IsLockFile(Path("~$missing")));
  WriteBytes("a\\~$doc.docx", "x");  // one name that begins with "a"
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("a\\~$doc.docx"), 0x2), 0u);
  EXPECT_FALSE(FileUtils::IsLockFile(Path("a\\~$doc.docx")));
}

TEST_F(FileUtilsTest, CreateDirectoryMakesEveryLevel) {
  const std::wstring deep = Path("one/two/three");
  EXPECT_TRUE(FileUtils::CreateDirectory(deep));
  EXPECT_TRUE(fs::is_directory(Bytes("one")) && fs::is_directory(Bytes("one/two")));
  EXPECT_TRUE(fs::is_directory(Bytes("one/two/three")));
  // True means that a folder was made, false that it was already there. CreateDirectoryOrThrow,
  // tried at the end, turns the second case into an exception.
  EXPECT_FALSE(FileUtils::CreateDirectory(deep));
  EXPECT_TRUE(FileUtils::CreateDirectory(Path("x/y/")));  // a trailing separator is no extra level
  EXPECT_TRUE(fs::is_directory(Bytes("x/y")));

  WriteBytes("file", "x");
  // A file stands where a parent folder is needed. The error is 3, as for a missing path, and the
  // exception names the whole path asked for, not the level that failed.
  ExpectThrows<ExFileUtils>([&] { FileUtils::CreateDirectory(Path("file/sub")); },
                            [&](const ExFileUtils& e) {
                              EXPECT_EQ(e.GetOperation(), ExFileUtils::CreateDirectory);
                              EXPECT_EQ(e.GetPath(), Path("file/sub"));
                              EXPECT_EQ(e.GetError(), 3u);
                            });
  EXPECT_THROW(FileUtils::CreateDirectoryOrThrow(deep), ExFileUtils);
}

TEST_F(FileUtilsTest, CreateDirectoryBelowMakesLevelsBelowTheRootAlone) {
  fs::create_directory(Bytes("root"));
  EXPECT_TRUE(FileUtils::CreateDirectoryBelow(Path("root"), Path("root/one/two")));
  EXPECT_TRUE(fs::is_directory(Bytes("root/one/two")));
  // Trailing separators on either argument do not change the outcome. As with CreateDirectory,
  // false means that nothing had to be made, and the root itself as the path counts as already
  // there.
  EXPECT_FALSE(FileUtils::CreateDirectoryBelow(Path("root/"), Path("root/one/two/")));
  EXPECT_FALSE(FileUtils::CreateDirectoryBelow(Path("root"), Path("root")));

  // Never the root, its parents or a folder beside it.
  const struct {
    const char* root;
    const char* path;
  } refused[] = {
      {"gone", "gone/a"}, {"gone", "gone"}, {"up/gone", "up/gone/a/b"}, {"root", "rootx/a"}, {"root", "other"},
  };
  // In the first three cases the root does not exist, and it must not be made on the way. In the
  // last two the path lies outside an existing root: "rootx/a" begins with the letters of "root"
  // but is a folder beside it.
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    ExpectThrows<ExFileUtils>([&] { FileUtils::CreateDirectoryBelow(Path(c.root), Path(c.path)); },
                              [&](const ExFileUtils& e) {
                                EXPECT_EQ(e.GetOperation(), ExFileUtils::CreateDirectory);
                                EXPECT_EQ(e.GetError(), 3u);
                              });
  }
  // Checks that a refusal comes before any folder is made, since a path refused halfway could
  // leave its upper levels behind.
  for (const char* made : {"gone", "up", "rootx", "other"}) EXPECT_FALSE(fs::exists(Bytes(made))) << made;
}

TEST_F(FileUtilsTest, MoveWithoutReplaceKeepsBothFiles) {
  WriteBytes("from", "source bytes");
  WriteBytes("to", "target bytes");
  // The third argument allows replacing. Without it an existing target gives 183, and the
  // exception has the target as its path and the source as its second path, because the target is
  // what stood in the way.
  ExpectThrows<ExFileUtils>([&] { FileUtils::MoveFile(Path("from"), Path("to"), false, false); },
                            [&](const ExFileUtils& e) {
                              EXPECT_EQ(e.GetOperation(), ExFileUtils::Move);
                              EXPECT_EQ(e.GetError(), 183u);
                              EXPECT_EQ(e.GetPath(), Path("to"));
                              EXPECT_EQ(e.GetSecondPath(), Path("from"));
                            });
  EXPECT_EQ(ReadBytes("from"), "source bytes");
  EXPECT_EQ(ReadBytes("to"), "target bytes");

  FileUtils::MoveFile(Path("from"), Path("to"), true, true);
  EXPECT_FALSE(fs::exists(Bytes("from")));
  EXPECT_EQ(ReadBytes("to"), "source bytes");

  FileUtils::MoveFile(Path("to"), Path("new"), false, true);
  EXPECT_EQ(ReadBytes("new"), "source bytes");
  // Here the source is missing, which gives 2 even though the target name is free.
  ExpectThrows<ExFileUtils>([&] { FileUtils::MoveFile(Path("gone"), Path("x"), false, false); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetError(), 2u); });
}

TEST_F(FileUtilsTest, MoveWithReplaceDoesNotGiveUpAFolder) {
  WriteBytes("f", "x");
  fs::create_directory(Bytes("d"));
  // Replacing applies to files only. A folder in the place of the target gives 5 and stays as it
  // is, even when it is empty.
  ExpectThrows<ExFileUtils>([&] { FileUtils::MoveFile(Path("f"), Path("d"), true, false); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetError(), 5u); });
  EXPECT_TRUE(fs::is_directory(Bytes("d")));
}

TEST_F(FileUtilsTest, DeleteAndRemoveDirectory) {
  WriteBytes("f", "x");
  fs::create_directories(Bytes("full/inner"));
  fs::create_directory(Bytes("empty"));
  EXPECT_TRUE(FileUtils::DeleteFile(Path("f")));
  ExpectThrows<ExFileUtils>([&] { FileUtils::DeleteFile(Path("f")); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetError(), 2u); });
  EXPECT_FALSE(FileUtils::TryDeleteFile(Path("f")));
  // Deleting as a file is refused for a folder, with 5, even if the folder is empty;
  // RemoveDirectory is the call for that.
  ExpectThrows<ExFileUtils>([&] { FileUtils::DeleteFile(Path("empty")); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetError(), 5u); });
  // A folder that still has content is an ordinary outcome and gives false, whereas a folder that
  // is missing throws, as the last check shows.
  EXPECT_FALSE(FileUtils::RemoveDirectory(Path("full")));
  EXPECT_TRUE(FileUtils::RemoveDirectory(Path("empty")));
  ExpectThrows<ExFileUtils>([&] { FileUtils::RemoveDirectory(Path("empty")); },
                            [](const ExFileUtils& e) { EXPECT_EQ(e.GetOperation(), ExFileUtils::RemoveDirectory); });
}

TEST_F(FileUtilsTest, RemoveTreeDeletesEverythingWithAttributesReset) {
  fs::create_directories(Bytes("tree/a/b"));
  WriteBytes("tree/f", "1");
  WriteBytes("tree/a/g", "2");
  WriteBytes("tree/a/b/h", "3");
  // Two obstacles for the removal: a file that is read-only and hidden (0x1 + 0x2 = 0x3), and a
  // folder with mode 0555. Linux asks for write permission on the folder, not on the file, so
  // without root rights "h" cannot be deleted until the attributes of "b" have been reset.
  ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("tree/a/g"), 0x3), 0u);
  ASSERT_EQ(::chmod(Bytes("tree/a/b").c_str(), 0555), 0);
  EXPECT_TRUE(FileUtils::RemoveTree(Path("tree"), true));
  EXPECT_FALSE(fs::exists(Bytes("tree")));
  // For a missing tree the exception is ExFileList, the listing's own type, so a caller that
  // catches only ExFileUtils would not see it. TryRemoveTree returns false instead.
  EXPECT_THROW(FileUtils::RemoveTree(Path("tree"), false), ExFileList);
  EXPECT_FALSE(FileUtils::TryRemoveTree(Path("tree"), true));
}

TEST_F(FileUtilsTest, RemoveTreeNeverFollowsALinkOutOfTheTree) {
  fs::create_directories(Bytes("outside/deep"));
  WriteBytes("outside/keep.txt", "keep");
  WriteBytes("outside/deep/keep2.txt", "keep2");
  ASSERT_EQ(::chmod(Bytes("outside/keep.txt").c_str(), 0444), 0);
  fs::create_directories(Bytes("tree/sub"));
  // The links cover four ways out of the tree: a folder link below it, a file link in it, a link
  // as the root itself, and one whose target does not exist, so that any look through it fails. In
  // each case the link has to be removed as an entry, without being followed.
  fs::create_directory_symlink(Bytes("outside"), Bytes("tree/sub/link"));
  fs::create_symlink(Bytes("outside/keep.txt"), Bytes("tree/filelink"));
  fs::create_directory_symlink(Bytes("outside"), Bytes("rootlink"));
  fs::create_symlink(Bytes("nowhere"), Bytes("tree/dangling"));

  EXPECT_TRUE(FileUtils::RemoveTree(Path("tree"), true));
  EXPECT_FALSE(fs::exists(Bytes("tree")));
  EXPECT_TRUE(FileUtils::TryRemoveTree(Path("rootlink"), true));  // the link alone goes
  // Asks about the link itself. fs::exists would follow it, and a link that was left behind would
  // be answered by its target.
  EXPECT_FALSE(fs::is_symlink(Bytes("rootlink")));

  EXPECT_EQ(ReadBytes("outside/keep.txt"), "keep");
  EXPECT_EQ(ReadBytes("outside/deep/keep2.txt"), "keep2");
  struct stat st {};
  // Changing a mode through a link changes the target, so resetting the attributes of
  // "tree/filelink" carelessly would make this file writable. The unchanged 0444 shows that links
  // were passed over.
  ASSERT_EQ(::stat(Bytes("outside/keep.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // attributes of the target left alone
}

TEST_F(FileUtilsTest, LongPathNameAndExists) {
  WriteBytes("f", "x");
  fs::create_directory(Bytes("d"));
  EXPECT_EQ(FileUtils::GetLongPathName(Path("f")), Path("f"));
  ExpectThrows<ExFileUtils>([&] { FileUtils::GetLongPathName(Path("missing")); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetOperation(), ExFileUtils::LongPathName); });
  // Where GetLongPathName throws for a missing path, this variant hands the input back unchanged,
  // even for a name that looks shortened.
  EXPECT_EQ(FileUtils::GetLongPathNameOrSame(Path("missing~1")), Path("missing~1"));
  EXPECT_TRUE(FileUtils::Exists(Path("f"), false));
  // The second argument asks for a folder when true and for a file when false. Something of the
  // other kind counts as not existing.
  EXPECT_FALSE(FileUtils::Exists(Path("f"), true));
  EXPECT_TRUE(FileUtils::Exists(Path("d"), true));
  EXPECT_FALSE(FileUtils::Exists(Path("d"), false));
  EXPECT_FALSE(FileUtils::Exists(Path("missing/x"), false));
}

TEST_F(FileUtilsTest, AccessAndVolumes) {
  WriteBytes("f", "x");
  EXPECT_TRUE(FileUtils::HasReadWriteAccess(Path("f")));
  EXPECT_FALSE(FileUtils::HasReadWriteAccess(Path("missing")));
  // Only an absolute path on this machine qualifies. A network share, a path with a Windows drive
  // letter and a relative path are all answered with false, without an exception.
  EXPECT_TRUE(FileUtils::IsFixedDrive(Path()));
  EXPECT_FALSE(FileUtils::IsFixedDrive(L"\\\\server\\share"));
  EXPECT_FALSE(FileUtils::IsFixedDrive(L"C:\\data"));
  EXPECT_FALSE(FileUtils::IsFixedDrive(L"relative/x"));
}

// The access check counts for the user the process runs as: another user may not write a file of root's.
TEST_F(FileUtilsTest, ReadWriteAccessOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  WriteBytes("f", "x");
  // Lets other users pass through the folder, so that a refusal below comes from the file's own
  // 0644 and not from the path leading to it.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(Bytes("f").c_str(), 0644), 0);
  // The callback returns 1 if access was granted, so the expected 0 means that the other user was
  // refused.
  EXPECT_EQ(TestSupport::RunForkedAsAnotherUser([&] { return FileUtils::HasReadWriteAccess(Path("f")) ? 1 : 0; }), 0);
}

// ---- Names and special files -----------------------------------------------------------------------------

// A ':' is an ordinary character of a name: a path never reaches into a named stream, and a file whose name
// holds one is created, listed, moved and deleted as itself, even beside a file named like its first part.
TEST_F(FileUtilsTest, NamesWithAColonAreFilesOfTheirOwn) {
  // This name is the part of "meeting 10:30.txt" before the colon. If a colon were taken for a
  // stream, that file's content would end up in an attribute of this one.
  WriteBytes("meeting 10", "the other file");
  for (const char* name : {"a:b", "10:30.txt", ":x", "meeting 10:30.txt"}) {
    const std::string content = std::string("content of ") + name;
    {
      // 0x122 is create new, so the open would fail with 80 if a name led to a file that is
      // already there.
      File file(Path(name), 0x122);
      file.Write(content.data(), content.size());
    }
    EXPECT_EQ(ReadBytes(name), content) << name;
    EXPECT_EQ(FileUtils::GetAttributes(Path(name)), 0x80u) << name;
  }
  EXPECT_EQ(ReadBytes("meeting 10"), "the other file");
  char value[64];
  // Looks for the attribute that a stream named "30.txt" would have left behind; the negative
  // result says there is none.
  EXPECT_LT(::getxattr(Bytes("meeting 10").c_str(), "user.30.txt", value, sizeof value), 0);

  std::set<std::wstring> listed;
  // The comparison as a set leaves the order open but not the content: an extra entry such as "."
  // or a name cut at the colon would make it fail.
  for (FileList list(Path()); !list.IsEnd(); list.Next()) listed.insert(list.GetName());
  EXPECT_EQ(listed, (std::set<std::wstring>{L"a:b", L"10:30.txt", L":x", L"meeting 10:30.txt", L"meeting 10"}));

  FileUtils::MoveFile(Path("a:b"), Path("c:d"), false, false);
  FileUtils::MoveFile(Path(":x"), Path("10:30.txt"), true, false);
  EXPECT_EQ(ReadBytes("c:d"), "content of a:b");
  EXPECT_EQ(ReadBytes("10:30.txt"), "content of :x");
  for (const char* name : {"c:d", "10:30.txt", "meeting 10:30.txt"}) {
    EXPECT_TRUE(FileUtils::DeleteFile(Path(name))) << name;
  }
  EXPECT_EQ(ReadBytes("meeting 10"), "the other file");

  // The named stream is reached by its own call and still keeps its record.
  {
    File stream(Path("meeting 10"), L"hvxid", 0x112);
    stream.Write("record", 6);
  }
  File stream(Path("meeting 10"), L"hvxid", 0x101);
  char read[6];
  EXPECT_TRUE(stream.ReadFull(read, sizeof read));
  EXPECT_EQ(std::string(read, sizeof read), "record");
  EXPECT_EQ(ReadBytes("meeting 10"), "the other file");
}

// Checking the sharing of a file before deleting it must not drop the record locks this process holds on it:
// closing any descriptor of a file releases them all, and SQLite guards its database with them.
TEST_F(FileUtilsTest, DeletingASecondLinkKeepsTheDatabaseLocksOfThisProcess) {
  SQLite::Connection db(Path("db.dat"));
  db.Exec(L"CREATE TABLE t (x);");
  db.Exec(L"BEGIN IMMEDIATE;");  // a write lock, held in this process by a classic record lock
  db.Exec(L"INSERT INTO t VALUES (1);");
  // A hard link is a second name of the same file, so whatever the helpers open to check its
  // sharing is the database itself as far as the kernel's record locks go.
  ASSERT_EQ(::link(Bytes("db.dat").c_str(), Bytes("second link").c_str()), 0);
  EXPECT_TRUE(FileUtils::DeleteFile(Path("second link")));
  ASSERT_EQ(::link(Bytes("db.dat").c_str(), Bytes("third link").c_str()), 0);
  FileUtils::MoveFile(Path("third link"), Path("moved link"), false, false);
  // The third argument is true here although the target does not exist, so that the moves cover
  // both the replacing and the non-replacing way.
  FileUtils::MoveFile(Path("moved link"), Path("db copy"), true, false);

  // Another process asks the kernel for SQLite's lock bytes (from 2^30, the "pending byte", on). Not through
  // SQLite itself: a forked child's SQLite would answer from the parent's copied bookkeeping.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Record locks are not passed on by fork, so the child sees the parent's lock as that of another
  // process. F_GETLK does not take a lock; it reports one that would conflict, with its owner, and
  // the exit status is 0 only if that owner is the parent. A 2 means the question itself failed.
  if (child == 0) {
    const int fd = ::open(Bytes("db.dat").c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    // 512 bytes from 2^30 cover SQLite's whole lock area: the pending byte, the reserved byte and
    // the 510 shared bytes. The write lock of BEGIN IMMEDIATE lies among them.
    lock.l_len = 512;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &lock) != 0) ::_exit(2);
    ::_exit(lock.l_type != F_UNLCK && lock.l_pid == ::getppid() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write lock of this process was gone";
  db.Exec(L"COMMIT;");
}

// Linux keeps no user extended attribute on a fifo or a socket, so there is nothing to clear: a tree that
// holds them is removed whole, attributes reset.
TEST_F(FileUtilsTest, RemoveTreeWithAFifoAndASocket) {
  fs::create_directories(Bytes("tree/sub"));
  ASSERT_EQ(::mkfifo(Bytes("tree/fifo").c_str(), 0600), 0);
  // Binding the socket creates its entry in the folder, and closing it does not remove that entry,
  // so a socket is left for RemoveTree to meet.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Bytes("tree/sub/sock");
  // The address has a small fixed array for the path. A temporary folder with a very long name
  // stops the test here, before the copy below could run over the end; the copy takes one byte
  // more than the length for the closing zero.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(sock);

  // Making attributes normal succeeds where none can be stored, because there is nothing to
  // remove. Setting one on the same fifo is an error, since it could not be kept.
  EXPECT_NO_THROW(FileUtils::SetNormalAttributes(Path("tree/fifo"), false));
  EXPECT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path("tree/fifo"), 0x2), 50u);  // nowhere to keep it
  EXPECT_TRUE(FileUtils::RemoveTree(Path("tree"), true));
  EXPECT_FALSE(fs::exists(Bytes("tree")));
}

TEST_F(FileUtilsTest, ALinkLoopKeepsItsErrno) {
  // The target is relative and names the link itself, so resolving it does not come to an end and
  // the kernel gives up with ELOOP.
  ASSERT_EQ(::symlink("loop", Bytes("loop").c_str()), 0);
  ExpectThrows<ExFile>([&] { File file(Path("loop"), 0x101); },
                       [&](const ExFile& e) {
                         EXPECT_EQ(e.GetError(), 1u);  // no Win32 number of its own
                         // With only the general number 1 to go by, the errno and its text are
                         // what tells the cause, so both have to survive the translation.
                         EXPECT_EQ(e.GetErrno(), ELOOP);
                         EXPECT_EQ(e.GetSystemText(), L"Too many levels of symbolic links (ELOOP).");
                       });
  ExpectThrows<ExFileUtils>([&] { FileUtils::CreateDirectory(Path("loop/sub")); },
                            [&](const ExFileUtils& e) { EXPECT_EQ(e.GetErrno(), ELOOP); });
}

// A write that finds the disk full fails with 112 and keeps ENOSPC. A small tmpfs of our own needs a mount
// namespace (root); a test without one runs the same write against the fault double's full disk in
// file_faults_test.cpp.
TEST_F(FileUtilsTest, AWriteToAFullDiskKeepsEnospc) {
  fs::create_directory(Bytes("small"));
  const int result = Testing::RunOnMountedVolume(Bytes("small"), "tmpfs", "size=16k", [&] {
    try {
      File file(Path("small/big"), 0x112);
      // 64 blocks of 4096 bytes are 256 KiB against a volume of 16 KiB, so a write has to fail
      // well before the loop ends. Reaching the return of 1 means that the full disk went
      // unnoticed.
      const std::string block(4096, 'x');
      for (int i = 0; i < 64; ++i) file.Write(block.data(), block.size());
      return 1;
    } catch (const ExFile& e) {
      return e.GetOperation() == ExFile::Write && e.GetError() == 112 && e.GetErrno() == ENOSPC ? 0 : 2;
    } catch (...) {
      return 3;
    }
  });
  // Where no volume can be mounted the callback's result does not exist, so the test is skipped
  // rather than failed.
  if (result == Testing::kNoMountedVolume) GTEST_SKIP() << "cannot mount a volume here";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace Common
