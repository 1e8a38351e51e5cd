#include "platform/NoLinksBelow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"
#include "testing/support/ItemsOnDisk.h"
#include "testing/support/TempFolder.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

// A root with a real folder "real" and a link "link" below it to a folder outside, which holds what the
// link shows.
class NoLinksBelowTest : public ::testing::Test {
 public:
  NoLinksBelowTest() {
    fs::create_directories(Root("real/deeper"));
    fs::create_directories(Outside("deeper"));
    Write(Root("real/file.txt"), "inside");
    Write(Outside("file.txt"), "outside");
    fs::create_directory_symlink(Outside(), Root("link"));
    fs::create_symlink(Outside("file.txt"), Root("file-link"));
  }

  std::string Root(const std::string& relative = {}) const {
    return Under(m_folder.path().string() + "/root", relative);
  }
  std::string Outside(const std::string& relative = {}) const {
    return Under(m_folder.path().string() + "/outside", relative);
  }
  static std::string Under(const std::string& folder, const std::string& relative) {
    return relative.empty() ? folder : folder + "/" + relative;
  }
  static std::wstring Wide(const std::string& path) { return FileNameFromBytes(path); }
  static void Write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
  }
  // Opens the file at `path` for writing and writes new bytes at its start.
  static DWORD Overwrite(FileSystem& files, const std::string& path) {
    std::unique_ptr<FileHandle> file;
    const DWORD error = files.CreateFile(Wide(path), kGenericWrite, 0, kOpenExisting, 0, file);
    std::size_t written = 0;
    return error != kErrorSuccess ? error : file->Write("changed", 7, written);
  }
  std::map<std::string, std::string> OutsideItems() const { return TestSupport::ItemsOnDisk(Outside()); }

  TestSupport::TempFolder m_folder;
};

struct Act {
  const char* name;
  // The call on paths below the root: `below` is "link" or "real".
  std::function<DWORD(FileSystem&, const NoLinksBelowTest&, const std::string& below)> call;
};

