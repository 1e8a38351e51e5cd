#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "platform/HiveCopy.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace Platform {
namespace {

constexpr const char* kHiveFileName = "registry.db";
// "HVXR": marks a database file as a hive, so a stray SQLite file is never taken for one.
constexpr int kHiveApplicationId = 0x48565852;
constexpr int kHiveFormatVersion = 1;
constexpr sqlite3_int64 kRootKeyId = 1;

constexpr DWORD kWriteRights = kKeySetValue | kKeyCreateSubKey;

// ---------------------------------------------------------------------------------------------------
// Locations

std::string EnvironmentOr(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::string(value) : std::move(fallback);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') {
    return home;
  }
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? std::string(entry->pw_dir) : std::string("/");
}

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules ignore a relative value.
  if (xdg != nullptr && *xdg == '/') {
    return xdg;
  }
  return HomeFolder() + "/.config";
}

mode_t FolderMode(HiveSharing sharing) {
  switch (sharing) {
    case HiveSharing::User: return 0700;
    case HiveSharing::Machine: return 0755;
    case HiveSharing::Group: return 02770;
  }
  return 0700;
}

mode_t FileMode(HiveSharing sharing) {
  switch (sharing) {
    case HiveSharing::User: return 0600;
    case HiveSharing::Machine: return 0644;
    case HiveSharing::Group: return 0660;
  }
  return 0600;
}

// Folders above the hive's own folder: private for a user hive, traversable otherwise.
mode_t ParentFolderMode(HiveSharing sharing) { return sharing == HiveSharing::User ? 0700 : 0755; }

// A missing hive or folder is "not found" (2), as a missing key is, whatever part of the path is missing.
DWORD FileError(int err) { return err == ENOENT ? kErrorFileNotFound : Win32ErrorFromErrno(err); }

// Creates `folder` and its missing parents. Folders it creates get their mode exactly, whatever the umask.
DWORD MakeFolders(const std::string& folder, mode_t leafMode, mode_t parentMode) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? kErrorSuccess : kErrorPathNotFound;
  }
  if (errno != ENOENT) {
    return FileError(errno);
  }
  const std::string::size_type slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (DWORD error = MakeFolders(folder.substr(0, slash), parentMode, parentMode); error != kErrorSuccess) {
      return error;
    }
  }
  if (::mkdir(folder.c_str(), leafMode) != 0) {
    return errno == EEXIST ? kErrorSuccess : FileError(errno);  // another process was quicker
  }
  if (::chmod(folder.c_str(), leafMode) != 0) {
    return FileError(errno);
  }
  return kErrorSuccess;
}

// Creates the hive file (empty, which SQLite reads as an empty database) with its mode, unless it exists.
DWORD MakeHiveFile(const HiveLocation& hive) {
  const std::string::size_type slash = hive.file.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    const std::string folder = hive.file.substr(0, slash);
    if (DWORD error = MakeFolders(folder, FolderMode(hive.sharing), ParentFolderMode(hive.sharing));
        error != kErrorSuccess) {
      return error;
    }
  }
  int fd;
  do {
    fd = ::open(hive.file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, FileMode(hive.sharing));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno == EEXIST ? kErrorSuccess : FileError(errno);
  }
  const int chmodResult = ::fchmod(fd, FileMode(hive.sharing));
  const int chmodErrno = errno;
  ::close(fd);
  return chmodResult == 0 ? kErrorSuccess : FileError(chmodErrno);
}

// ---------------------------------------------------------------------------------------------------
// SQLite helpers

struct DatabaseCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// One use of a statement that its connection keeps prepared: when the use ends, the statement is reset and
// its bindings cleared, so between uses it holds no lock on the hive.
class Statement final {
 public:
  Statement() = default;
  ~Statement() { Release(); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return m_statement; }
  void reset(sqlite3_stmt* statement) {
    Release();
    m_statement = statement;
  }

 private:
  void Release() {
    if (m_statement != nullptr) {
      sqlite3_reset(m_statement);
      sqlite3_clear_bindings(m_statement);
      m_statement = nullptr;
    }
  }

  sqlite3_stmt* m_statement = nullptr;
};

