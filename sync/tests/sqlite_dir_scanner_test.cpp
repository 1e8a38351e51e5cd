/*
 * Runs the directory scanner against a real database file in a temporary folder. One test scans a
 * new database for both record types over one shared connection, then stores a row to show that
 * the scans made the table. The other saves rows through the local store and checks the order in
 * which the scanner returns them.
 */
#include <gtest/gtest.h>

#include "common/tests/file_test_support.h"
#include "sync/DirScanner.h"

namespace HVXSync {
namespace {

class SQLiteDirScannerTest : public Common::Testing::TempFolderTest {};

TEST_F(SQLiteDirScannerTest, ANewDatabaseGetsItsTableAndGivesNothing) {
  auto database = std::make_shared<SQLite::Connection>(Path("db.dat"));
  std::vector<LocalFileInfo> local;
  std::vector<RemoteFileInfo> remote;
  EXPECT_TRUE(SQLiteDirScanner<LocalFileInfo>(database).Scan(local));
  EXPECT_TRUE(SQLiteDirScanner<RemoteFileInfo>(database).Scan(remote));
  EXPECT_TRUE(local.empty());
  EXPECT_TRUE(remote.empty());
  // The tables are there now: storing works without creating them.
  LocalFileInfo record;
  record.localId = Common::NtfsId::FromText(L"0100000000000000");
  record.path = L"/a";
  EXPECT_NO_THROW(LocalFileStore(*database).InsertFileRow(record));
}

TEST_F(SQLiteDirScannerTest, StoredLocalRecordsComeInIdOrderNotInTheirTextsOrder) {
  auto database = CreateNewDatabase(Path("db.dat"));
  std::vector<LocalFileInfo> stored;
  // 256, 255 and a negative id: their texts sort 0001..., 8000..., FF00....
  for (const wchar_t* id : {L"0001000000000000", L"FF00000000000000", L"0000000000000080"}) {
    LocalFileInfo record;
    record.localId = Common::NtfsId::FromText(id);
    record.path = std::wstring(L"/") + id;
    stored.push_back(record);
  }
  LocalFileStore(*database).SaveAllFileRows(stored);
  std::vector<LocalFileInfo> list;
  ASSERT_TRUE(SQLiteDirScanner<LocalFileInfo>(database).Scan(list));
  ASSERT_EQ(list.size(), 3u);
  // The id texts give the lowest byte first: FF00... is 255, 0001... is 256, and 80 in the last
  // byte sets the sign. The rows were saved in exactly the opposite order, so insertion order
  // would fail too.
  EXPECT_EQ(list[0].path, L"/0000000000000080");
  EXPECT_EQ(list[1].path, L"/FF00000000000000");
  EXPECT_EQ(list[2].path, L"/0001000000000000");
}

}  // namespace
}  // namespace HVXSync
