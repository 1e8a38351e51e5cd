/*
 * Checks that local and remote file records survive being stored in a real SQLite file and loaded
 * back, and that a failed, damaged or outdated database is dealt with as expected. The fixture
 * creates a new database in a temporary folder before each test, and the tests write to it through
 * the row stores or with raw SQL. Results are read back through a fresh store, a second
 * connection, or the sqlite3 shell, which shows what another reader finds in the file. Loads made
 * through the fixture send their warnings to a shared recording log.
 */
#include "sync/FileStore.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/ContentDigest.h"
#include "common/Text.h"
#include "common/tests/file_test_support.h"
#include "sync/SyncedContents.h"
#include "sync/tests/RecordingLogReceiver.h"

namespace HVXSync {
namespace {

using Common::Date;
using Common::DateTime;
using Common::Time;

// The fraction is zero because the mtime column keeps whole seconds only; with a fraction the
// round trip comparisons would fail.
const DateTime kWhen(Date(2023, 11, 5), Time(8, 9, 10, 0));

// Runs the sqlite3 shell on the database and returns what it prints.
std::string Shell(const std::string& database, const std::string& command) {
  // The path stands in single quotes and the command in double quotes, so a command may hold SQL
  // literals such as 'x' but no double quote, dollar sign or backtick. Error output is joined in,
  // so a failing shell shows its message in the failed comparison.
  const std::string line = "sqlite3 '" + database + "' \"" + command + "\" 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string output;
  char buffer[4096];
  // Appends exactly the n bytes read, so output longer than the buffer arrives in several pieces
  // and ends when fread returns 0.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// Leaves the change time at its default, which the stores treat as not known; a test that needs
// one sets it afterwards.
LocalFileInfo LocalRecord(const wchar_t* id, std::wstring path) {
  LocalFileInfo record;
  record.localId = Common::NtfsId::FromText(id);
  record.path = std::move(path);
  record.size = 5;
  record.mtime = kWhen;
  // Built from record.path, because the parameter has already been moved from here.
  record.remoteId = L"remote-of-" + record.path;
  record.synced = true;
  return record;
}

RemoteFileInfo RemoteRecord(std::wstring id, std::wstring path) {
  RemoteFileInfo record;
  record.remoteId = std::move(id);
  record.path = std::move(path);
  record.size = 7;
  record.mtime = kWhen;
  return record;
}

// Every field, the local id included.
void ExpectSame(const FileInfo& a, const FileInfo& b) {
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.isDirectory, b.isDirectory);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.mtime, b.mtime);
  EXPECT_EQ(a.remoteId, b.remoteId);
  EXPECT_EQ(a.synced, b.synced);
  // The parameters are base references, so the casts find out whether both sides are local
  // records; two remote records are compared by the shared fields alone. The change time is not
  // compared here, and the contents test checks it separately.
  const auto* localA = dynamic_cast<const LocalFileInfo*>(&a);
  const auto* localB = dynamic_cast<const LocalFileInfo*>(&b);
  if (localA != nullptr && localB != nullptr) {
    EXPECT_EQ(localA->localId, localB->localId);
  }
}

class FileStoreTest : public Common::Testing::TempFolderTest {
 protected:
  void SetUp() override {
    // Has to come first, since the database path is built from the base class's folder.
    TempFolderTest::SetUp();
    m_database = CreateNewDatabase(DatabasePath());
  }

  std::wstring DatabasePath() const { return Path("db.dat"); }
  std::string DatabaseBytesPath() const { return Bytes("db.dat"); }

  // The record type picks the table. The connection is a parameter so that a test can also read
  // through a second one and see only what was committed.
  template <class Record>
  std::vector<Record> LoadAll(SQLite::Connection& database) {
    std::vector<Record> list;
    FileStore<Record>(database, &m_log).LoadFileRows(list);
    return list;
  }

