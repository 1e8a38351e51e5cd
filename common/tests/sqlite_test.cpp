/*
 * Runs the SQLite wrapper against real database files in a temporary folder. Statements go through
 * Exec, which binds the parameters and hands each row to a callback together with an untyped user
 * pointer; CollectRow and Query turn that into a table of texts that one comparison can check, and
 * MessageOf does the same for error texts. A second Connection on the same file serves to show
 * what was really committed or which locks are still held. The later tests cover what keeping
 * statements between runs could spoil: nested runs, schema changes, locks and open descriptors.
 */
#include "common/SQLite.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/Text.h"
#include "file_test_support.h"
#include "platform/PrivateData.h"
#include "testing/support/ExpectThrows.h"

namespace SQLite {
namespace {

using TestSupport::ExpectThrows;

class SQLiteTest : public Common::Testing::TempFolderTest {
 protected:
  std::wstring DbPath(const std::string& name = "db.dat") const { return Path(name); }
};

// Collects every row as texts of its columns.
using Rows = std::vector<std::vector<std::wstring>>;
// userData must point to a Rows. Returning 0 asks for the next row; a non-zero value would end the
// query early, as StopAtFirstRow does. A NULL column arrives as an empty text, so the tests that
// care about NULL ask for typeof() instead.
int CollectRow(void* userData, RowDataSet& row) {
  auto& rows = *static_cast<Rows*>(userData);
  rows.emplace_back();
  for (int i = 0; i < row.GetColumnCount(); ++i) rows.back().push_back(row.GetText16(i));
  return 0;
}

Rows Query(Connection& db, const std::wstring& sql, const Parameters& parameters = {}) {
  Rows rows;
  db.Exec(sql, parameters, CollectRow, &rows);
  return rows;
}

// The starting text stays when the action throws nothing, so the comparison with the expected
// message then fails and shows the reason.
std::string MessageOf(const std::function<void()>& action) {
  std::string message = "(nothing thrown)";
  ExpectThrows<Exception>(action, [&](const Exception& e) { message = e.what(); });
  return message;
}

TEST_F(SQLiteTest, OpenInMissingFolderFailsWithSQLitesText) {
  // SQLite creates a missing file but not a missing folder, so the open itself has to fail.
  EXPECT_EQ(MessageOf([&] { Connection db(DbPath("missing/db.dat")); }), "unable to open database file");
}

TEST_F(SQLiteTest, FileIsCreatedAndKeepsItsDataAcrossConnections) {
  {
    // The block closes this connection before the next one opens, so the row read below can only
    // come from the file.
    Connection db(DbPath());
    db.Exec(L"CREATE TABLE t (id TEXT PRIMARY KEY, n INTEGER);");
    db.Exec(L"INSERT INTO t VALUES ('a', 1);");
  }
  EXPECT_TRUE(std::filesystem::exists(m_root + "/db.dat"));
  Connection again(DbPath());
  EXPECT_EQ(Query(again, L"SELECT id, n FROM t;"), (Rows{{L"a", L"1"}}));
  // SQLite fixes the encoding when a database is created, so the second connection reports what
  // the first one chose.
  EXPECT_EQ(Query(again, L"PRAGMA encoding;"), (Rows{{L"UTF-16le"}}));
}

// A database of private data, with its journal, is the user's alone whatever the umask; elsewhere the
// umask decides.
TEST_F(SQLiteTest, ANewDatabaseInAPrivateFolderIsTheUsersAlone) {
  std::filesystem::create_directories(m_root + "/private");
  std::filesystem::create_directories(m_root + "/shared");
  Platform::SetPrivateDataFolders({Common::FromUtf8(m_root + "/private")});
  // The mask decides the mode in the shared folder, so it is set to a known value: 0644 without
  // the bits of 022 stays 0644. It applies to the whole process and is therefore put back after
  // the loop.
  const mode_t umask = ::umask(022);
  for (const char* folder : {"private", "shared"}) {
    Connection db(Common::FromUtf8(m_root + "/" + folder + "/db.dat"));
    db.Exec(L"PRAGMA journal_mode = WAL;");
    db.Exec(L"CREATE TABLE t (n INTEGER);");
  }
  ::umask(umask);
  Platform::SetPrivateDataFolders({});
  auto modeOf = [](const std::string& path) {
    // Starts zeroed, so a file that cannot be examined yields mode 0, which matches neither
    // expected value.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  };
  EXPECT_EQ(modeOf(m_root + "/private/db.dat"), 0600u);
  EXPECT_EQ(modeOf(m_root + "/shared/db.dat"), 0644u);
}

TEST_F(SQLiteTest, FolderNameThatIsNotUtf8) {
  // The byte FF occurs in no UTF-8 text, so the path has to go through FromFileNameBytes, and the
  // file must appear in the folder with exactly these bytes.
  const std::string folder = m_root + "/bad\xFF";
  std::filesystem::create_directory(folder);
  Connection db(Common::FromFileNameBytes(folder + "/db.dat"));
  db.Exec(L"CREATE TABLE t (x);");
  EXPECT_TRUE(std::filesystem::exists(folder + "/db.dat"));
}

struct TypedRow {
  int count = 0;
  std::vector<ColumnType> types;
  std::vector<std::wstring> names;
  int intValue = 0;
  std::int64_t int64Value = 0;
  double doubleValue = 0;
  std::string utf8;
  std::wstring wide;
  int utf8Bytes = 0;
  int utf16Bytes = 0;
  std::vector<unsigned char> blob;
  std::wstring nullText;
  // Starts as non-null, so that the null expected later can only come from GetColumnName.
  const wchar_t* outOfRangeName = L"not called";
};

// userData must point to a TypedRow, and the query must give its columns in the order integer, big
// integer, real, text, blob, NULL, because the getters below use fixed indexes.
int ReadTypedRow(void* userData, RowDataSet& row) {
  auto& out = *static_cast<TypedRow*>(userData);
  out.count = row.GetColumnCount();
  for (int i = 0; i < out.count; ++i) {
    out.types.push_back(row.GetColumnType(i));
    out.names.push_back(row.GetColumnName(i));
  }
  out.intValue = row.GetInt(0);
  out.int64Value = row.GetInt64(1);
  out.doubleValue = row.GetDouble(2);
  // SQLite may convert the stored value when the other encoding is asked for, so the UTF-8 text is
  // copied first and each size is read right after the text it belongs to.
  out.utf8 = row.GetText(3);
  out.utf8Bytes = row.GetBytes(3);
  out.wide = row.GetText16(3);
  out.utf16Bytes = row.GetBytes16(3);
  const auto* blob = static_cast<const unsigned char*>(row.GetBlob(4));
  out.blob.assign(blob, blob + row.GetBytes(4));
  out.nullText = row.GetText16(5);
  // Six columns have the indexes 0 to 5, so 6 is the first one out of range.
  out.outOfRangeName = row.GetColumnName(6);
  return 0;
}

TEST_F(SQLiteTest, RowGivesEveryColumnTypeAndName) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (i INTEGER, big INTEGER, d REAL, txt TEXT, b BLOB, absent TEXT);");
  // 5000000000 does not fit in 32 bits, so it shows that GetInt64 keeps the full value; 2.5 is
  // exact in binary and can be compared for equality.
  db.Exec(L"INSERT INTO t VALUES (?, ?, 2.5, ?, ?, NULL);",
          {std::int64_t{-7}, std::int64_t{5000000000}, std::wstring(L"\u00e9t\u00e9 \U0001F600"),
           std::vector<unsigned char>{0, 1, 0xFF}});
  TypedRow row;
  db.Exec(L"SELECT i, big, d, txt, b, absent AS \u00fcberschrift FROM t;", ReadTypedRow, &row);
  EXPECT_EQ(row.count, 6);
  EXPECT_EQ(row.types,
            (std::vector<ColumnType>{ColumnInteger, ColumnInteger, ColumnFloat, ColumnText, ColumnBlob, ColumnNull}));
  EXPECT_EQ(row.names, (std::vector<std::wstring>{L"i", L"big", L"d", L"txt", L"b", L"\u00fcberschrift"}));
  EXPECT_EQ(row.intValue, -7);
  EXPECT_EQ(row.int64Value, 5000000000);
  EXPECT_EQ(row.doubleValue, 2.5);
  EXPECT_EQ(row.utf8, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
  // The accented letters take 2 bytes each, the t and the space 1 each and the emoji 4: 2 + 1 + 2
  // + 1 + 4 = 10.
  EXPECT_EQ(row.utf8Bytes, 10);
  EXPECT_EQ(row.wide, L"\u00e9t\u00e9 \U0001F600");  // the non-BMP character survives the UTF-16 round trip
  EXPECT_EQ(row.utf16Bytes, 12);                     // 6 code units: the emoji is a surrogate pair
  EXPECT_EQ(row.blob, (std::vector<unsigned char>{0, 1, 0xFF}));
  EXPECT_EQ(row.nullText, L"");
  EXPECT_EQ(row.outOfRangeName, nullptr);
}

int CountCalls(void* userData, RowDataSet&) {
  ++*static_cast<int*>(userData);
  return 0;
}

TEST_F(SQLiteTest, QueryWithoutRowsNeverCallsTheCallback) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  int calls = 0;
  db.Exec(L"SELECT x FROM t;", CountCalls, &calls);
  EXPECT_EQ(calls, 0);
}

// A non-zero result ends the query without an error; the count shows how many rows were delivered
// before that.
int StopAtFirstRow(void* userData, RowDataSet&) {
  ++*static_cast<int*>(userData);
  return 1;
}

int ThrowAtFirstRow(void*, RowDataSet&) { throw std::runtime_error("callback failed"); }

TEST_F(SQLiteTest, CallbackThatStopsOrThrowsLeavesNoStatementOpen) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  // Three rows, so that a count of 1 proves the stop and both early ends leave rows unread.
  for (int i = 0; i < 3; ++i) db.Exec(L"INSERT INTO t VALUES (?);", {std::int64_t{i}});
  int calls = 0;
  db.Exec(L"SELECT x FROM t;", StopAtFirstRow, &calls);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(db.Exec(L"SELECT x FROM t;", ThrowAtFirstRow, nullptr), std::runtime_error);
  // DROP TABLE fails ("database table is locked") while a statement on the table is still unfinalized.
  db.Exec(L"DROP TABLE t;");
}

TEST_F(SQLiteTest, FailedStatementsLeaveTheConnectionUsable) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (id TEXT PRIMARY KEY);");
  db.Exec(L"INSERT INTO t VALUES ('a');");
  // At prepare: a syntax error. At step: a constraint violation.
  EXPECT_EQ(MessageOf([&] { db.Exec(L"SELEKT * FROM t;"); }), "near \"SELEKT\": syntax error");
  EXPECT_EQ(MessageOf([&] { db.Exec(L"INSERT INTO t VALUES ('a');"); }), "UNIQUE constraint failed: t.id");
  db.Exec(L"INSERT INTO t VALUES ('b');");
  EXPECT_EQ(Query(db, L"SELECT id FROM t ORDER BY id;"), (Rows{{L"a"}, {L"b"}}));
}

