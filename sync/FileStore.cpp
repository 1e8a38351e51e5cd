/*
 * Writes and reads the records of both sides as rows of an SQLite database and builds that
 * database from nothing. The SQL of each side sits in a Table specialization, and the FileStore
 * methods are one body for both: they ask Table for the statement, the key and the values, then
 * run them. Loading goes through AppendRow, which turns each row into a record. After each write
 * of a local row, SyncedContents is told through the same connection, so the two tables stay in
 * step. The free functions below keep the format version and the local folder's identity as name
 * and value pairs.
 */
#include "sync/FileStore.h"

#include <map>
#include <memory>
#include <optional>
#include <type_traits>

#include "common/Exception.h"
#include "common/FileUtils.h"
#include "common/Text.h"
#include "sync/LogReceiver.h"
#include "sync/SyncedContents.h"

namespace HVXSync {
namespace {

// The time column: the whole second as it has always been written, followed by the service's milliseconds
// when there are any ("2026-03-29 19:13:30.250"), which the time's reader takes as the fraction it is.
std::wstring TimeText(const FileInfo& record) {
  std::wstring text = SQLite::FormatDateTime(record.mtime);
  if (record.serviceMilliseconds != 0 && !record.mtime.IsNull()) {
    // Adding 1000 and dropping the first digit keeps the leading zeros: 7 gives "1007" and then
    // ".007", where the bare number would give ".7" and be read back as 700 milliseconds.
    const std::wstring digits = std::to_wstring(1000 + record.serviceMilliseconds % 1000);
    text += L"." + digits.substr(1);
  }
  return text;
}

// The statements of each side's table. The CREATE texts are those every mirror database holds (the tabs
// are part of them); the others take their values as parameters, in the order the "?" stand.
template <class Record>
struct Table;

// The statements, Values and Read depend on one column order. Values yields path to synced without
// the id, because the id stands first in INSERT and last in UPDATE; the store methods add it at
// the proper end.
template <>
struct Table<LocalFileInfo> {
  // An existing table is left as it is, so a change to this text alone does not reach databases
  // already made.
  static constexpr const wchar_t* kCreate =
      L"CREATE TABLE IF NOT EXISTS local_files( \t\tid TEXT PRIMARY KEY ASC, \t\tpath TEXT, \t\tdirectory INTEGER, "
      L"\t\tsize INTEGER, \t\tmtime TEXT, \t\tremoteId TEXT, \t\tsynced INTEGER \t);";
  static constexpr const wchar_t* kInsert =
      L"INSERT INTO local_files(id, path, directory, size, mtime, remoteId, synced) VALUES(?, ?, ?, ?, ?, ?, ?);";
  // The order is that of text, in which "10" comes before "9". It is not the numeric order of
  // IdLess, so a loaded list needs SortById before it is searched by local id.
  static constexpr const wchar_t* kSelectAll =
      L"SELECT id, path, directory, size, mtime, remoteId, synced FROM local_files  ORDER BY id ";
  static constexpr const wchar_t* kSelectById =
      L"SELECT id, path, directory, size, mtime, remoteId, synced FROM local_files WHERE id = ? ";
  static constexpr const wchar_t* kUpdate =
      L"UPDATE local_files SET path=?, directory=?, size=?, mtime=?, remoteId=?, synced=? WHERE id=?;";
  static constexpr const wchar_t* kDelete = L"DELETE FROM local_files WHERE id=?;";
  // In SQLite "excluded" is the row that could not be inserted. A new column has to be added to
  // the insert and to the update part, or existing rows would keep its old value.
  static constexpr const wchar_t* kSave =
      L"INSERT INTO local_files(id, path, directory, size, mtime, remoteId, synced) VALUES(?, ?, ?, ?, ?, ?, ?) "
      L"ON CONFLICT(id) DO UPDATE SET path=excluded.path, directory=excluded.directory, size=excluded.size, "
      L"mtime=excluded.mtime, remoteId=excluded.remoteId, synced=excluded.synced;";
  // Counted from 0 in both SELECT lists above: id, path, directory, size, mtime. AppendRow reads
  // the time from this column, so it has to move with the lists.
  static constexpr int kTimeColumn = 4;

  static std::wstring Id(const LocalFileInfo& record) { return record.localId.ToText(); }

  static SQLite::Parameters Values(const LocalFileInfo& record) {
    return {record.path,
            std::int64_t{record.isDirectory ? 1 : 0},
            std::int64_t{record.size},
            TimeText(record),
            record.remoteId.Text(),
            std::int64_t{record.synced ? 1 : 0}};
  }