  // Tests that create the file anew reset this first, so that the old connection is closed before
  // its file is replaced.
  std::shared_ptr<SQLite::Connection> m_database;
  Testing::RecordingLogReceiver m_log;
};

TEST_F(FileStoreTest, ANewDatabaseHoldsTheMirrorDatabaseSchemaAndVersion) {
  // SQLite keeps the text of a CREATE statement as it was given, so the tabs and spaces inside
  // these strings are part of what is compared.
  const std::string expected =
      "CREATE TABLE attributes ( \t\tna_me TEXT PRIMARY KEY ASC, \t\tva_lue TEXT \t);\n"
      "CREATE TABLE local_files( \t\tid TEXT PRIMARY KEY ASC, \t\tpath TEXT, \t\tdirectory INTEGER, \t\tsize "
      "INTEGER, \t\tmtime TEXT, \t\tremoteId TEXT, \t\tsynced INTEGER \t);\n"
      "CREATE TABLE local_contents(id TEXT PRIMARY KEY, ctime INTEGER NOT NULL, digest BLOB) WITHOUT ROWID;\n"
      "CREATE TABLE remote_files( \t\tid TEXT NOT NULL, \t\tpath TEXT NOT NULL, \t\tdirectory INTEGER NOT NULL, "
      "\t\tsize INTEGER NOT NULL, \t\tmtime TEXT NOT NULL, \t\tsynced INTEGER, \t\tPRIMARY KEY(id) \t);\n";
  EXPECT_EQ(Shell(DatabaseBytesPath(), ".schema"), expected);
  EXPECT_EQ(Shell(DatabaseBytesPath(), "SELECT na_me, va_lue FROM attributes"), "Version|1.27\n");
  EXPECT_TRUE(HasCurrentVersion(*m_database));

  // Creating the tables again changes nothing.
  LocalFileStore(*m_database).CreateFileTable();
  RemoteFileStore(*m_database).CreateFileTable();
  CreateAttributesTable(*m_database);
  EXPECT_EQ(Shell(DatabaseBytesPath(), ".schema"), expected);
}

TEST_F(FileStoreTest, LocalRecordsRoundTripWithAnyCharactersInTheirTexts) {
  // The apostrophe would end an SQL literal, the percent sign would be taken up by printf-like
  // formatting, and U+1F600 needs four bytes in UTF-8 and two units in UTF-16.
  LocalFileInfo quoted = LocalRecord(L"0100000000000000", L"/it's 100% \U0001F600.txt");
  quoted.remoteId = L"id'%\U0001F600";
  LocalFileInfo folder = LocalRecord(L"00000000000000FF", L"/folder\\with back; DROP TABLE local_files;--");
  folder.isDirectory = true;
  // Needs more than 32 bits: the value is 78187493530, and cut to 32 bits it would come back as
  // 878082202.
  folder.size = 0x123456789A;
  folder.synced = false;
  // A name read from disk that is not UTF-8 holds its bytes as lone surrogates.
  LocalFileInfo raw = LocalRecord(L"0200000000000000", Common::FromFileNameBytes("/raw\xff\xfe.bin"));
  // A null time written by the store loads as null without a warning, as the empty log below
  // shows. An SQL NULL in the same column does warn, as the damaged row test shows.
  raw.mtime = DateTime();
  raw.remoteId.clear();

  LocalFileStore store(*m_database);
  store.SaveAllFileRows({quoted, folder, raw});
  const auto loaded = LoadAll<LocalFileInfo>(*m_database);
  ASSERT_EQ(loaded.size(), 3u);
  // Text order of the id column.
  ExpectSame(loaded[0], folder);
  ExpectSame(loaded[1], quoted);
  ExpectSame(loaded[2], raw);
  EXPECT_EQ(Common::ToFileNameBytes(loaded[2].path), "/raw\xff\xfe.bin");
  EXPECT_TRUE(m_log.Events().empty());

  // Stored as text that other readers see as it is.
  EXPECT_EQ(Shell(DatabaseBytesPath(), "SELECT path, remoteId, mtime FROM local_files WHERE id = '0100000000000000'"),
            "/it's 100% \xF0\x9F\x98\x80.txt|id'%\xF0\x9F\x98\x80|2023-11-05 08:09:10\n");

  std::vector<LocalFileInfo> byId;
  store.LoadFileRowsWithId(quoted, byId);
  ASSERT_EQ(byId.size(), 1u);
  ExpectSame(byId[0], quoted);
}

TEST_F(FileStoreTest, RemoteRecordsRoundTrip) {
  RemoteFileInfo file = RemoteRecord(L"b-'%\U0001F600", L"/Docs/it's \U0001F600.txt");
  file.synced = true;
  RemoteFileInfo folder = RemoteRecord(L"a-1", L"/Docs");
  folder.isDirectory = true;
  folder.size = 0;
  // Saved in the opposite order to the one expected below: 'a-1' sorts before 'b-', so the folder
  // loads first.
  RemoteFileStore(*m_database).SaveAllFileRows({file, folder});
  const auto loaded = LoadAll<RemoteFileInfo>(*m_database);
  ASSERT_EQ(loaded.size(), 2u);
  ExpectSame(loaded[0], folder);
  ExpectSame(loaded[1], file);
}

TEST_F(FileStoreTest, SaveUpdatesTheRowOfTheIdOrInsertsOneAndDeleteRemovesIt) {
  LocalFileStore store(*m_database);
  LocalFileInfo record = LocalRecord(L"0100000000000000", L"/a.txt");
  store.SaveFileRow(record);
  record.path = L"/renamed.txt";
  record.size = 42;
  record.mtime = DateTime(Date(2024, 1, 2), Time(3, 4, 5, 678000));  // stored as its whole second
  // The id is already stored, so this save changes the row instead of adding one; with the insert
  // below the table holds two rows, not three.
  store.SaveFileRow(record);
  store.InsertFileRow(LocalRecord(L"0200000000000000", L"/b.txt"));

  auto loaded = LoadAll<LocalFileInfo>(*m_database);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].path, L"/renamed.txt");
  EXPECT_EQ(loaded[0].size, 42);
  // The fraction 678000 is dropped on the way in, and the second stays 5.
  EXPECT_EQ(loaded[0].mtime, DateTime(Date(2024, 1, 2), Time(3, 4, 5, 0)));

  store.DeleteFileRow(record);
  loaded = LoadAll<LocalFileInfo>(*m_database);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].path, L"/b.txt");

  RemoteFileStore remote(*m_database);
  RemoteFileInfo remoteRecord = RemoteRecord(L"r", L"/x");
  remote.SaveFileRow(remoteRecord);
  remoteRecord.path = L"/y";
  remote.UpdateFileRow(remoteRecord);
  const auto remotes = LoadAll<RemoteFileInfo>(*m_database);
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(remotes[0].path, L"/y");
}