TEST_F(SQLiteTest, OnlyTheFirstStatementOfATextRuns) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  // The INSERT stands after the first semicolon and is passed over without an error, which leaves
  // the new table empty.
  EXPECT_EQ(Query(db, L"SELECT count(*) FROM t;"), (Rows{{L"0"}}));
  db.Exec(L"  -- only a comment");  // nothing to run is no error
}

TEST_F(SQLiteTest, BoundTextIsStoredAsGivenAndNeverRunAsSql) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE files (path TEXT PRIMARY KEY, size INTEGER);");
  // Holds both kinds of quotes, a semicolon and a comment mark, so pasted into the statement it
  // would end the literal and change the SQL. As a bound value it has to come back character for
  // character.
  const std::wstring hostile = L"O'Brien\"; DROP TABLE files; --\\ 'x'";
  db.Exec(L"INSERT INTO files (path, size) VALUES (?, ?);", {hostile, std::int64_t{42}});
  EXPECT_EQ(Query(db, L"SELECT path, size FROM files WHERE path = ?;", {hostile}), (Rows{{hostile, L"42"}}));
  // Binding NULL and an empty blob.
  db.Exec(L"INSERT INTO files (path, size) VALUES (?, ?);", {std::wstring(L"n"), nullptr});
  EXPECT_EQ(Query(db, L"SELECT typeof(size) FROM files WHERE path = 'n';"), (Rows{{L"null"}}));
  // An empty vector may have no address to give, and SQLite takes a null address as NULL. The
  // result "blob" shows that the two cases are kept apart.
  EXPECT_EQ(Query(db, L"SELECT typeof(?);", {std::vector<unsigned char>{}}), (Rows{{L"blob"}}));
}

