// The local folder scanner on real files in a temporary folder: the tree it records, symbolic links
// (never followed into folders), failures, files held by another program, and abort.

#include "webapi/methods/DirectoryScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/File.h"
#include "common/FileList.h"
#include "common/FileUtils.h"
#include "common/Text.h"
#include "platform/SystemError.h"
#include "platform/testing/FaultInjectionFileSystem.h"
#include "testing/support/TempFolder.h"
#include "webapi/transport/JobExceptions.h"
#include "webapi/transport/tests/EngineSupport.h"

namespace HVXClientTest {
namespace {

using HVXClient::DirectoryScanner;
using HVXClient::ExDirectoryScanner;
using Platform::Testing::FileCall;
namespace fs = std::filesystem;

class DirectoryScannerTest : public ::testing::Test {
 protected:
  std::wstring Path(const std::string& relative) const {
    return Common::FromFileNameBytes((folder.path() / relative).string());
  }
  std::wstring MakeFile(const std::string& relative, const std::string& bytes) {
    fs::create_directories((folder.path() / relative).parent_path());
    std::ofstream((folder.path() / relative).string(), std::ios::binary) << bytes;
    return Path(relative);
  }
  std::wstring MakeFolder(const std::string& relative) {
    fs::create_directories(folder.path() / relative);
    return Path(relative);
  }

  // Runs the scan to its end: "ok" or the failure.
  static std::string Run(DirectoryScanner& scanner) {
    auto completion = std::make_shared<RecordingCompletion>();
    scanner.Begin(completion);
    EXPECT_TRUE(completion->WaitFor(1));
    const Delivery delivery = completion->Deliveries().at(0);
    EXPECT_EQ(delivery.mode, Common::kCompletedElsewhere);
    EXPECT_NE(delivery.thread, std::this_thread::get_id());
    if (delivery.failure) last = delivery.failure;
    return delivery.outcome;
  }