// The contents kept beside the local rows: a row's change time follows every write of the local row (a
// record of no known change time leaves none), and loads with it; a digest is kept only for the change time
// it was read at, and goes when the row is written with another one, or deleted. The local rows' own
// columns keep their form.
TEST_F(FileStoreTest, TheContentsBesideTheLocalRowsHoldOnlyForTheChangeTimeTheyWereReadAt) {
  LocalFileStore store(*m_database);
  SyncedContents contents(*m_database);
  const auto digest = Common::ContentDigest::Of(std::string("synchronized"));
  LocalFileInfo record = LocalRecord(L"0100000000000000", L"/a.txt");
  // Needs 61 bits, more than a double holds exactly. Passing through one would lose the difference
  // of 1 that the record below relies on.
  record.changeTime = 1700000000123456789;
  LocalFileInfo unknown = LocalRecord(L"0200000000000000", L"/b.txt");
  store.SaveFileRow(record);
  store.InsertFileRow(unknown);

  LocalFileInfo other = record;
  other.changeTime += 1;
  // The row holds a change time ending in 789 and this record says 790, so the digest is refused
  // even though the id matches.
  EXPECT_FALSE(contents.Seal(other, digest)) << "read at another change time";
  EXPECT_FALSE(contents.Seal(unknown, digest)) << "a row of no known change time";
  EXPECT_TRUE(contents.Seal(record, digest));
  // An assertion that ends the test, because the lines below dereference the result.
  ASSERT_TRUE(contents.Find(record));
  EXPECT_EQ(contents.Find(record)->changeTime, record.changeTime);
  EXPECT_EQ(contents.Find(record)->digest, digest);
  // This row was written without a known change time, so nothing is kept beside it, and it loads
  // with a change time of 0 below.
  EXPECT_FALSE(contents.Find(unknown));

  auto loaded = LoadAll<LocalFileInfo>(*m_database);
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].changeTime, record.changeTime);
  EXPECT_EQ(loaded[1].changeTime, 0);
  EXPECT_EQ(Shell(DatabaseBytesPath(), "SELECT id, path, directory, size, mtime, remoteId, synced FROM local_files"),
            "0100000000000000|/a.txt|0|5|2023-11-05 08:09:10|remote-of-/a.txt|1\n"
            "0200000000000000|/b.txt|0|5|2023-11-05 08:09:10|remote-of-/b.txt|1\n");

  // Written again as it was (a rename, say): the digest stays; with another change time it goes.
  record.path = L"/renamed.txt";
  store.SaveFileRow(record);
  EXPECT_EQ(contents.Find(record)->digest, digest);
  // This copy was made before the rename, so it has the same id, the old path and a change time
  // one higher. The entry beside the row stays and takes the new change time, but its digest is
  // cleared.
  store.SaveFileRow(other);
  EXPECT_EQ(contents.Find(other)->changeTime, other.changeTime);
  EXPECT_FALSE(contents.Find(other)->digest);
  store.DeleteFileRow(other);
  EXPECT_FALSE(contents.Find(other));
}