TEST_F(SQLiteTest, ParameterCountMustMatch) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (a, b);");
  // SQLite reads an unbound parameter as NULL, so one value too few would otherwise store a
  // half-empty row without an error. The count of 0 below shows that neither statement ran.
  EXPECT_THROW(db.Exec(L"INSERT INTO t VALUES (?, ?);", {std::int64_t{1}}), Exception);
  EXPECT_THROW(db.Exec(L"INSERT INTO t VALUES (?, ?);", {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}),
               Exception);
  EXPECT_EQ(Query(db, L"SELECT count(*) FROM t;"), (Rows{{L"0"}}));
}

TEST_F(SQLiteTest, TransactionCommitsAndTheFlagFollows) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  EXPECT_FALSE(db.IsInTransaction());
  db.BeginTransaction();
  EXPECT_TRUE(db.IsInTransaction());
  db.Exec(L"INSERT INTO t VALUES (1);");
  db.CommitTransaction();
  EXPECT_FALSE(db.IsInTransaction());
  {
    Transaction transaction(db);
    EXPECT_TRUE(db.IsInTransaction());
    db.Exec(L"INSERT INTO t VALUES (2);");
    transaction.Commit();
  }
  EXPECT_FALSE(db.IsInTransaction());
  // A separate connection sees committed data only, so finding both rows proves that the plain
  // calls and the guard each committed.
  Connection other(DbPath());
  EXPECT_EQ(Query(other, L"SELECT x FROM t ORDER BY x;"), (Rows{{L"1"}, {L"2"}}));
}

