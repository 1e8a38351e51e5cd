#include "sync/LocalFileOperations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/tests/file_test_support.h"
#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "sync/FileInfo.h"
#include "sync/LocalItemLook.h"

namespace HVXSync {
namespace {

namespace fs = std::filesystem;
using Common::ExFileUtils;

class LocalFileOperationsTest : public Common::Testing::TempFolderTest {
 protected:
  void Hide(const std::string& name) {
    ASSERT_EQ(Platform::CurrentFileSystem().SetFileAttributes(Path(name), Platform::kFileAttributeHidden), 0u);
  }
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(Bytes(name))); }
  // A free path in a work folder of its own, where a deletion looks at what it moved.
  std::wstring Aside() {
    fs::create_directories(Bytes(kWork));
    return Path(kWork + "/aside " + std::to_string(++m_asides));
  }

  const std::string kWork = ".work";
  int m_asides = 0;

  // Runs the operation and returns its failure, or null.
  static std::unique_ptr<Common::Exception> Run(Common::Operation& operation) {
    try {
      Common::RunSync(operation);
    } catch (const Common::Exception& e) {
      return e.Clone();
    }
    return nullptr;
  }
  static void ExpectFileUtilsFailure(const std::unique_ptr<Common::Exception>& failure, int operation, DWORD error) {
    const auto* e = dynamic_cast<const ExFileUtils*>(failure.get());
    ASSERT_NE(e, nullptr) << "no ExFileUtils";
    EXPECT_EQ(e->GetOperation(), operation);
    EXPECT_EQ(e->GetError(), error);
  }
};

TEST_F(LocalFileOperationsTest, DescriptionsAndProgress) {
  EXPECT_EQ(LocalDelete(L"/m/a", false, L"/m/w/x").GetDescription(), L"path='/m/a'");
  EXPECT_EQ(LocalCreateDirectory(L"/m", L"/m/d", L"/m/.work/t").GetDescription(), L"path='/m/d'");
  const LocalRename rename(L"/m/a", L"/m/b", LocalRename::Kind::kFile);
  EXPECT_EQ(rename.GetDescription(), L"from='/m/a', to='/m/b'");
  EXPECT_EQ(rename.GetProgress().done, -1);
  EXPECT_EQ(rename.GetProgress().total, -1);
}