  // The tree as sorted lines: "folder/" or "file size", paths below the root.
  static void Flatten(const DirectoryScanner::FolderItem& item, const std::wstring& prefix,
                      std::vector<std::string>& lines) {
    for (const auto& file : item.files) {
      lines.push_back(Common::ToUtf8(prefix + file.name) + " " + std::to_string(file.size));
    }
    for (const auto& sub : item.subfolders) {
      lines.push_back(Common::ToUtf8(prefix + sub.name) + "/");
      Flatten(sub, prefix + sub.name + L"/", lines);
    }
  }
  static std::vector<std::string> Tree(const DirectoryScanner& scanner) {
    std::vector<std::string> lines;
    Flatten(scanner.GetRoot(), L"", lines);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  TestSupport::TempFolder folder{"dir-scanner"};
  static inline std::shared_ptr<Common::Exception> last;
};

// Listed files and folders in list order, with what lies inside them; counts and sizes add up; only
// listed items carry their full path; a trailing separator does not change the name.
TEST_F(DirectoryScannerTest, RecordsTheListedItemsAndEverythingInsideTheFolders) {
  const std::wstring listedFile = MakeFile("a.txt", "12345");
  MakeFile("tree/one.bin", "1");
  MakeFile("tree/sub/two.bin", "22");
  MakeFile("tree/sub/.hidden", "333");
  MakeFile("tree/odd:na\\me\n-x", "4444");
  MakeFolder("tree/empty");
  const std::wstring emptyListed = MakeFolder("lonely");

  DirectoryScanner scanner({Path("tree") + L"/", listedFile, emptyListed});
  ASSERT_EQ(Run(scanner), "ok");

  const auto& root = scanner.GetRoot();
  ASSERT_EQ(root.files.size(), 1u);
  EXPECT_EQ(root.files[0].fullPath, listedFile);
  EXPECT_EQ(root.files[0].name, L"a.txt");
  ASSERT_EQ(root.subfolders.size(), 2u);
  EXPECT_EQ(root.subfolders[0].name, L"tree");
  EXPECT_EQ(root.subfolders[0].fullPath, Path("tree"));
  EXPECT_EQ(root.subfolders[1].name, L"lonely");
  EXPECT_TRUE(root.subfolders[1].files.empty());
  EXPECT_TRUE(root.subfolders[1].subfolders.empty());
  for (const auto& sub : root.subfolders[0].subfolders) EXPECT_TRUE(sub.fullPath.empty());
  for (const auto& file : root.subfolders[0].files) EXPECT_TRUE(file.fullPath.empty());

  EXPECT_EQ(Tree(scanner),
            (std::vector<std::string>{"a.txt 5", "lonely/", "tree/", "tree/empty/", "tree/odd:na\\me\n-x 4",
                                      "tree/one.bin 1", "tree/sub/", "tree/sub/.hidden 3", "tree/sub/two.bin 2"}));
  EXPECT_EQ(scanner.GetFilesFound(), 5);
  EXPECT_EQ(scanner.GetTotalSize(), 15);
  EXPECT_EQ(scanner.GetProgress().done, 5);
  EXPECT_EQ(scanner.GetProgress().total, -1);

  // The time is the file's modification time.
  Common::File file(listedFile, Common::File::ReadAccess | Common::File::ShareRead);
  EXPECT_EQ(root.files[0].time, file.GetModificationTime());
}

TEST_F(DirectoryScannerTest, AnEmptyListEndsAtOnceWithNothing) {
  DirectoryScanner scanner({});
  ASSERT_EQ(Run(scanner), "ok");
  EXPECT_TRUE(scanner.GetRoot().files.empty());
  EXPECT_TRUE(scanner.GetRoot().subfolders.empty());
  EXPECT_EQ(scanner.GetFilesFound(), 0);
}

TEST_F(DirectoryScannerTest, TheDescriptionListsEveryItemWithACommaAfterEach) {
  EXPECT_EQ(DirectoryScanner({L"/d/a.txt", L"/d/b"}).GetDescription(), L"items=/d/a.txt,/d/b,");
  EXPECT_EQ(DirectoryScanner({}).GetDescription(), L"items=");
}

// A link to a folder is never followed, wherever it stands: a link back up the tree cannot make the walk
// endless. A link to a file counts as the file it points to.
TEST_F(DirectoryScannerTest, LinksToFoldersAreSkippedAndLinksToFilesCountAsTheirTarget) {
  MakeFile("tree/real.bin", "abc");
  MakeFile("outside/target.bin", "0123456789");
  fs::create_directory_symlink(folder.path() / "tree", folder.path() / "tree/loop");
  fs::create_directory_symlink(folder.path() / "outside", folder.path() / "tree/elsewhere");
  fs::create_symlink(folder.path() / "outside/target.bin", folder.path() / "tree/file-link");
  fs::create_directory_symlink(folder.path() / "tree", folder.path() / "listed-link");

  DirectoryScanner scanner({Path("tree"), Path("listed-link")});
  ASSERT_EQ(Run(scanner), "ok");
  EXPECT_EQ(Tree(scanner), (std::vector<std::string>{"tree/", "tree/file-link 10", "tree/real.bin 3"}));
  EXPECT_EQ(scanner.GetTotalSize(), 13);
}

// The first failure of the file system ends the scan with reason 0 and that failure nested.
TEST_F(DirectoryScannerTest, AFailureOfTheFileSystemEndsTheScan) {
  const std::wstring missing = Path("missing.txt");
  DirectoryScanner scanner({MakeFile("first.txt", "x"), missing, MakeFile("after.txt", "y")});
  ASSERT_EQ(Run(scanner), "ExDirectoryScanner");
  const auto* error = dynamic_cast<const ExDirectoryScanner*>(last.get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->GetReason(), ExDirectoryScanner::kScanFailed);
  EXPECT_EQ(error->GetError(), 0u);
  EXPECT_TRUE(error->GetPath().empty());
  const auto* nested = dynamic_cast<const Common::ExFileUtils*>(error->GetNested());
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->GetPath(), missing);
  EXPECT_TRUE(nested->IsNotFound());
  // The records found before the failure stay.
  EXPECT_EQ(scanner.GetRoot().files.size(), 1u);