TEST_F(SQLiteTest, GuardRollsBackATransactionLeftByAFailedStatement) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (id TEXT PRIMARY KEY);");
  db.Exec(L"INSERT INTO t VALUES ('a');");
  // The exception destroys the guard on its way out of the block. By default a constraint
  // violation undoes just the failing statement, so 'b' would still be pending if the guard did
  // not roll back.
  EXPECT_THROW(
      {
        Transaction transaction(db);
        db.Exec(L"INSERT INTO t VALUES ('b');");
        db.Exec(L"INSERT INTO t VALUES ('a');");  // constraint violation
        transaction.Commit();
      },
      Exception);
  EXPECT_FALSE(db.IsInTransaction());
  EXPECT_EQ(Query(db, L"SELECT id FROM t ORDER BY id;"), (Rows{{L"a"}}));  // 'b' is gone
  db.BeginTransaction();                                                   // no transaction was left open
  db.RollbackTransaction();
  // A rollback when SQLite holds no transaction does nothing.
  db.RollbackTransaction();
  EXPECT_FALSE(db.IsInTransaction());
}

// userData is the connection that is running the outer SELECT. Each row writes ten times its value
// to a second table while that SELECT is still in progress, so 1 and 2 give 10 and 20.
int RunNestedStatement(void* userData, RowDataSet& row) {
  auto& db = *static_cast<Connection*>(userData);
  db.Exec(L"INSERT INTO log VALUES (?);", {std::int64_t{row.GetInt64(0) * 10}});
  return 0;
}