TEST_F(LocalFileOperationsTest, DeletingFilesAndFolders) {
  WriteBytes("plain", "x");
  WriteBytes("read-only", "x");
  ::chmod(Bytes("read-only").c_str(), 0444);
  fs::create_directory(Bytes("empty"));
  fs::create_directories(Bytes("thumbs/sub/deeper"));
  WriteBytes("thumbs/Thumbs.db", "t");
  WriteBytes("thumbs/sub/thumbs.DB", "t");
  Hide("thumbs/Thumbs.db");
  Hide("thumbs/sub/thumbs.DB");
  fs::create_directories(Bytes("kept/sub"));
  WriteBytes("kept/sub/thumbs.db", "t");
  Hide("kept/sub/thumbs.db");
  WriteBytes("kept/sub/report.txt", "keep me");
  fs::create_directory(Bytes("visible-thumbs"));
  WriteBytes("visible-thumbs/thumbs.db", "not hidden");
  // A link inside is never followed, and keeps its folder.
  fs::create_directory(Bytes("outside"));
  WriteBytes("outside/thumbs.db", "t");
  Hide("outside/thumbs.db");
  fs::create_directory(Bytes("linked"));
  fs::create_directory_symlink(Bytes("outside"), Bytes("linked/link"));

  struct Case {
    const char* name;
    bool isFolder;
    bool existsAfter;
  } cases[] = {
      {"plain", false, false},   {"read-only", false, false},
      {"missing", false, false}, {"missing", true, false},
      {"empty", true, false},    {"thumbs", true, false},
      {"kept", true, true},      {"visible-thumbs", true, true},
      {"linked", true, true},    {"missing/deeper", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalDelete operation(Path(c.name), c.isFolder, Aside());
    EXPECT_EQ(Run(operation), nullptr);
    EXPECT_EQ(Exists(c.name), c.existsAfter);
  }
  EXPECT_EQ(ReadBytes("kept/sub/report.txt"), "keep me");
  EXPECT_TRUE(Exists("outside/thumbs.db"));
  EXPECT_TRUE(Exists("linked/link"));
}

TEST_F(LocalFileOperationsTest, RemovableFolders) {
  fs::create_directories(Bytes("a/b"));
  EXPECT_TRUE(LocalDelete::IsRemovableFolder(Path("a")));
  WriteBytes("a/b/thumbs.db", "t");
  EXPECT_FALSE(LocalDelete::IsRemovableFolder(Path("a")));
  Hide("a/b/thumbs.db");
  EXPECT_TRUE(LocalDelete::IsRemovableFolder(Path("a")));
  WriteBytes("a/.hidden", "a hidden file of another name");
  EXPECT_FALSE(LocalDelete::IsRemovableFolder(Path("a")));
  EXPECT_THROW(LocalDelete::IsRemovableFolder(Path("missing")), Common::ExFileList);
}

// A file system on which the user acts at the deletion's own moments: once before the deletion first
// changes the item (moves it, deletes it, or removes its tree), and once right after the item was moved,
// with the name it was moved to.
class UserActsAtTheDeletion final : public Platform::Testing::FaultInjectionFileSystem {
 public:
  UserActsAtTheDeletion(std::wstring path, std::function<void()> before,
                        std::function<void(const std::wstring& movedTo)> afterMove)
      : FaultInjectionFileSystem(Platform::CurrentFileSystem()),
        m_path(std::move(path)),
        m_before(std::move(before)),
        m_afterMove(std::move(afterMove)) {}

  DWORD MoveFileEx(const std::wstring& from, const std::wstring& to, DWORD flags) override {
    if (from == m_path) Before();
    const DWORD error = FaultInjectionFileSystem::MoveFileEx(from, to, flags);
    if (error == 0 && from == m_path && m_afterMove && !m_moved) {
      m_moved = true;
      m_afterMove(to);
    }
    return error;
  }
  DWORD DeleteFile(const std::wstring& path) override {
    if (path == m_path) Before();
    return FaultInjectionFileSystem::DeleteFile(path);
  }
  bool RemoveTree(const std::wstring& path, bool resetAttributes, bool ignoreErrors,
                  const Platform::TreeStepCheck& check, Platform::TreeStepFailure& failure) override {
    if (path == m_path) Before();
    return FaultInjectionFileSystem::RemoveTree(path, resetAttributes, ignoreErrors, check, failure);
  }

 private:
  void Before() {
    if (m_before && !m_acted) m_before();
    m_acted = true;
  }

  const std::wstring m_path;
  const std::function<void()> m_before;
  const std::function<void(const std::wstring&)> m_afterMove;
  bool m_acted = false;
  bool m_moved = false;
};

// The names and contents of the files in the folder's tree ("/" for a folder), hidden ones included; the
// folder `unlisted` itself is left out, though not what it holds.
std::map<std::string, std::string> TreeOf(const std::string& folder, const std::string& unlisted) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    if (relative == unlisted) continue;
    if (entry.is_directory()) {
      tree[relative] = "/";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

// The member deleted a synchronized file, and the user saves an edit just as the mirror deletes it: the
// file goes only while it is the one last synchronized, as found at the deletion itself. An edit kept so
// stays under its name (or, when a new file took the name meanwhile, beside it under a conflict name), and
// no hidden name of the deletion's own is left behind.
TEST_F(LocalFileOperationsTest, AFileGoesOnlyWhileItIsTheOneLastSynchronizedAtItsDeletion) {
  using Tree = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<void(const std::wstring& movedTo)> afterMove;
    Tree after;
    bool kept;
  };
  const auto writeTo = [](const std::wstring& path, const std::string& content) {
    std::ofstream out(Common::ToFileNameBytes(path), std::ios::binary | std::ios::app);
    out << content;
  };
  const std::vector<Case> cases = {
      {"as synchronized", nullptr, nullptr, {}, false},
      {"an edit saved before the deletion",
       [&] { WriteBytes("a.txt", "my longer edit"); },
       nullptr,
       {{"a.txt", "my longer edit"}},
       true},
      {"an edit written through an open handle right after the move",
       nullptr,
       [&](const std::wstring& movedTo) { writeTo(movedTo, " and more"); },
       {{"a.txt", "synchronized and more"}},
       true},
      {"an edit through an open handle while a new file took the name",
       nullptr,
       [&](const std::wstring& movedTo) {
         writeTo(movedTo, " and more");
         WriteBytes("a.txt", "a new file");
       },
       {{"a.txt", "a new file"}, {"a.txt (Sync Conflict)", "synchronized and more"}},
       true},
      {"a new file in the place of the synchronized one right after the move",
       nullptr,
       [&](const std::wstring&) { WriteBytes("a.txt", "a new file"); },
       {{"a.txt", "a new file"}},
       false},
      {"a folder made in the file's place before the deletion",
       [&] {
         fs::remove(Bytes("a.txt"));
         fs::create_directory(Bytes("a.txt"));
         WriteBytes("a.txt/inner.txt", "inner");
       },
       nullptr,
       {{"a.txt", "/"}, {"a.txt/inner.txt", "inner"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Bytes("a.txt"));
    WriteBytes("a.txt", "synchronized");
    const std::optional<LocalItemLook> seen = LocalItemLook::Take(Path("a.txt"));
    ASSERT_TRUE(seen);
    UserActsAtTheDeletion user(Path("a.txt"), c.before, c.afterMove);
    const Platform::ScopedFileSystemForTest installed(user);
    LocalDelete operation(Path("a.txt"), seen, Aside());
    EXPECT_EQ(Run(operation), nullptr);
    EXPECT_EQ(operation.Kept(), c.kept);
    EXPECT_EQ(TreeOf(Bytes(""), kWork), c.after);
    for (const auto& [name, content] : c.after) fs::remove_all(Bytes(name));
  }
}

// A file the deletion was decided on, written again with other bytes of the same size and its old
// modification time put back to the nanosecond (a copy restored with `cp -p`, `touch -r`) before the deletion
// runs: its size and both times are those seen, but its change time is not, and it stays.
TEST_F(LocalFileOperationsTest, AFilePutBackWithItsSizeAndTimeAfterTheDecisionStays) {
  WriteBytes("a.txt", "synchronized");
  const std::optional<LocalItemLook> seen = LocalItemLook::Take(Path("a.txt"));
  ASSERT_TRUE(seen);
  struct stat before {};
  ASSERT_EQ(::stat(Bytes("a.txt").c_str(), &before), 0);
  WriteBytes("a.txt", "SYNCHRONIZED");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Bytes("a.txt").c_str(), times, 0), 0);
  const std::optional<LocalItemLook> now = LocalItemLook::Take(Path("a.txt"));
  ASSERT_TRUE(now);
  ASSERT_EQ(now->Stamp().size, seen->Stamp().size);
  ASSERT_EQ(now->Stamp().modifyTime, seen->Stamp().modifyTime);

  LocalDelete operation(Path("a.txt"), seen, Aside());
  EXPECT_EQ(Run(operation), nullptr);
  EXPECT_TRUE(operation.Kept());
  EXPECT_EQ(TreeOf(Bytes(""), kWork), (std::map<std::string, std::string>{{"a.txt", "SYNCHRONIZED"}}));
}

// A deletion that fails half way (the file, or what the folder holds, cannot be deleted: a file some
// application keeps locked) leaves the item under its own name, where the next try finds it, rather than
// where it was moved to. One whose work folder is gone fails too: the file, still there, is no file gone
// already.
TEST_F(LocalFileOperationsTest, ADeletionThatFailsLeavesTheItemUnderItsName) {
  WriteBytes("a.txt", "synchronized");
  fs::create_directories(Bytes("d/sub"));
  WriteBytes("d/sub/thumbs.db", "t");
  Hide("d/sub/thumbs.db");
  const std::optional<LocalItemLook> seen = LocalItemLook::Take(Path("a.txt"));
  Platform::Testing::ScopedFileFaultsForTest faults;
  faults.Fail(Platform::Testing::FileCall::Delete, Platform::Testing::PathMatch::Any(),
              Platform::kErrorSharingViolation);

  LocalDelete file(Path("a.txt"), seen, Aside());
  ExpectFileUtilsFailure(Run(file), ExFileUtils::DeleteFile, Platform::kErrorSharingViolation);
  LocalDelete folder(Path("d"), true, Aside());
  EXPECT_EQ(Run(folder), nullptr);
  faults.Clear();
  // The failed deletion put the file back under its name (a move of its own, which moves its change time).
  LocalDelete withoutWorkFolder(Path("a.txt"), LocalItemLook::Take(Path("a.txt")), Path("gone/aside"));
  ExpectFileUtilsFailure(Run(withoutWorkFolder), ExFileUtils::Move, 3);
  EXPECT_FALSE(withoutWorkFolder.Kept());
  EXPECT_EQ(TreeOf(Bytes(""), kWork),
            (std::map<std::string, std::string>{
                {"a.txt", "synchronized"}, {"d", "/"}, {"d/sub", "/"}, {"d/sub/thumbs.db", "t"}}));
}

// A removable folder (nothing but folders and hidden "thumbs.db" files) goes only while it is removable as
// found at its removal: a file added to it after the look stays, with the folder.
TEST_F(LocalFileOperationsTest, AFileAddedToARemovableFolderAfterTheLookStaysWithTheFolder) {
  fs::create_directories(Bytes("d/sub"));
  WriteBytes("d/sub/thumbs.db", "t");
  Hide("d/sub/thumbs.db");
  UserActsAtTheDeletion user(
      Path("d"), [&] { WriteBytes("d/sub/report.txt", "my report"); }, nullptr);
  const Platform::ScopedFileSystemForTest installed(user);
  LocalDelete operation(Path("d"), true, Aside());
  EXPECT_EQ(Run(operation), nullptr);
  EXPECT_EQ(TreeOf(Bytes(""), kWork),
            (std::map<std::string, std::string>{
                {"d", "/"}, {"d/sub", "/"}, {"d/sub/report.txt", "my report"}, {"d/sub/thumbs.db", "t"}}));
}

TEST_F(LocalFileOperationsTest, CreatingFolders) {
  WriteBytes("file", "x");
  fs::create_directory(Bytes("existing"));
  fs::create_directory(Bytes("docs"));

  LocalCreateDirectory existing(Path(), Path("existing"), Path("made"));
  EXPECT_EQ(Run(existing), nullptr);
  LocalCreateDirectory nested(Path(), Path("new/deeper/deepest"), Path("made"));
  EXPECT_EQ(Run(nested), nullptr);
  EXPECT_TRUE(fs::is_directory(Bytes("new/deeper/deepest")));
  // Made under the temporary name and moved from there: what it tells it made is the folder at the path.
  EXPECT_FALSE(Exists("made"));
  ASSERT_TRUE(nested.Made().has_value());
  EXPECT_EQ(nested.Made()->localId, LocalFileInfo::FromPath(Path("new/deeper/deepest")).localId);
  EXPECT_TRUE(nested.Made()->isDirectory);

  LocalCreateDirectory onFile(Path(), Path("file"), Path("made"));
  ExpectFileUtilsFailure(Run(onFile), ExFileUtils::CreateDirectory, 183);
  EXPECT_EQ(ReadBytes("file"), "x");
  LocalCreateDirectory onFileOfOtherCase(Path(), Path("FILE"), Path("made"));
  ExpectFileUtilsFailure(Run(onFileOfOtherCase), ExFileUtils::CreateDirectory, 183);

  // A folder the service sees as "Docs" is the local "docs": no second folder beside it.
  LocalCreateDirectory variant(Path(), Path("Docs/Sub"), Path("made"));
  EXPECT_EQ(Run(variant), nullptr);
  EXPECT_TRUE(fs::is_directory(Bytes("docs/Sub")));
  EXPECT_FALSE(Exists("Docs"));
}

// The mirror's folder moved away or deleted stays gone: a folder below it fails instead of making it anew
// (with its parents), where the folder moved back would land inside the one made.
TEST_F(LocalFileOperationsTest, CreatingAFolderNeverMakesAGoneRoot) {
  fs::create_directory(Bytes("root"));
  fs::rename(Bytes("root"), Bytes("moved"));
  for (const char* below : {"root/a", "root/a/b", "root/.work"}) {
    SCOPED_TRACE(below);
    LocalCreateDirectory create(Path("root"), Path(below), Path("made"));
    ExpectFileUtilsFailure(Run(create), ExFileUtils::CreateDirectory, 3);
    EXPECT_FALSE(Exists("root"));
  }
  // Nor a root whose parents are gone too.
  LocalCreateDirectory deeper(Path("gone/root"), Path("gone/root/a"), Path("made"));
  ExpectFileUtilsFailure(Run(deeper), ExFileUtils::CreateDirectory, 3);
  EXPECT_FALSE(Exists("gone"));
  EXPECT_TRUE(fs::is_directory(Bytes("moved")));
}

TEST_F(LocalFileOperationsTest, RenamesNeverReplace) {
  WriteBytes("a.txt", "first file");
  WriteBytes("b.txt", "second file");
  WriteBytes("B2.txt", "third file");
  const Common::DateTime old(Common::Date(2001, 2, 3), Common::Time(4, 5, 6, 0));
  Common::File(Path("b.txt"), Common::File::WriteAccess).SetModificationTime(old);

  const struct {
    const char* from;
    const char* to;
  } refused[] = {{"a.txt", "b.txt"}, {"a.txt", "B.TXT"}, {"a.txt", "b2.txt"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.to);
    LocalRename rename(Path(c.from), Path(c.to), LocalRename::Kind::kFile);
    const auto failure = Run(rename);
    ExpectFileUtilsFailure(failure, ExFileUtils::Move, 183);
    EXPECT_EQ(ReadBytes("a.txt"), "first file");
    EXPECT_EQ(ReadBytes("b.txt"), "second file");
    EXPECT_EQ(ReadBytes("B2.txt"), "third file");
    EXPECT_FALSE(Exists("B.TXT"));
    EXPECT_FALSE(Exists("b2.txt"));
  }
  EXPECT_EQ(Common::File(Path("b.txt"), Common::File::ReadAccess).GetModificationTime(), old);

  LocalRename missing(Path("missing"), Path("c.txt"), LocalRename::Kind::kFile);
  ExpectFileUtilsFailure(Run(missing), ExFileUtils::Move, 2);
}

// An item of the other kind at the old path is not the one to move (a folder made where the file was): the
// rename fails as for a missing item, and the item stays where it is.
TEST_F(LocalFileOperationsTest, RenamesMoveOnlyAnItemOfTheKindAskedFor) {
  fs::create_directories(Bytes("was a file"));
  WriteBytes("was a file/inner.txt", "inner");
  WriteBytes("was a folder", "file");
  const struct {
    const char* from;
    LocalRename::Kind kind;
  } cases[] = {{"was a file", LocalRename::Kind::kFile}, {"was a folder", LocalRename::Kind::kFolder}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    LocalRename rename(Path(c.from), Path("moved"), c.kind);
    ExpectFileUtilsFailure(Run(rename), ExFileUtils::Move, 2);
    EXPECT_FALSE(Exists("moved"));
  }
  EXPECT_EQ(ReadBytes("was a file/inner.txt"), "inner");
  EXPECT_EQ(ReadBytes("was a folder"), "file");
}

TEST_F(LocalFileOperationsTest, RenamesMoveFilesAndFoldersAndFollowTheLocalCaseOfFolders) {
  WriteBytes("a.txt", "a");
  fs::create_directories(Bytes("folder/inner"));
  WriteBytes("folder/inner/f", "f");
  fs::create_directory(Bytes("target"));

  LocalRename caseOnly(Path("a.txt"), Path("A.txt"), LocalRename::Kind::kFile);
  EXPECT_EQ(Run(caseOnly), nullptr);
  EXPECT_EQ(ReadBytes("A.txt"), "a");
  EXPECT_FALSE(Exists("a.txt"));

  // "Target" is the local "target".
  LocalRename intoVariant(Path("A.txt"), Path("Target/moved.txt"), LocalRename::Kind::kFile);
  EXPECT_EQ(Run(intoVariant), nullptr);
  EXPECT_EQ(ReadBytes("target/moved.txt"), "a");

  LocalRename folder(Path("folder"), Path("target/renamed"), LocalRename::Kind::kFolder);
  EXPECT_EQ(Run(folder), nullptr);
  EXPECT_EQ(ReadBytes("target/renamed/inner/f"), "f");

  LocalRename backslash(Path("target/moved.txt"), Path("target\\moved.txt"), LocalRename::Kind::kFile);
  EXPECT_EQ(Run(backslash), nullptr);
  EXPECT_EQ(ReadBytes("target\\moved.txt"), "a") << "a backslash is part of the name";
}

TEST_F(LocalFileOperationsTest, CaseVariantsOfNamesAndPaths) {
  fs::create_directories(Bytes("Docs/Sub"));
  fs::create_directories(Bytes("docs2"));
  fs::create_directories(Bytes("DOCS2"));
  EXPECT_EQ(FindNameInFolder(Path(), L"Docs"), L"Docs");
  EXPECT_EQ(FindNameInFolder(Path(), L"docs"), L"Docs");
  EXPECT_EQ(FindNameInFolder(Path(), L"Docs2"), L"DOCS2") << "the lowest in code-point order";
  EXPECT_EQ(FindNameInFolder(Path(), L"D*"), L"");
  EXPECT_EQ(FindNameInFolder(Path("missing"), L"x"), L"");
  EXPECT_EQ(ResolveCaseVariants(Path("docs/sub/New/x")), Path("Docs/Sub/New/x"));
  EXPECT_EQ(ResolveCaseVariants(Path("Docs")), Path("Docs"));
}

}  // namespace
}  // namespace HVXSync