DWORD HiveError(sqlite3* db, int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return kErrorSuccess;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return kErrorLockViolation;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return kErrorAccessDenied;
    case SQLITE_FULL: return kErrorDiskFull;
    case SQLITE_NOMEM: return kErrorNotEnoughMemory;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return kErrorBadDb;
    case SQLITE_TOOBIG: return kErrorInvalidParameter;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
      const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
      if (err != 0) {
        return FileError(err);
      }
      return (rc & 0xff) == SQLITE_CANTOPEN ? kErrorFileNotFound : kErrorInvalidFunction;
    }
    default: return kErrorInvalidFunction;
  }
}

// Names cross into SQLite as UTF-8; a NUL cannot be part of a registry name.
bool ToName(const std::wstring& name, std::string* utf8) {
  if (name.find(L'\0') != std::wstring::npos) {
    return false;
  }
  *utf8 = EncodeUtf8(name);
  return true;
}

// Splits a "\"-separated key path; "" is the root. An empty component is invalid.
bool SplitKeyPath(const std::wstring& path, std::vector<std::string>* components) {
  components->clear();
  if (path.empty()) {
    return true;
  }
  std::wstring::size_type start = 0;
  while (true) {
    const std::wstring::size_type end = path.find(L'\\', start);
    const std::wstring component = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    std::string utf8;
    if (component.empty() || !ToName(component, &utf8)) {
      return false;
    }
    components->push_back(std::move(utf8));
    if (end == std::wstring::npos) {
      return true;
    }
    start = end + 1;
  }
}

class Connection final {
 public:
  Connection(Database db, std::string file) : m_db(std::move(db)), m_file(std::move(file)) {}

  sqlite3* Get() const { return m_db.get(); }
  const std::string& File() const { return m_file; }

  DWORD Error(int rc) const {
    m_metUnrecoverableJournal = rc == SQLITE_READONLY_ROLLBACK;
    return HiveError(m_db.get(), rc);
  }

  // Whether the last failure was the journal of a writer that died inside a commit, which this connection
  // may not roll back: the hive can be written only by another account.
  bool MetUnrecoverableJournal() const { return m_metUnrecoverableJournal; }

  // The statement of `sql`, prepared on its first use and kept: a key's reads and writes are one step
  // each. A statement is in one use at a time.
  DWORD Prepare(const char* sql, Statement* statement) const {
    auto kept = m_statements.find(sql);
    if (kept == m_statements.end()) {
      sqlite3_stmt* raw = nullptr;
      const int rc = sqlite3_prepare_v3(m_db.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Error(rc);
      }
      kept = m_statements.emplace(sql, std::unique_ptr<sqlite3_stmt, StatementFinalizer>(raw)).first;
    }
    statement->reset(kept->second.get());
    return kErrorSuccess;
  }

  // Whether the hive file at the connection's path is no longer the file it opened (deleted or replaced).
  bool HasMoved() const {
    int moved = 0;
    return !m_file.empty() && sqlite3_file_control(m_db.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
  }

  DWORD Execute(const char* sql) const { return Error(sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr)); }

  bool IsReadOnly() const { return sqlite3_db_readonly(m_db.get(), "main") == 1; }

 private:
  Database m_db;
  const std::string m_file;  // empty for a copy in memory
  mutable bool m_metUnrecoverableJournal = false;
  // By SQL text; finalized before the database closes.
  mutable std::unordered_map<std::string, std::unique_ptr<sqlite3_stmt, StatementFinalizer>> m_statements;
};

// Runs `read` on the hive through `connection`, or, when the connection may not roll back what a writer
// that died inside a commit left behind, on a copy of the hive as of its last commit: a reader who may not
// write the hive still reads the settings, not an error that would pass for a missing value.
template <typename Read>
DWORD ReadCommitted(const Connection& connection, const Read& read) {
  const DWORD error = read(connection);
  if (error == kErrorSuccess || !connection.MetUnrecoverableJournal()) {
    return error;
  }
  sqlite3* raw = nullptr;
  if (DWORD copyError = Detail::OpenCommittedHiveCopy(connection.File(), kHiveBusyTimeoutMs, &raw);
      copyError != kErrorSuccess) {
    return copyError;
  }
  const Connection copy{Database(raw), std::string()};
  return read(copy);
}

