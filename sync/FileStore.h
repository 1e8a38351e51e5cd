#pragma once
// The mirror database "db.dat": the stored file records of both sides (tables "local_files" and
// "remote_files", the local rows' change times and digests in "local_contents", SyncedContents.h) and the
// format version (table "attributes"). The file keeps the table and column names,
// declared types and CREATE texts the mirror database has always had; every value travels as a bound
// parameter, so any name (quotes, percent signs, any character) is stored as it is.
//
// A FileStore works on the mirror's one connection; every call is serialized by the connection's lock,
// and the calls that run several statements hold that lock across them. SQL failures throw
// SQLite::Exception.

#include <optional>
#include <string>
#include <vector>

#include "common/NtfsId.h"
#include "common/SQLite.h"
#include "sync/FileInfo.h"

namespace Common {
class LogReceiver;
}

namespace HVXSync {

// The database's file name in the mirror's configuration folder, and the format version it must carry.
inline constexpr const wchar_t* kDatabaseFileName = L"db.dat";
inline constexpr const wchar_t* kDatabaseVersion = L"1.27";

// The rows of one side's table. Record is LocalFileInfo ("local_files", keyed by the file id's text) or
// RemoteFileInfo ("remote_files", keyed by the entry id).
template <class Record>
class FileStore {
 public:
  // `log` (may be null) hears of rows that load with a damaged field.
  explicit FileStore(SQLite::Connection& database, Common::LogReceiver* log = nullptr)
      : m_database(database), m_log(log) {}

  // Creates the table unless it exists (the local side's with its contents table).
  void CreateFileTable();
  // Appends every row, in the text order of the id column, to the list. A row whose time cannot be read
  // loads with the time unset, and the log hears of it; a local row whose id cannot be read loads with a
  // null id. A local row takes the change time its contents row keeps (none: 0).
  void LoadFileRows(std::vector<Record>& list);
  // Appends the rows stored under the record's id.
  void LoadFileRowsWithId(const Record& record, std::vector<Record>& list);
  void DeleteFileRow(const Record& record);
  void InsertFileRow(const Record& record);
  void UpdateFileRow(const Record& record);
  // Updates the row under the record's id, or inserts one when there is none.
  void SaveFileRow(const Record& record);
  // Inserts every record in list order in one transaction: all rows are stored, or, when one fails, none
  // (the failure is thrown). Records without an id are left out: nothing could find them again, and two
  // of them would claim one key.
  void SaveAllFileRows(const std::vector<Record>& list);

 private:
  SQLite::Connection& m_database;
  Common::LogReceiver* m_log;
};

using LocalFileStore = FileStore<LocalFileInfo>;
using RemoteFileStore = FileStore<RemoteFileInfo>;

// The "attributes" table, which holds the format version and the local folder's identity.
void CreateAttributesTable(SQLite::Connection& database);
// Appends the stored version value(s) to `values`.
void ReadVersion(SQLite::Connection& database, std::vector<std::wstring>& values);
void WriteVersion(SQLite::Connection& database, const std::wstring& version);

// The local folder the records were made in: its file id, and the path it had then. A folder of another id
// at that path is not the one the records describe (an empty mount point, a folder made anew).
struct LocalRootIdentity {
  Common::NtfsId id;
  std::wstring path;
};
// Nothing when the database keeps no identity (made before it was kept) or keeps a damaged one.
std::optional<LocalRootIdentity> ReadLocalRootIdentity(SQLite::Connection& database);
void WriteLocalRootIdentity(SQLite::Connection& database, const LocalRootIdentity& identity);

// Whether the database carries exactly one version value and it is kDatabaseVersion; false also when it
// cannot be read.
bool HasCurrentVersion(SQLite::Connection& database);
// Deletes the database file at `path` (with the journal SQLite may have left beside it), opens a new one
// and creates its tables with the current version. The caller has released every connection to the old
// file. Throws SQLite::Exception, or Common::ExFileUtils when the old file cannot be deleted.
std::shared_ptr<SQLite::Connection> CreateNewDatabase(const std::wstring& path);

}  // namespace HVXSync