TEST_F(SQLiteTest, CallbackMayRunStatementsOnTheSameConnection) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  db.Exec(L"CREATE TABLE log (y);");
  db.Exec(L"INSERT INTO t VALUES (1);");
  db.Exec(L"INSERT INTO t VALUES (2);");
  db.Exec(L"SELECT x FROM t ORDER BY x;", RunNestedStatement, &db);
  EXPECT_EQ(Query(db, L"SELECT y FROM log ORDER BY y;"), (Rows{{L"10"}, {L"20"}}));
}

TEST_F(SQLiteTest, HeldLockKeepsOtherThreadsOut) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  // Declared outside the block so that the lock goes first. A future from std::async waits for its
  // thread when destroyed; one declared after the lock inside the block would wait for a thread
  // that itself waits for the lock.
  std::future<void> other;
  {
    auto lock = db.Lock();
    other = std::async(std::launch::async, [&db] { db.Exec(L"INSERT INTO t VALUES ('other');"); });
    // While the lock is held the other thread's statement cannot run; this thread's still do.
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // This thread already holds the lock, so Exec must be able to take it again on the same
    // thread.
    db.Exec(L"INSERT INTO t VALUES ('mine');");
    EXPECT_EQ(Query(db, L"SELECT x FROM t;"), (Rows{{L"mine"}}));
  }
  other.get();
  // The rowid follows the order of insertion, so this also shows that the other thread's row came
  // second.
  EXPECT_EQ(Query(db, L"SELECT x FROM t ORDER BY rowid;"), (Rows{{L"mine"}, {L"other"}}));
}

// ---- statements kept between runs

int RunSameTextNested(void* userData, RowDataSet& row) {
  auto& db = *static_cast<Connection*>(userData);
  // Goes deeper before it records anything: 1 starts the query for 2, that one the query for 3,
  // and 3 starts none. The inserts happen on the way back, so seen holds 3, 2, 1.
  if (row.GetInt64(0) < 3) db.Exec(L"SELECT x FROM t WHERE x = ?;", {row.GetInt64(0) + 1}, RunSameTextNested, &db);
  // Reads the column again after the nested run. Had the inner run reset or rebound the statement
  // of this row, the value would no longer be the one that was found.
  db.Exec(L"INSERT INTO seen VALUES (?);", {row.GetInt64(0)});
  return 0;
}

TEST_F(SQLiteTest, CallbackMayRunTheTextThatIsRunningItself) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  db.Exec(L"CREATE TABLE seen (x);");
  for (std::int64_t i = 1; i <= 3; ++i) db.Exec(L"INSERT INTO t VALUES (?);", {i});
  db.Exec(L"SELECT x FROM t WHERE x = ?;", {std::int64_t{1}}, RunSameTextNested, &db);
  EXPECT_EQ(Query(db, L"SELECT x FROM seen ORDER BY rowid;"), (Rows{{L"3"}, {L"2"}, {L"1"}}));
  // The kept statement still runs normally afterwards.
  EXPECT_EQ(Query(db, L"SELECT x FROM t WHERE x = ?;", {std::int64_t{2}}), (Rows{{L"2"}}));
}

// Runs one text before and after each schema change. A statement compiled for the one-column table
// must not be reused as it was: it has to show column b, fail once the table is gone, and work
// again on the new table.
TEST_F(SQLiteTest, TextRunAgainSeesTheSchemaAsItIsNow) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (a);");
  db.Exec(L"INSERT INTO t VALUES (1);");
  EXPECT_EQ(Query(db, L"SELECT * FROM t;"), (Rows{{L"1"}}));
  db.Exec(L"ALTER TABLE t ADD COLUMN b DEFAULT 'two';");
  EXPECT_EQ(Query(db, L"SELECT * FROM t;"), (Rows{{L"1", L"two"}}));
  db.Exec(L"DROP TABLE t;");
  EXPECT_EQ(MessageOf([&] { Query(db, L"SELECT * FROM t;"); }), "no such table: t");
  db.Exec(L"CREATE TABLE t (c);");
  db.Exec(L"INSERT INTO t VALUES ('again');");
  EXPECT_EQ(Query(db, L"SELECT * FROM t;"), (Rows{{L"again"}}));
}