// Ends an open write transaction: rolls back unless committed.
class WriteTransaction final {
 public:
  explicit WriteTransaction(const Connection& connection) : m_connection(connection) {}
  ~WriteTransaction() {
    if (m_begun) {
      sqlite3_exec(m_connection.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // Takes the hive's write lock at once, so the reads that follow see what the write will replace.
  DWORD Begin() {
    const DWORD error = m_connection.Execute("BEGIN IMMEDIATE");
    m_begun = error == kErrorSuccess;
    return error;
  }
  DWORD Commit() {
    const DWORD error = m_connection.Execute("COMMIT");
    if (error == kErrorSuccess) {
      m_begun = false;
    }
    return error;
  }

 private:
  const Connection& m_connection;
  bool m_begun = false;
};

enum class HiveState { Empty, Ready };

// Tells an empty database (a hive file just created) from a hive, and refuses anything else. One statement,
// so both facts come from the same snapshot while another process may be initializing the hive.
DWORD ReadHiveState(const Connection& connection, HiveState* state) {
  Statement statement;
  if (DWORD error = connection.Prepare(
          "SELECT application_id, (SELECT count(*) FROM sqlite_master) FROM pragma_application_id", &statement);
      error != kErrorSuccess) {
    return error;
  }
  const int rc = sqlite3_step(statement.get());
  if (rc != SQLITE_ROW) {
    return rc == SQLITE_DONE ? kErrorBadDb : connection.Error(rc);
  }
  const sqlite3_int64 applicationId = sqlite3_column_int64(statement.get(), 0);
  const sqlite3_int64 objects = sqlite3_column_int64(statement.get(), 1);
  if (applicationId == kHiveApplicationId) {
    *state = HiveState::Ready;
  } else if (applicationId == 0 && objects == 0) {
    *state = HiveState::Empty;
  } else {
    return kErrorBadDb;
  }
  return kErrorSuccess;
}

DWORD InitializeHive(const Connection& connection) {
  WriteTransaction transaction(connection);
  if (DWORD error = transaction.Begin(); error != kErrorSuccess) {
    return error;
  }
  HiveState state = HiveState::Empty;
  if (DWORD error = ReadHiveState(connection, &state); error != kErrorSuccess) {
    return error;
  }
  if (state == HiveState::Ready) {
    return kErrorSuccess;  // another process initialized it first
  }
  // NOCASE folds ASCII letters only, which is how the registry compares names.
  static const char* const kSchema =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
      " UNIQUE(parent, name));"
      "INSERT INTO keys(id, parent, name) VALUES(1, 0, '');"
      "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL,"
      " data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;"
      "PRAGMA application_id = 1213618258;"
      "PRAGMA user_version = 1;";
  static_assert(kHiveApplicationId == 1213618258 && kHiveFormatVersion == 1, "keep the schema text in step");
  if (DWORD error = connection.Execute(kSchema); error != kErrorSuccess) {
    return error;
  }
  return transaction.Commit();
}

// Opens the hive's database, for writing where this process may write the file (SQLite opens it read-only
// otherwise): a connection that may write rolls back what a writer that died inside a commit left behind,
// even when it is used only to read. With `create`, a missing hive file is created first and an empty one
// initialized; without, the hive's state is left to the caller (CheckHive).
DWORD OpenHive(const HiveLocation& hive, bool create, std::unique_ptr<Connection>* out) {
  if (create) {
    if (DWORD error = MakeHiveFile(hive); error != kErrorSuccess) {
      return error;
    }
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(hive.file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto connection = std::make_unique<Connection>(Database(raw), hive.file);
  if (rc != SQLITE_OK) {
    return connection->Error(rc);
  }
  sqlite3_busy_timeout(raw, kHiveBusyTimeoutMs);
  sqlite3_extended_result_codes(raw, 1);
  // A deleted value (a proxy password no longer used) leaves no copy in the file's free space, whatever
  // default the SQLite build has.
  sqlite3_exec(raw, "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
  if (create) {
    HiveState state = HiveState::Empty;
    if (DWORD error = ReadHiveState(*connection, &state); error != kErrorSuccess) {
      return error;
    }
    if (state == HiveState::Empty) {
      if (connection->IsReadOnly()) {
        return kErrorAccessDenied;
      }
      if (DWORD error = InitializeHive(*connection); error != kErrorSuccess) {
        return error;
      }
    }
  }
  *out = std::move(connection);
  return kErrorSuccess;
}

// A missing or still empty hive is "not found", as a missing key is.
DWORD CheckHive(const Connection& connection) {
  HiveState state = HiveState::Empty;
  if (DWORD error = ReadHiveState(connection, &state); error != kErrorSuccess) {
    return error;
  }
  return state == HiveState::Ready ? kErrorSuccess : kErrorFileNotFound;
}

DWORD FindChildKey(const Connection& connection, sqlite3_int64 parent, const std::string& name, sqlite3_int64* id) {
  Statement statement;
  if (DWORD error = connection.Prepare("SELECT id FROM keys WHERE parent = ?1 AND name = ?2", &statement);
      error != kErrorSuccess) {
    return error;
  }
  sqlite3_bind_int64(statement.get(), 1, parent);
  sqlite3_bind_text(statement.get(), 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_ROW) {
    *id = sqlite3_column_int64(statement.get(), 0);
    return kErrorSuccess;
  }
  return rc == SQLITE_DONE ? kErrorFileNotFound : connection.Error(rc);
}

DWORD InsertChildKey(const Connection& connection, sqlite3_int64 parent, const std::string& name, sqlite3_int64* id) {
  Statement statement;
  if (DWORD error = connection.Prepare("INSERT INTO keys(parent, name) VALUES(?1, ?2)", &statement);
      error != kErrorSuccess) {
    return error;
  }
  sqlite3_bind_int64(statement.get(), 1, parent);
  sqlite3_bind_text(statement.get(), 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(statement.get());
  if (rc != SQLITE_DONE) {
    return connection.Error(rc);
  }
  *id = sqlite3_last_insert_rowid(connection.Get());
  return kErrorSuccess;
}

// Walks the existing part of a key path. `found` is the number of components that exist; `id` is the
// last existing key.
DWORD WalkKeyPath(const Connection& connection, const std::vector<std::string>& components, std::size_t* found,
                  sqlite3_int64* id) {
  *id = kRootKeyId;
  *found = 0;
  for (const std::string& component : components) {
    sqlite3_int64 child = 0;
    const DWORD error = FindChildKey(connection, *id, component, &child);
    if (error == kErrorFileNotFound) {
      return kErrorSuccess;
    }
    if (error != kErrorSuccess) {
      return error;
    }
    *id = child;
    ++*found;
  }
  return kErrorSuccess;
}

// ---------------------------------------------------------------------------------------------------
// Keys

class HiveKey final : public RegistryKey {
 public:
  HiveKey(std::unique_ptr<Connection> connection, sqlite3_int64 id, DWORD access)
      : m_connection(std::move(connection)), m_id(id), m_access(access) {}

  DWORD QueryValue(const std::wstring& name, DWORD* type, std::uint8_t* data, DWORD* size) override {
    if (m_connection->HasMoved()) {
      return kErrorKeyDeleted;
    }
    if ((m_access & kKeyQueryValue) == 0) {
      return kErrorAccessDenied;
    }
    if (size == nullptr && data != nullptr) {
      return kErrorInvalidParameter;
    }
    std::optional<RegistryValue> value;
    if (DWORD error =
            ReadCommitted(*m_connection, [&](const Connection& reader) { return Read(reader, name, &value); });
        error != kErrorSuccess) {
      return error;
    }
    if (!value) {
      return kErrorFileNotFound;
    }
    if (type != nullptr) {
      *type = value->type;
    }
    if (size == nullptr) {
      return kErrorSuccess;
    }
    const DWORD needed = static_cast<DWORD>(value->data.size());
    if (data == nullptr) {
      *size = needed;
      return kErrorSuccess;
    }
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    if (needed != 0) {
      std::memcpy(data, value->data.data(), needed);
    }
    *size = needed;
    return kErrorSuccess;
  }

  DWORD SetValue(const std::wstring& name, DWORD type, const std::uint8_t* data, DWORD size) override {
    if (m_connection->HasMoved()) {
      return kErrorKeyDeleted;
    }
    if ((m_access & kKeySetValue) == 0) {
      return kErrorAccessDenied;
    }
    if (data == nullptr && size != 0) {
      return kErrorInvalidParameter;
    }
    RegistryValue value{type, std::vector<std::uint8_t>(data, data + size)};
    return Write(name, value);
  }

  DWORD DeleteValue(const std::wstring& name) override {
    if (m_connection->HasMoved()) {
      return kErrorKeyDeleted;
    }
    if ((m_access & kKeySetValue) == 0) {
      return kErrorAccessDenied;
    }
    std::string utf8;
    if (!ToName(name, &utf8)) {
      return kErrorInvalidParameter;
    }
    Statement statement;
    if (DWORD error = m_connection->Prepare("DELETE FROM vals WHERE key = ?1 AND name = ?2", &statement);
        error != kErrorSuccess) {
      return error;
    }
    sqlite3_bind_int64(statement.get(), 1, m_id);
    sqlite3_bind_text(statement.get(), 2, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement.get());
    if (rc != SQLITE_DONE) {
      return m_connection->Error(rc);
    }
    return sqlite3_changes(m_connection->Get()) == 0 ? kErrorFileNotFound : kErrorSuccess;
  }

  DWORD UpdateValue(
      const std::wstring& name,
      const std::function<std::optional<RegistryValue>(const std::optional<RegistryValue>&)>& update) override {
    if (m_connection->HasMoved()) {
      return kErrorKeyDeleted;
    }
    if ((m_access & (kKeyQueryValue | kKeySetValue)) != (kKeyQueryValue | kKeySetValue)) {
      return kErrorAccessDenied;
    }
    WriteTransaction transaction(*m_connection);
    if (DWORD error = transaction.Begin(); error != kErrorSuccess) {
      return error;
    }
    std::optional<RegistryValue> current;
    if (DWORD error = Read(*m_connection, name, &current); error != kErrorSuccess) {
      return error;
    }
    const std::optional<RegistryValue> next = update(current);  // a throw rolls back (transaction's destructor)
    if (next) {
      if (DWORD error = Write(name, *next); error != kErrorSuccess) {
        return error;
      }
    }
    return transaction.Commit();
  }

  DWORD EnumKey(DWORD index, std::wstring* name) override {
    if (m_connection->HasMoved()) {
      return kErrorKeyDeleted;
    }
    if ((m_access & kKeyEnumerateSubKeys) == 0) {
      return kErrorAccessDenied;
    }
    return Enumerate("SELECT name FROM keys WHERE parent = ?1 ORDER BY name LIMIT 1 OFFSET ?2", index, name);
  }

  DWORD EnumValue(DWORD index, std::wstring* name) override {
    if (m_connection->HasMoved()) {
      return kErrorKeyDeleted;
    }
    if ((m_access & kKeyQueryValue) == 0) {
      return kErrorAccessDenied;
    }
    return Enumerate("SELECT name FROM vals WHERE key = ?1 ORDER BY name LIMIT 1 OFFSET ?2", index, name);
  }

 private:
  DWORD Read(const Connection& connection, const std::wstring& name, std::optional<RegistryValue>* value) const {
    std::string utf8;
    if (!ToName(name, &utf8)) {
      return kErrorInvalidParameter;
    }
    Statement statement;
    if (DWORD error = connection.Prepare("SELECT type, data FROM vals WHERE key = ?1 AND name = ?2", &statement);
        error != kErrorSuccess) {
      return error;
    }
    sqlite3_bind_int64(statement.get(), 1, m_id);
    sqlite3_bind_text(statement.get(), 2, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) {
      value->reset();
      return kErrorSuccess;
    }
    if (rc != SQLITE_ROW) {
      return connection.Error(rc);
    }
    RegistryValue result;
    result.type = static_cast<DWORD>(sqlite3_column_int64(statement.get(), 0));
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement.get(), 1));
    const int length = sqlite3_column_bytes(statement.get(), 1);
    if (bytes != nullptr && length > 0) {
      result.data.assign(bytes, bytes + length);
    }
    *value = std::move(result);
    return kErrorSuccess;
  }

  DWORD Write(const std::wstring& name, const RegistryValue& value) const {
    std::string utf8;
    if (!ToName(name, &utf8)) {
      return kErrorInvalidParameter;
    }
    Statement statement;
    // The upsert keeps the name's first spelling, as the registry does.
    if (DWORD error =
            m_connection->Prepare("INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
                                  " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data",
                                  &statement);
        error != kErrorSuccess) {
      return error;
    }
    sqlite3_bind_int64(statement.get(), 1, m_id);
    sqlite3_bind_text(statement.get(), 2, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement.get(), 3, value.type);
    if (value.data.empty()) {
      sqlite3_bind_zeroblob(statement.get(), 4, 0);  // a null pointer would bind NULL, not an empty value
    } else {
      sqlite3_bind_blob(statement.get(), 4, value.data.data(), static_cast<int>(value.data.size()), SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(statement.get());
    return rc == SQLITE_DONE ? kErrorSuccess : m_connection->Error(rc);
  }

  DWORD Enumerate(const char* sql, DWORD index, std::wstring* name) const {
    return ReadCommitted(*m_connection,
                         [&](const Connection& reader) { return EnumerateOn(reader, sql, index, name); });
  }

  DWORD EnumerateOn(const Connection& connection, const char* sql, DWORD index, std::wstring* name) const {
    Statement statement;
    if (DWORD error = connection.Prepare(sql, &statement); error != kErrorSuccess) {
      return error;
    }
    sqlite3_bind_int64(statement.get(), 1, m_id);
    sqlite3_bind_int64(statement.get(), 2, index);
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) {
      return kErrorNoMoreItems;
    }
    if (rc != SQLITE_ROW) {
      return connection.Error(rc);
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
    *name = DecodeUtf8Lenient(text != nullptr ? std::string(text, sqlite3_column_bytes(statement.get(), 0)) : "");
    return kErrorSuccess;
  }

  std::unique_ptr<Connection> m_connection;
  const sqlite3_int64 m_id;
  const DWORD m_access;
};

// ---------------------------------------------------------------------------------------------------
// The registry

class HiveRegistry final : public Registry {
 public:
  HiveRegistry(HiveLocation localMachine, HiveLocation currentUser)
      : m_localMachine(std::move(localMachine)), m_currentUser(std::move(currentUser)) {}

  DWORD OpenKey(RegistryRoot root, const std::wstring& subkey, DWORD access,
                std::unique_ptr<RegistryKey>* key) override {
    std::vector<std::string> components;
    if (!SplitKeyPath(subkey, &components)) {
      return kErrorInvalidParameter;
    }
    std::unique_ptr<Connection> connection;
    if (DWORD error = OpenHive(Hive(root), false, &connection); error != kErrorSuccess) {
      return error;
    }
    if ((access & kWriteRights) != 0 && connection->IsReadOnly()) {
      return kErrorAccessDenied;
    }
    sqlite3_int64 id = 0;
    const DWORD error = ReadCommitted(*connection, [&](const Connection& reader) -> DWORD {
      if (DWORD stateError = CheckHive(reader); stateError != kErrorSuccess) {
        return stateError;
      }
      std::size_t found = 0;
      if (DWORD walkError = WalkKeyPath(reader, components, &found, &id); walkError != kErrorSuccess) {
        return walkError;
      }
      return found == components.size() ? kErrorSuccess : kErrorFileNotFound;
    });
    if (error != kErrorSuccess) {
      return error;
    }
    *key = std::make_unique<HiveKey>(std::move(connection), id, access);
    return kErrorSuccess;
  }

  DWORD CreateKey(RegistryRoot root, const std::wstring& subkey, DWORD access, std::unique_ptr<RegistryKey>* key,
                  bool* created) override {
    std::vector<std::string> components;
    std::unique_ptr<Connection> connection;
    if (DWORD error = OpenForWriting(root, subkey, true, &components, &connection); error != kErrorSuccess) {
      return error;
    }
    WriteTransaction transaction(*connection);
    if (DWORD error = transaction.Begin(); error != kErrorSuccess) {
      return error;
    }
    std::size_t found = 0;
    sqlite3_int64 id = 0;
    if (DWORD error = WalkKeyPath(*connection, components, &found, &id); error != kErrorSuccess) {
      return error;
    }
    for (std::size_t i = found; i < components.size(); ++i) {
      if (DWORD error = InsertChildKey(*connection, id, components[i], &id); error != kErrorSuccess) {
        return error;
      }
    }
    if (DWORD error = transaction.Commit(); error != kErrorSuccess) {
      return error;
    }
    if (created != nullptr) {
      *created = found != components.size();
    }
    *key = std::make_unique<HiveKey>(std::move(connection), id, access);
    return kErrorSuccess;
  }

  DWORD DeleteTree(RegistryRoot root, const std::wstring& subkey) override {
    std::vector<std::string> components;
    std::unique_ptr<Connection> connection;
    if (DWORD error = OpenForWriting(root, subkey, false, &components, &connection); error != kErrorSuccess) {
      return error;
    }
    if (components.empty()) {
      return kErrorInvalidParameter;
    }
    WriteTransaction transaction(*connection);
    if (DWORD error = transaction.Begin(); error != kErrorSuccess) {
      return error;
    }
    if (DWORD error = CheckHive(*connection); error != kErrorSuccess) {
      return error;
    }
    std::size_t found = 0;
    sqlite3_int64 id = 0;
    if (DWORD error = WalkKeyPath(*connection, components, &found, &id); error != kErrorSuccess) {
      return error;
    }
    if (found != components.size()) {
      return kErrorFileNotFound;
    }
    static const char* const kDeleteValues =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
        " DELETE FROM vals WHERE key IN (SELECT id FROM tree)";
    static const char* const kDeleteKeys =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)"
        " DELETE FROM keys WHERE id IN (SELECT id FROM tree)";
    for (const char* sql : {kDeleteValues, kDeleteKeys}) {
      Statement statement;
      if (DWORD error = connection->Prepare(sql, &statement); error != kErrorSuccess) {
        return error;
      }
      sqlite3_bind_int64(statement.get(), 1, id);
      if (const int rc = sqlite3_step(statement.get()); rc != SQLITE_DONE) {
        return connection->Error(rc);
      }
    }
    return transaction.Commit();
  }

 private:
  // Splits `subkey` and opens the hive of `root` for a write (`create`: the hive file too when it is
  // missing): 87 for a bad path, the hive's open error, or 5 where this process may not write the hive.
  DWORD OpenForWriting(RegistryRoot root, const std::wstring& subkey, bool create, std::vector<std::string>* components,
                       std::unique_ptr<Connection>* connection) const {
    if (!SplitKeyPath(subkey, components)) {
      return kErrorInvalidParameter;
    }
    if (DWORD error = OpenHive(Hive(root), create, connection); error != kErrorSuccess) {
      return error;
    }
    return (*connection)->IsReadOnly() ? kErrorAccessDenied : kErrorSuccess;
  }

  const HiveLocation& Hive(RegistryRoot root) const {
    return root == RegistryRoot::LocalMachine ? m_localMachine : m_currentUser;
  }

  const HiveLocation m_localMachine;
  const HiveLocation m_currentUser;
};

}  // namespace

HiveLocation UserHiveLocation() {
  return {EnvironmentOr("HVX_USER_HIVE_DIR", UserConfigFolder() + "/hvx") + "/" + kHiveFileName, HiveSharing::User};
}

HiveLocation MachineHiveLocation() {
  return {EnvironmentOr("HVX_MACHINE_HIVE_DIR", "/etc/hvx") + "/" + kHiveFileName, HiveSharing::Machine};
}

std::vector<std::string> MovedHiveVariables() {
  std::vector<std::string> moved;
  for (const char* name : {"HVX_USER_HIVE_DIR", "HVX_MACHINE_HIVE_DIR", "HVX_SERVER_HIVE_DIR"}) {
    const std::string folder = EnvironmentOr(name, "");
    if (folder.empty()) {
      continue;
    }
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    moved.push_back(std::string(name) + "=" + (error ? folder : absolute.string()));
  }
  return moved;
}

HiveLocation ServerHiveLocation() {
  return {EnvironmentOr("HVX_SERVER_HIVE_DIR", "/etc/hvx/server") + "/" + kHiveFileName, HiveSharing::Group};
}

std::unique_ptr<Registry> CreateRegistry(HiveLocation localMachine, HiveLocation currentUser) {
  return std::make_unique<HiveRegistry>(std::move(localMachine), std::move(currentUser));
}

}  // namespace Platform
