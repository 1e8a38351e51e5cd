// Unpacking the zip archive of a download set, on archives made here: only entries named exactly as
// requested are written, each once and only to its own temporary file; a file whose bytes fail their
// checksum leaves nothing behind.

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Text.h"
#include "sync/SmallFileSets.h"
#include "sync/SyncList.h"
#include "testing/support/TempFolder.h"

namespace HVXSync::Impl2 {
namespace {

// One entry for WriteZip. The name goes into the archive as it stands, so a list can hold names
// that climb out of a folder, differ only in case or come twice.
struct ZipEntry {
  std::string name;
  std::string bytes;
  bool badChecksum = false;
};

// Packs the entries in list order, which decides which of two equal names comes first. An ASSERT
// here ends only this function, so after a failed one the caller still goes on to unpack whatever
// was written.
void WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const ZipEntry& entry : entries) {
    zip_fileinfo info{};
    const auto size = static_cast<unsigned>(entry.bytes.size());
    // The last argument of 1 opens the entry raw: minizip then computes neither size nor checksum
    // and records those given at the close. The size given is the true one, so the checksum alone
    // is wrong.
    if (entry.badChecksum) {
      // Stored as they are, under a checksum they do not have.
      ASSERT_EQ(zipOpenNewFileInZip2(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0, 1), ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, entry.bytes.data(), size), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZipRaw(zip, size, 12345), ZIP_OK);
    } else {
      ASSERT_EQ(zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                    Z_DEFAULT_COMPRESSION),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, entry.bytes.data(), size), ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SmallFileUnpackTest : public ::testing::Test {
 protected:
  // A requested file of the set: its remote path and where it is to be unpacked.
  SmallFileEntry& Request(const std::string& remotePath) {
    auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
    RemoteFileInfo record;
    record.path = Common::FromUtf8(remotePath);
    change->SetCurrent(record);
    // The record keeps a bare pointer to the change. Moving the unique_ptr into the list
    // afterwards leaves the object where it is, so the pointer stays good.
    records.push_back(std::make_unique<ChangeData>(kLocalSide, kChangeCreated, change.get()));
    changes.push_back(std::move(change));
    // The set is keyed by the record's address. Tests hold the returned reference while they
    // request more files, so the set must not move its entries as it grows.
    SmallFileEntry& entry = set[records.back().get()];
    entry.remotePath = Common::FromUtf8(remotePath);
    entry.temporaryPath = Common::FromUtf8(Temporary(remotePath));
    return entry;
  }
  // Hashing the path keeps its slashes, line breaks and other odd characters out of the file name.
  // The same path gives the same name throughout a run, so a test can work the name out again.
  std::string Temporary(const std::string& remotePath) const {
    return root.path().string() + "/tmp-" + std::to_string(std::hash<std::string>()(remotePath));
  }
  void Unpack(const std::vector<ZipEntry>& entries) {
    const std::string zip = root.path().string() + "/set.zip";
    WriteZip(zip, entries);
    UnpackSmallFiles(Common::FromUtf8(zip), set, [] { return false; });
    // The archive lies in the folder that Files() lists, so it has to go before a test compares
    // that list.
    std::filesystem::remove(zip);
  }
  // Every file of the work folder.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root.path())) {
      names.push_back(item.path().lexically_relative(root.path()).string());
    }
    // Directory iteration has no fixed order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  TestSupport::TempFolder root;
  // Members are destroyed in reverse order, so the set goes before the records it points to, and
  // the records before their changes.
  std::vector<std::unique_ptr<ListLinkEntry<RemoteFileInfo>>> changes;
  std::vector<std::unique_ptr<ChangeData>> records;
  SmallFileSet set;
};

TEST_F(SmallFileUnpackTest, OnlyRequestedNamesAreWrittenEachOnceToItsOwnFile) {
  SmallFileEntry& a = Request("/docs/a.txt");
  SmallFileEntry& b = Request("/docs/B.txt");
  // The space after \x80 is needed: a "c" directly behind it would be read as another digit of the
  // escape.
  SmallFileEntry& odd = Request("/docs/\xF0\x9F\x98\x80 c:\\d\n.txt");
  SmallFileEntry& missing = Request("/docs/missing.txt");
  // The near misses each differ in one way: no leading slash, another case, or a dotted path that
  // would come to B.txt if it were normalized. The second a.txt has other bytes, so the check of
  // the contents shows that the first one stays.
  Unpack({{"../escape", "up"},
          {"/etc/passwd", "root"},
          {"docs/a.txt", "relative"},
          {"/docs/A.txt", "other case"},
          {"/docs/a.txt", "the file a"},
          {"/docs/a.txt", "a second a"},
          {"/docs/../docs/B.txt", "dotted"},
          {"/docs/B.txt", std::string(30000, 'b')},
          {"/docs/\xF0\x9F\x98\x80 c:\\d\n.txt", "odd name"}});

  EXPECT_TRUE(a.unpacked);
  EXPECT_EQ(Read(Common::ToUtf8(a.temporaryPath)), "the file a");
  EXPECT_TRUE(b.unpacked);
  EXPECT_EQ(Read(Common::ToUtf8(b.temporaryPath)), std::string(30000, 'b'));
  EXPECT_TRUE(odd.unpacked);
  EXPECT_EQ(Read(Common::ToUtf8(odd.temporaryPath)), "odd name");
  EXPECT_FALSE(missing.unpacked);
  // Nothing else appeared: three temporary files, nothing named by the archive.
  std::vector<std::string> expected;
  for (const std::string path : {"/docs/a.txt", "/docs/B.txt", "/docs/\xF0\x9F\x98\x80 c:\\d\n.txt"}) {
    expected.push_back(std::filesystem::path(Temporary(path)).filename().string());
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Files(), expected);
  // Files() sees only what is below the root, so the place where "../escape" would land is checked
  // separately.
  EXPECT_FALSE(std::filesystem::exists(root.path().parent_path() / "escape"));
}

TEST_F(SmallFileUnpackTest, AFileFailingItsChecksumLeavesNothingAndTheOthersComeThrough) {
  SmallFileEntry& bad = Request("/bad.txt");
  SmallFileEntry& good = Request("/good.txt");
  // The bad entry comes first, so the good one shows that unpacking goes on after a failure.
  Unpack({{"/bad.txt", "these bytes are not what was packed", true}, {"/good.txt", "fine"}});

  EXPECT_FALSE(bad.unpacked);
  EXPECT_FALSE(std::filesystem::exists(Common::ToUtf8(bad.temporaryPath)));
  EXPECT_TRUE(good.unpacked);
  EXPECT_EQ(Read(Common::ToUtf8(good.temporaryPath)), "fine");
}

TEST_F(SmallFileUnpackTest, AnArchiveThatIsNoZipUnpacksNothing) {
  SmallFileEntry& a = Request("/a.txt");
  const std::string zip = root.path().string() + "/set.zip";
  // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
  // unpacking reads them.
  std::ofstream(zip, std::ios::binary) << "<html>not a zip</html>";
  UnpackSmallFiles(Common::FromUtf8(zip), set, [] { return false; });
  EXPECT_FALSE(a.unpacked);
  EXPECT_FALSE(std::filesystem::exists(Common::ToUtf8(a.temporaryPath)));
}

}  // namespace
}  // namespace HVXSync::Impl2