TEST_F(FileStoreTest, ASaveOfAllRowsThatFailsPartWayStoresNothing) {
  LocalFileStore store(*m_database);
  const LocalFileInfo a = LocalRecord(L"0100000000000000", L"/a");
  const LocalFileInfo b = LocalRecord(L"0200000000000000", L"/b");
  store.SaveAllFileRows({a, b});

  // The third insert meets the key of a stored row.
  EXPECT_THROW(store.SaveAllFileRows({LocalRecord(L"0300000000000000", L"/c"), LocalRecord(L"0400000000000000", L"/d"),
                                      LocalRecord(L"0100000000000000", L"/a again")}),
               SQLite::Exception);
  // The rollback must be done by the time the exception arrives; a transaction left open would
  // take in the connection's later writes.
  EXPECT_FALSE(m_database->IsInTransaction());

  // Another connection (the next run) sees the previous rows only; this one goes on working, and what it
  // stores next is stored alone.
  {
    SQLite::Connection other(DatabasePath());
    const auto seen = LoadAll<LocalFileInfo>(other);
    ASSERT_EQ(seen.size(), 2u);
    ExpectSame(seen[0], a);
    ExpectSame(seen[1], b);
  }
  // A save of all rows adds to those already stored: a and b plus this one make three. Had /c and
  // /d been left pending, they could be committed along with it and the count would be five.
  store.SaveAllFileRows({LocalRecord(L"0500000000000000", L"/e")});
  SQLite::Connection other(DatabasePath());
  const auto seen = LoadAll<LocalFileInfo>(other);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].path, L"/e");
}

TEST_F(FileStoreTest, ASaveOfAllRowsLeavesOutRecordsWithoutId) {
  LocalFileInfo noId = LocalRecord(L"0000000000000000", L"/unknown-1");
  LocalFileInfo noId2 = LocalRecord(L"0000000000000000", L"/unknown-2");
  // The records without an id stand on both sides of the good one, so skipping the first must not
  // end the save. Storing both would also meet the same primary key twice and undo the whole
  // batch.
  LocalFileStore(*m_database).SaveAllFileRows({noId, LocalRecord(L"0100000000000000", L"/a"), noId2});
  RemoteFileStore(*m_database).SaveAllFileRows({RemoteRecord(L"", L"/x"), RemoteRecord(L"r", L"/y")});
  EXPECT_EQ(LoadAll<LocalFileInfo>(*m_database).size(), 1u);
  EXPECT_EQ(LoadAll<RemoteFileInfo>(*m_database).size(), 1u);
}