  Platform::Testing::ScopedFileFaultsForTest faults;
  const std::wstring unreadable = MakeFolder("unreadable");
  faults.Fail(FileCall::Find, Platform::Testing::PathMatch::Under(unreadable), Platform::kErrorAccessDenied);
  DirectoryScanner folderScan({unreadable});
  ASSERT_EQ(Run(folderScan), "ExDirectoryScanner");
  const auto* folderError = dynamic_cast<const ExDirectoryScanner*>(last.get());
  ASSERT_NE(folderError, nullptr);
  EXPECT_NE(dynamic_cast<const Common::ExFileList*>(folderError->GetNested()), nullptr);
}

// A listed file held by another program without sharing is opened again, 6 attempts in all.
TEST_F(DirectoryScannerTest, AListedFileInUseIsTriedSixTimes) {
  const std::wstring path = MakeFile("held.txt", "held");
  struct Case {
    DWORD error;
    int failures;
    bool succeeds;
  };
  const Case cases[] = {
      {Platform::kErrorSharingViolation, 5, true}, {Platform::kErrorLockViolation, 5, true},
      {Platform::kErrorAccessDenied, 2, true},     {Platform::kErrorSharingViolation, 6, false},
      {Platform::kErrorFileNotFound, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.error) + " x" + std::to_string(c.failures));
    Platform::Testing::ScopedFileFaultsForTest faults;
    faults.Fail(FileCall::Open, path, c.error, 0, c.failures);
    DirectoryScanner scanner({path}, std::chrono::milliseconds(1));
    const std::string outcome = Run(scanner);
    if (c.succeeds) {
      EXPECT_EQ(outcome, "ok");
      EXPECT_EQ(scanner.GetTotalSize(), 4);
      continue;
    }
    ASSERT_EQ(outcome, "ExDirectoryScanner");
    const auto* nested = dynamic_cast<const Common::ExFile*>(last->GetNested());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->GetError(), c.error);
  }
}

// With the real share modes: a file released while the scanner waits is read.
TEST_F(DirectoryScannerTest, AFileReleasedWhileRetryingIsScanned) {
  const std::wstring path = MakeFile("locked.txt", "locked");
  auto holder = std::make_unique<Common::File>(path, Common::File::ReadAccess | Common::File::WriteAccess);
  DirectoryScanner scanner({path}, std::chrono::milliseconds(100));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    holder.reset();
  });
  EXPECT_EQ(Run(scanner), "ok");
  release.join();
  EXPECT_EQ(scanner.GetTotalSize(), 6);
}

// Abort stops the walk between entries: the completion comes, End throws ExAbort, and what was found up
// to then stays counted.
TEST_F(DirectoryScannerTest, AbortStopsTheWalkAndEndThrowsAbort) {
  MakeFile("tree/a/1.bin", "1");
  MakeFile("tree/a/2.bin", "2");
  MakeFile("tree/b/3.bin", "3");
  Platform::Testing::ScopedFileFaultsForTest faults;
  const std::wstring blocked = Path("tree/b");
  faults.Block(FileCall::Find, blocked);
  MakeFile("tree/c/4.bin", "4");

  DirectoryScanner scanner({Path("tree/a"), blocked, Path("tree/c")});
  auto completion = std::make_shared<RecordingCompletion>();
  scanner.Begin(completion);
  ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Find, blocked, 60000));
  EXPECT_EQ(scanner.GetProgress().done, 2);
  scanner.Abort();
  faults.Release(FileCall::Find, blocked);
  ASSERT_TRUE(completion->WaitFor(1));
  EXPECT_EQ(completion->Deliveries().at(0).outcome, "abort");
  EXPECT_EQ(scanner.GetFilesFound(), 2);
  EXPECT_EQ(scanner.GetRoot().subfolders.size(), 2u);  // "c" was never reached
}

// Destroying a running scanner stops it and waits for its thread.
TEST_F(DirectoryScannerTest, DestroyingARunningScannerStopsIt) {
  MakeFile("tree/x.bin", "1");
  Platform::Testing::ScopedFileFaultsForTest faults;
  const std::wstring blocked = Path("tree");
  faults.Block(FileCall::Find, blocked);
  auto completion = std::make_shared<RecordingCompletion>();
  std::thread release;
  {
    DirectoryScanner scanner({blocked});
    scanner.Begin(completion);
    ASSERT_TRUE(faults.WaitUntilBlocked(FileCall::Find, blocked, 60000));
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      faults.Release(FileCall::Find, blocked);
    });
  }
  release.join();
  ASSERT_EQ(completion->Deliveries().size(), 1u);
}

}  // namespace
}  // namespace HVXClientTest