  // Everything but the time, which the caller reads.
  static LocalFileInfo Read(SQLite::RowDataSet& row) {
    LocalFileInfo record;
    // An id that cannot be read becomes the null id instead of ending the load, so the other rows
    // still arrive.
    try {
      record.localId = Common::NtfsId::FromText(row.GetText16(0));
    } catch (const Common::Exception&) {
      record.localId.Clear();
    }
    record.path = row.GetText16(1);
    record.isDirectory = row.GetInt(2) == 1;
    record.size = row.GetInt64(3);
    record.remoteId = row.GetText16(5);
    record.synced = row.GetInt(6) == 1;
    return record;
  }
};

// The entry id is the key here, so Values has no remoteId among its values and synced moves up to
// column 5.
template <>
struct Table<RemoteFileInfo> {
  static constexpr const wchar_t* kCreate =
      L"CREATE TABLE IF NOT EXISTS remote_files( \t\tid TEXT NOT NULL, \t\tpath TEXT NOT NULL, \t\tdirectory "
      L"INTEGER NOT NULL, \t\tsize INTEGER NOT NULL, \t\tmtime TEXT NOT NULL, \t\tsynced INTEGER, \t\tPRIMARY "
      L"KEY(id) \t);";
  static constexpr const wchar_t* kInsert =
      L"INSERT INTO remote_files(id, path, directory, size, mtime, synced) VALUES(?, ?, ?, ?, ?, ?);";
  static constexpr const wchar_t* kSelectAll =
      L"SELECT id, path, directory, size, mtime, synced FROM remote_files  ORDER BY id ";
  static constexpr const wchar_t* kSelectById =
      L"SELECT id, path, directory, size, mtime, synced FROM remote_files WHERE id = ? ";
  static constexpr const wchar_t* kUpdate =
      L"UPDATE remote_files SET path=?, directory=?, size=?, mtime=?, synced=? WHERE id=?;";
  static constexpr const wchar_t* kDelete = L"DELETE FROM remote_files WHERE id=?;";
  static constexpr const wchar_t* kSave =
      L"INSERT INTO remote_files(id, path, directory, size, mtime, synced) VALUES(?, ?, ?, ?, ?, ?) "
      L"ON CONFLICT(id) DO UPDATE SET path=excluded.path, directory=excluded.directory, size=excluded.size, "
      L"mtime=excluded.mtime, synced=excluded.synced;";
  static constexpr int kTimeColumn = 4;

  static std::wstring Id(const RemoteFileInfo& record) { return record.remoteId; }

  static SQLite::Parameters Values(const RemoteFileInfo& record) {
    return {record.path, std::int64_t{record.isDirectory ? 1 : 0}, std::int64_t{record.size}, TimeText(record),
            std::int64_t{record.synced ? 1 : 0}};
  }