TEST_F(FileStoreTest, ADamagedRowLoadsWithoutItsDamagedField) {
  // Written with raw SQL to get values into the columns that the store would not write itself. The
  // values follow the column order: id, path, directory, size, mtime, remoteId, synced.
  m_database->Exec(
      L"INSERT INTO local_files VALUES('0100000000000000', '/good', 0, 1, '2020-01-02 03:04:05', 'r1', 1);");
  m_database->Exec(L"INSERT INTO local_files VALUES('not an id', '/bad id', 0, 2, '2020-01-02 03:04:05', 'r2', 1);");
  m_database->Exec(L"INSERT INTO local_files VALUES('0300000000000000', '/bad time', 0, 3, 'yesterday', 'r3', 0);");
  m_database->Exec(L"INSERT INTO local_files VALUES('0400000000000000', '/no time', 0, 4, NULL, 'r4', 0);");
  // Has the shape of a time, but month 13, day 45 and hour 99 are out of range, so checking the
  // shape alone would not reject it.
  m_database->Exec(L"INSERT INTO remote_files VALUES('r5', '/remote bad time', 0, 5, '2020-13-45 99:00:00', 1);");

  // The local rows are loaded before the remote ones, which fixes the order of the warnings
  // checked at the end.
  const auto locals = LoadAll<LocalFileInfo>(*m_database);
  const auto remotes = LoadAll<RemoteFileInfo>(*m_database);
  ASSERT_EQ(locals.size(), 4u);
  ASSERT_EQ(remotes.size(), 1u);
  EXPECT_EQ(locals[0].mtime, DateTime(Date(2020, 1, 2), Time(3, 4, 5, 0)));
  // Inserted second but loaded last, because rows come in the text order of their ids and 'n'
  // sorts after the digits. The bad id becomes null while the rest of the row is kept.
  EXPECT_EQ(locals[3].path, L"/bad id");
  EXPECT_TRUE(locals[3].localId.IsNull());
  EXPECT_EQ(locals[3].mtime, DateTime(Date(2020, 1, 2), Time(3, 4, 5, 0)));
  EXPECT_EQ(locals[1].path, L"/bad time");
  EXPECT_TRUE(locals[1].mtime.IsNull());
  EXPECT_EQ(locals[1].size, 3);
  EXPECT_EQ(locals[1].remoteId, L"r3");
  EXPECT_TRUE(locals[2].mtime.IsNull());
  EXPECT_TRUE(remotes[0].mtime.IsNull());
  EXPECT_EQ(remotes[0].size, 5);

  // One warning per row whose time was lost, naming the row's path.
  const auto events = m_log.Events();
  // Four rows are damaged but only three warn: the one with the unreadable id loads without an
  // event.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].m_path, L"/bad time");
  EXPECT_EQ(events[0].m_level, CHVXReqLogEvent::Event::Warning);
  EXPECT_NE(events[0].m_text.find(L"yesterday"), std::wstring::npos);
  EXPECT_EQ(events[1].m_path, L"/no time");
  EXPECT_EQ(events[2].m_path, L"/remote bad time");
}

TEST_F(FileStoreTest, OnlyExactlyOneCurrentVersionKeepsTheDatabase) {
  struct Case {
    const wchar_t* setUp;
    bool current;
  } cases[] = {
      {L"SELECT 1;", true},
      {L"UPDATE attributes SET va_lue = '1.26';", false},
      {L"DELETE FROM attributes;", false},
      {L"DROP TABLE attributes;", false},
      {L"CREATE TABLE IF NOT EXISTS x(y);", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.setUp)));
    m_database.reset();
    m_database = CreateNewDatabase(DatabasePath());
    m_database->Exec(c.setUp);
    // With the attributes table dropped, the check has to answer false rather than let an SQL
    // error out.
    EXPECT_EQ(HasCurrentVersion(*m_database), c.current);
  }
  // Two version rows (a table without its key) are refused too.
  m_database->Exec(L"DROP TABLE attributes;");
  // Without a primary key on na_me the table accepts the same name twice. Both rows hold the
  // current version, so it is their number, not their value, that makes the check fail.
  m_database->Exec(L"CREATE TABLE attributes (na_me TEXT, va_lue TEXT);");
  WriteVersion(*m_database, kDatabaseVersion);
  WriteVersion(*m_database, kDatabaseVersion);
  std::vector<std::wstring> values;
  ReadVersion(*m_database, values);
  EXPECT_EQ(values.size(), 2u);
  EXPECT_FALSE(HasCurrentVersion(*m_database));
}

TEST_F(FileStoreTest, ANewDatabaseReplacesTheOldFileAndItsJournal) {
  LocalFileStore(*m_database).SaveAllFileRows({LocalRecord(L"0100000000000000", L"/old")});
  m_database.reset();
  // A journal left by a crash would be played back into a new file of the same name.
  std::ofstream(DatabaseBytesPath() + "-journal") << "stale journal";

  // SQLite looks for a rollback journal under the database's name plus "-journal", so the stale
  // one has to be gone before the new file is used.
  m_database = CreateNewDatabase(DatabasePath());
  EXPECT_FALSE(std::filesystem::exists(DatabaseBytesPath() + "-journal"));
  EXPECT_TRUE(LoadAll<LocalFileInfo>(*m_database).empty());
  EXPECT_TRUE(HasCurrentVersion(*m_database));
}

}  // namespace
}  // namespace HVXSync