// Ends a statement in three ways before its normal end: stopped by the callback, left by an
// exception, and refused at binding. Each must leave the kept statement reset, because one still
// in progress holds a read lock on the file.
TEST_F(SQLiteTest, KeptStatementHoldsNoLockBetweenRuns) {
  Connection db(DbPath());
  db.Exec(L"CREATE TABLE t (x);");
  for (std::int64_t i = 0; i < 3; ++i) db.Exec(L"INSERT INTO t VALUES (?);", {i});
  int calls = 0;
  db.Exec(L"SELECT x FROM t;", StopAtFirstRow, &calls);  // stopped early
  EXPECT_THROW(db.Exec(L"SELECT x FROM t;", ThrowAtFirstRow, nullptr), std::runtime_error);
  EXPECT_THROW(db.Exec(L"INSERT INTO t VALUES (?, ?);", {std::int64_t{1}}), Exception);  // failed at bind
  // Another connection gets the write lock at once: no busy time-out is set, so a reader left behind
  // would make this fail with "database is locked".
  Connection other(DbPath());
  // An exclusive transaction needs every other connection to hold no lock at all, not even one for
  // reading, so this is the strictest check available.
  other.Exec(L"BEGIN EXCLUSIVE TRANSACTION;");
  other.Exec(L"DELETE FROM t;");
  other.Exec(L"COMMIT TRANSACTION;");
  EXPECT_EQ(Query(db, L"SELECT count(*) FROM t;"), (Rows{{L"0"}}));
}

TEST_F(SQLiteTest, ManyDifferentTextsAndTheFileIsReleasedAtTheEnd) {
  // Counts this process's descriptors whose link leads to the database file. The comparison is by
  // text, so m_root must be free of symbolic links; an entry that vanishes while being listed
  // gives an empty path and is not counted.
  auto openDescriptorsOnTheFile = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == m_root + "/db.dat") ++count;
    }
    return count;
  };
  {
    Connection db(DbPath());
    db.Exec(L"CREATE TABLE t (x, y);");
    // Far more texts than the connection keeps; each with several texts bound at once.
    Transaction transaction(db);
    // The number is part of the SQL itself, so this makes 300 different texts. The last has i =
    // 299 and becomes row 300: its y is 100 letters plus the three digits, hence the length 103.
    for (int i = 0; i < 300; ++i) {
      const std::wstring n = std::to_wstring(i);
      db.Exec(L"INSERT INTO t VALUES (?, ? || '" + n + L"');", {L"x" + n, std::wstring(100, L'y')});
    }
    transaction.Commit();
    EXPECT_EQ(Query(db, L"SELECT x, length(y) FROM t WHERE rowid = 300;"), (Rows{{L"x299", L"103"}}));
    EXPECT_EQ(Query(db, L"SELECT count(*) FROM t;"), (Rows{{L"300"}}));
    EXPECT_EQ(openDescriptorsOnTheFile(), 1);
  }
  // SQLite keeps the file open while a statement of the connection is not finalized, so 0 shows
  // that the kept statements were finalized as well.
  EXPECT_EQ(openDescriptorsOnTheFile(), 0);
}

TEST(SQLiteFormatDateTime, EveryFieldZeroPadded) {
  // The last argument of Time leaves no trace in the result, which ends at the whole seconds.
  EXPECT_EQ(FormatDateTime(Common::DateTime(Common::Date(2014, 3, 9), Common::Time(8, 5, 9, 123456))),
            L"2014-03-09 08:05:09");
  // A default DateTime is not rejected but written as zeros, in the same width as any other value.
  EXPECT_EQ(FormatDateTime(Common::DateTime()), L"0000-00-00 00:00:00");
}

}  // namespace
}  // namespace SQLite