// Each changing call through a link below the root fails with 1 (errno ELOOP) and changes nothing outside:
// neither contents nor mode, time or extended attributes; the same call through the real folder works.
// Deep paths are walked too ("link/deeper/..."), and a file is not opened for writing through a link in
// its own place.
TEST_F(NoLinksBelowTest, NoChangeBelowTheRootPassesThroughALink) {
  const std::vector<Act> acts = {
      {"make a folder",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         return files.CreateDirectory(Wide(t.Root(below + "/deeper/made")));
       }},
      {"remove a folder",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         return files.RemoveDirectory(Wide(t.Root(below + "/deeper")));
       }},
      {"delete a file", [](FileSystem& files, const NoLinksBelowTest& t,
                           const std::string& below) { return files.DeleteFile(Wide(t.Root(below + "/file.txt"))); }},
      {"move a file out",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         return files.MoveFileEx(Wide(t.Root(below + "/file.txt")), Wide(t.Root("taken-" + below + ".txt")), 0);
       }},
      {"move a file in, replacing",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         Write(t.Root("brought.txt"), "brought");
         return files.MoveFileEx(Wide(t.Root("brought.txt")), Wide(t.Root(below + "/file.txt")),
                                 kMoveFileReplaceExisting | kMoveFileWriteThrough);
       }},
      {"trade names with a file",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         Write(t.Root("brought.txt"), "brought");
         return files.ExchangeNames(Wide(t.Root("brought.txt")), Wide(t.Root(below + "/file.txt")),
                                    kMoveFileWriteThrough);
       }},
      {"remove a tree",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         TreeStepFailure failure;
         return files.RemoveTree(Wide(t.Root(below + "/deeper")), true, false, {}, failure) ? kErrorSuccess
                                                                                            : failure.error;
       }},
      {"make a file",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         std::unique_ptr<FileHandle> file;
         return files.CreateFile(Wide(t.Root(below + "/deeper/made.txt")), kGenericWrite, 0, kCreateNew, 0, file);
       }},
      {"write a file", [](FileSystem& files, const NoLinksBelowTest& t,
                          const std::string& below) { return Overwrite(files, t.Root(below + "/file.txt")); }},
      {"write a file whose name is a link to one outside",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         return Overwrite(files, t.Root(below == "link" ? "file-link" : "real/file.txt"));
       }},
      {"set a file's time",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         std::unique_ptr<FileHandle> file;
         const DWORD error = files.CreateFile(Wide(t.Root(below + "/file.txt")), kGenericWrite,
                                              kFileShareRead | kFileShareWrite, kOpenExisting, 0, file);
         return error != kErrorSuccess ? error : file->SetLastWriteTime(FILETIME{0x12345678, 0x01d00000});
       }},
      {"set a file's attributes",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         return files.SetFileAttributes(Wide(t.Root(below + "/file.txt")),
                                        kFileAttributeReadOnly | kFileAttributeHidden);
       }},
      {"set a folder's attributes",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         return files.SetFileAttributes(Wide(t.Root(below + "/deeper")), kFileAttributeSystem);
       }},
      {"write a named stream",
       [](FileSystem& files, const NoLinksBelowTest& t, const std::string& below) {
         std::unique_ptr<FileHandle> stream;
         const DWORD error = files.OpenNamedStream(Wide(t.Root(below + "/file.txt")), L"tag", kGenericWrite, 0,
                                                   kCreateAlways, 0, stream);
         std::size_t written = 0;
         return error != kErrorSuccess ? error : stream->Write("id", 2, written);
       }},
  };
  FileSystem& files = SystemFileSystem();
  for (const Act& act : acts) {
    SCOPED_TRACE(act.name);
    const auto before = OutsideItems();
    {
      const ScopedNoLinksBelow noLinks(Wide(Root()));
      EXPECT_EQ(act.call(files, *this, "link"), 1u);
      EXPECT_EQ(LastErrno(), ELOOP);
      EXPECT_EQ(act.call(files, *this, "real"), kErrorSuccess);
    }
    EXPECT_EQ(OutsideItems(), before);
    // Put back what the act on the real folder changed, for the next act.
    std::error_code gone;
    fs::permissions(Root("real/file.txt"), fs::perms::owner_write, fs::perm_options::add, gone);
    fs::remove_all(Root("real"));
    fs::remove(Root("taken-real.txt"));
    fs::create_directories(Root("real/deeper"));
    Write(Root("real/file.txt"), "inside");
  }
}

// Only the thread in the scope, only while it lives, and only below its root: elsewhere a path is taken as
// it is, links and all. A ".." below the root is refused.
TEST_F(NoLinksBelowTest, TheScopeHoldsForItsThreadBelowItsRootWhileItLives) {
  FileSystem& files = SystemFileSystem();
  const std::wstring made = Wide(Root("link/made"));
  {
    const ScopedNoLinksBelow noLinks(Wide(Root()));
    std::thread other([&] { EXPECT_EQ(files.CreateDirectory(Wide(Root("link/other-thread"))), kErrorSuccess); });
    other.join();
    // A root given with a trailing "/" is the same root.
    const ScopedNoLinksBelow again(Wide(Root() + "/"));
    EXPECT_EQ(files.CreateDirectory(made), 1u);
    EXPECT_EQ(files.CreateDirectory(Wide(Root("real/../link/up"))), 5u);
    // Outside the root, a link on the way is followed as ever.
    fs::create_directory_symlink(Outside(), m_folder.path() / "alias");
    EXPECT_EQ(files.CreateDirectory(Wide(m_folder.path().string() + "/alias/beside")), kErrorSuccess);
  }
  {
    // Another root: the mirror's folder is not below it.
    const ScopedNoLinksBelow noLinks(Wide(Root("real")));
    EXPECT_EQ(files.CreateDirectory(made), kErrorSuccess);
  }
  EXPECT_TRUE(fs::is_directory(Outside("other-thread")));
  EXPECT_TRUE(fs::is_directory(Outside("made")));
  EXPECT_TRUE(fs::is_directory(Outside("beside")));
  EXPECT_EQ(files.CreateDirectory(Wide(Root("link/after"))), kErrorSuccess);
  EXPECT_TRUE(fs::is_directory(Outside("after")));
}

}  // namespace
}  // namespace Platform