  static RemoteFileInfo Read(SQLite::RowDataSet& row) {
    RemoteFileInfo record;
    record.remoteId = row.GetText16(0);
    record.path = row.GetText16(1);
    record.isDirectory = row.GetInt(2) == 1;
    record.size = row.GetInt64(3);
    record.synced = row.GetInt(5) == 1;
    return record;
  }
};

constexpr const wchar_t* kCreateAttributes =
    L"CREATE TABLE IF NOT EXISTS attributes ( \t\tna_me TEXT PRIMARY KEY ASC, \t\tva_lue TEXT \t);";
constexpr const wchar_t* kReadVersion = L"SELECT va_lue FROM attributes WHERE na_me = 'Version'";
// A plain INSERT on a primary key: it fails when a version is already stored, so it suits a new
// attributes table only.
constexpr const wchar_t* kWriteVersion = L"INSERT INTO attributes (na_me, va_lue) VALUES('Version', ?);";
constexpr const wchar_t* kReadAttribute = L"SELECT va_lue FROM attributes WHERE na_me = ?";
// Unlike the version, these values may be written again: the row of the same name is replaced.
constexpr const wchar_t* kWriteAttribute = L"INSERT OR REPLACE INTO attributes (na_me, va_lue) VALUES(?, ?);";
// These names are the keys in stored databases. Under a changed name the old rows would not be
// found, and the identity would read as missing.
constexpr const wchar_t* kRootIdName = L"LocalRootId";
constexpr const wchar_t* kRootPathName = L"LocalRootPath";

// What AppendRow needs, handed through the void pointer of Exec. It refers to the caller's list
// and lives on the caller's stack, so it serves only while Exec runs.
template <class Record>
struct LoadContext {
  std::vector<Record>& list;
  Common::LogReceiver* log;
};

// The Record type must be the one whose LoadContext is passed, since the cast from void cannot
// check it.
template <class Record>
int AppendRow(void* userData, SQLite::RowDataSet& row) {
  auto& context = *static_cast<LoadContext<Record>*>(userData);
  Record record = Table<Record>::Read(row);
  const std::string time = row.GetText(Table<Record>::kTimeColumn);
  try {
    // The reverse of TimeText: "2026-03-29 19:13:30.250" gives an mtime of 19:13:30 and 250
    // service milliseconds. A text that does not parse throws before the record is touched, so its
    // milliseconds stay 0.
    record.SetServiceTime(Common::DateTime(time));
  } catch (const Common::Exception&) {
    // One damaged row must not stop every later load: its time counts as unknown, so the item shows as
    // changed and is compared again.
    record.mtime.Clear();
    if (context.log != nullptr) {
      context.log->Receive(CHVXReqLogEvent::Event(
          1, CHVXReqLogEvent::Event::Warning, record.path, std::wstring(),
          L"The stored time \"" + Common::FromUtf8(time) + L"\" of \"" + record.path + L"\" cannot be read"));
    }
  }
  context.list.push_back(std::move(record));
  return 0;
}

int AppendText(void* userData, SQLite::RowDataSet& row) {
  static_cast<std::vector<std::wstring>*>(userData)->push_back(row.GetText16(0));
  return 0;
}

}  // namespace

// The local rows' change times and digests live in a table of their own beside them (SyncedContents.h),
// which follows every write of a local row.
constexpr bool KeepsContents(const LocalFileInfo*) { return true; }
// The pointer only selects the overload by its type and is not read. Because the answer is a
// constant, "if constexpr" drops the contents calls from the remote store altogether, and they
// need not compile for a RemoteFileInfo.
constexpr bool KeepsContents(const RemoteFileInfo*) { return false; }

template <class Record>
void FileStore<Record>::CreateFileTable() {
  m_database.Exec(Table<Record>::kCreate);
  if constexpr (KeepsContents(static_cast<Record*>(nullptr))) SyncedContents(m_database).CreateTable();
}

template <class Record>
void FileStore<Record>::LoadFileRows(std::vector<Record>& list) {
  // The list may already hold records. With 3 in it, the change times below are filled in from
  // index 3 on, and the earlier ones keep theirs.
  const std::size_t first = list.size();
  LoadContext<Record> context{list, m_log};
  m_database.Exec(Table<Record>::kSelectAll, SQLite::Parameters(), &AppendRow<Record>, &context);
  if constexpr (KeepsContents(static_cast<Record*>(nullptr))) {
    const std::map<Common::NtfsId, std::int64_t> times = SyncedContents(m_database).LoadChangeTimes();
    if (times.empty()) return;
    for (std::size_t i = first; i < list.size(); ++i) {
      const auto found = times.find(list[i].localId);
      if (found != times.end()) list[i].changeTime = found->second;
    }
  }
}

template <class Record>
void FileStore<Record>::LoadFileRowsWithId(const Record& record, std::vector<Record>& list) {
  LoadContext<Record> context{list, m_log};
  // Only the file table is read here, so a local record arrives with changeTime 0, which
  // ChangeTimesAgree takes as not known.
  m_database.Exec(Table<Record>::kSelectById, {Table<Record>::Id(record)}, &AppendRow<Record>, &context);
}

template <class Record>
void FileStore<Record>::DeleteFileRow(const Record& record) {
  // Held until the method returns, so no other thread's statement on this connection comes between
  // the row's delete and that of its contents. The other writing methods do the same.
  const auto lock = m_database.Lock();
  m_database.Exec(Table<Record>::kDelete, {Table<Record>::Id(record)});
  if constexpr (KeepsContents(static_cast<Record*>(nullptr))) SyncedContents(m_database).Forget(record);
}

template <class Record>
void FileStore<Record>::InsertFileRow(const Record& record) {
  SQLite::Parameters parameters = Table<Record>::Values(record);
  // The id goes first, as in the column list of kInsert. The insert fails when a row with this id
  // exists; SaveFileRow is the call for that case.
  parameters.insert(parameters.begin(), Table<Record>::Id(record));
  const auto lock = m_database.Lock();
  m_database.Exec(Table<Record>::kInsert, parameters);
  if constexpr (KeepsContents(static_cast<Record*>(nullptr))) SyncedContents(m_database).Follow(record);
}

template <class Record>
void FileStore<Record>::UpdateFileRow(const Record& record) {
  SQLite::Parameters parameters = Table<Record>::Values(record);
  // The id goes last, for the WHERE at the end of kUpdate. An UPDATE that matches no row is no
  // error in SQLite, so a record not yet stored is not added to the table by this call.
  parameters.push_back(Table<Record>::Id(record));
  const auto lock = m_database.Lock();
  m_database.Exec(Table<Record>::kUpdate, parameters);
  if constexpr (KeepsContents(static_cast<Record*>(nullptr))) SyncedContents(m_database).Follow(record);
}

template <class Record>
void FileStore<Record>::SaveFileRow(const Record& record) {
  // One statement: every commit of a change writes a row.
  SQLite::Parameters parameters = Table<Record>::Values(record);
  parameters.insert(parameters.begin(), Table<Record>::Id(record));
  const auto lock = m_database.Lock();
  m_database.Exec(Table<Record>::kSave, parameters);
  if constexpr (KeepsContents(static_cast<Record*>(nullptr))) SyncedContents(m_database).Follow(record);
}

template <class Record>
void FileStore<Record>::SaveAllFileRows(const std::vector<Record>& list) {
  // Without the Commit at the end the inserts are undone. Two records of one id are enough for
  // that, as InsertFileRow does not replace a row.
  SQLite::Transaction transaction(m_database);
  for (const Record& record : list) {
    if (record.HasId()) InsertFileRow(record);
  }
  transaction.Commit();
}

// The method bodies are in this source file, so other sources can link only to the types
// instantiated here. A further record type needs a Table specialization, a KeepsContents overload
// and a line here.
template class FileStore<LocalFileInfo>;
template class FileStore<RemoteFileInfo>;

void CreateAttributesTable(SQLite::Connection& database) { database.Exec(kCreateAttributes); }

void ReadVersion(SQLite::Connection& database, std::vector<std::wstring>& values) {
  database.Exec(kReadVersion, &AppendText, &values);
}

void WriteVersion(SQLite::Connection& database, const std::wstring& version) {
  database.Exec(kWriteVersion, {version});
}

std::optional<LocalRootIdentity> ReadLocalRootIdentity(SQLite::Connection& database) {
  std::vector<std::wstring> ids;
  std::vector<std::wstring> paths;
  database.Exec(kReadAttribute, {std::wstring(kRootIdName)}, &AppendText, &ids);
  database.Exec(kReadAttribute, {std::wstring(kRootPathName)}, &AppendText, &paths);
  // Id and path count only as a pair: if either is missing, there is no identity. SQL failures of
  // the two reads above are thrown on; only an id text that cannot be parsed is turned into
  // nothing below.
  if (ids.size() != 1 || paths.size() != 1) return std::nullopt;
  try {
    return LocalRootIdentity{Common::NtfsId::FromText(ids.front()), paths.front()};
  } catch (const Common::Exception&) {
    return std::nullopt;
  }
}

void WriteLocalRootIdentity(SQLite::Connection& database, const LocalRootIdentity& identity) {
  // One transaction for both values, so a failure at the second does not leave the new id beside
  // the old path.
  SQLite::Transaction transaction(database);
  database.Exec(kWriteAttribute, {std::wstring(kRootIdName), identity.id.ToText()});
  database.Exec(kWriteAttribute, {std::wstring(kRootPathName), identity.path});
  transaction.Commit();
}

bool HasCurrentVersion(SQLite::Connection& database) {
  std::vector<std::wstring> values;
  try {
    ReadVersion(database, values);
  } catch (const std::exception&) {
    return false;
  }
  // A database without a version row gives an empty list and so false, as does one without the
  // table, where the read throws. The texts must match exactly.
  return values.size() == 1 && values.front() == kDatabaseVersion;
}

std::shared_ptr<SQLite::Connection> CreateNewDatabase(const std::wstring& path) {
  // The journal goes first: a journal left beside a new file would be played back into it.
  for (const wchar_t* suffix : {L"-journal", L"-wal", L"-shm", L""}) {
    try {
      Common::FileUtils::DeleteFile(path + suffix);
    } catch (const Common::ExFileUtils& e) {
      // A missing file is the normal case for the journals. Any other failure ends the call before
      // a connection is opened on the old file.
      if (!e.IsNotFound()) throw;
    }
  }
  auto database = std::make_shared<SQLite::Connection>(path);
  // Tables and version appear together: if creation breaks off, the file carries no version and
  // HasCurrentVersion answers false. Declared after the connection, the transaction is also
  // destroyed before it, so it can still roll back.
  SQLite::Transaction transaction(*database);
  CreateAttributesTable(*database);
  LocalFileStore(*database).CreateFileTable();
  RemoteFileStore(*database).CreateFileTable();
  WriteVersion(*database, kDatabaseVersion);
  transaction.Commit();
  return database;
}

}  // namespace HVXSync
