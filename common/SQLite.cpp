#include "common/SQLite.h"

#include <sqlite3.h>

#include <list>
#include <string_view>
#include <unordered_map>

#include "common/Text.h"
#include "platform/FileSystem.h"

namespace SQLite {
namespace {

ColumnType ToColumnType(int sqliteType) {
  switch (sqliteType) {
    case SQLITE_INTEGER: return ColumnInteger;
    case SQLITE_FLOAT: return ColumnFloat;
    case SQLITE_BLOB: return ColumnBlob;
    case SQLITE_TEXT: return ColumnText;
    default: return ColumnNull;
  }
}

class RowDataSetImpl final : public RowDataSet {
 public:
  explicit RowDataSetImpl(sqlite3_stmt* statement) : m_statement(statement), m_count(sqlite3_column_count(statement)) {}

  int GetColumnCount() override { return m_count; }
  ColumnType GetColumnType(int column) override { return ToColumnType(sqlite3_column_type(m_statement, column)); }
  const wchar_t* GetColumnName(int column) override {
    if (column < 0 || column >= m_count) return nullptr;
    // Most callbacks never ask for names: they are read on the first request, all at once.
    if (m_names.empty()) {
      m_names.reserve(static_cast<std::size_t>(m_count));
      for (int i = 0; i < m_count; ++i) {
        const auto* name = static_cast<const char16_t*>(sqlite3_column_name16(m_statement, i));
        m_names.push_back(name != nullptr ? Common::FromUtf16(name) : std::wstring());
      }
    }
    return m_names[static_cast<std::size_t>(column)].c_str();
  }
  int GetBytes(int column) override { return sqlite3_column_bytes(m_statement, column); }
  int GetBytes16(int column) override { return sqlite3_column_bytes16(m_statement, column); }
  const void* GetBlob(int column) override { return sqlite3_column_blob(m_statement, column); }
  double GetDouble(int column) override { return sqlite3_column_double(m_statement, column); }
  int GetInt(int column) override { return sqlite3_column_int(m_statement, column); }
  std::int64_t GetInt64(int column) override { return sqlite3_column_int64(m_statement, column); }
  std::string GetText(int column) override {
    // The pointer first, then its size: that is the order SQLite keeps both valid in.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (text == nullptr) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
  }
  std::wstring GetText16(int column) override {
    const auto* units = static_cast<const char16_t*>(sqlite3_column_text16(m_statement, column));
    if (units == nullptr) return {};
    const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes16(m_statement, column));
    return Common::FromUtf16(std::u16string(units, bytes / sizeof(char16_t)));
  }

 private:
  sqlite3_stmt* m_statement;
  int m_count;
  std::vector<std::wstring> m_names;
};

// How many prepared statements a connection keeps. The engine runs a few dozen texts over and over; texts
// that carry their values (escaped literals) only pass through and fall out again.
constexpr std::size_t kStatementCacheSize = 64;

}  // namespace

class Connection::Impl {
 public:
  explicit Impl(const std::wstring& path) {
    // A new database is made through the file system first, so it gets the mode the file system gives
    // files in its folder (private data is the user's alone), where SQLite would make it open to all to
    // read; its journals take the database's mode. An empty file is an empty database.
    if (!path.empty() && path != L":memory:") {
      std::unique_ptr<Platform::FileHandle> created;
      Platform::CurrentFileSystem().CreateFile(path, Platform::kGenericWrite,
                                               Platform::kFileShareRead | Platform::kFileShareWrite,
                                               Platform::kCreateNew, 0, created);
    }
    // The file name goes to the file system as its own bytes (so names that are not UTF-8 still open).
    const int result = sqlite3_open_v2(Common::ToFileNameBytes(path).c_str(), &m_db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (result != SQLITE_OK) {
      const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(result);
      sqlite3_close(m_db);
      throw Exception(message);
    }
    // A database created through SQLite's UTF-16 opening keeps its text as UTF-16; new files get the same
    // layout (an existing file keeps its own).
    if (sqlite3_exec(m_db, "PRAGMA encoding = 'UTF-16';", nullptr, nullptr, nullptr) != SQLITE_OK) {
      const std::string message = sqlite3_errmsg(m_db);
      sqlite3_close(m_db);
      throw Exception(message);
    }
  }
  virtual ~Impl() {
    // A handle with statements left is not closed: the cache goes first.
    for (Cached& cached : m_cache) sqlite3_finalize(cached.statement);
    sqlite3_close(m_db);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Exec(const std::wstring& sql, const Parameters& parameters, RowCallback callback, void* userData) {
    // Bound texts are handed to SQLite without a copy: they live here until the statement is released.
    std::vector<std::u16string> texts;
    const Lease statement = Acquire(sql);
    if (statement.Get() == nullptr) {  // only blanks or comments: nothing to run
      Bind(nullptr, parameters, texts);
      return;
    }
    Bind(statement.Get(), parameters, texts);
    std::unique_ptr<RowDataSetImpl> row;
    for (;;) {
      const int step = sqlite3_step(statement.Get());
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) Fail();
      if (!row) row = std::make_unique<RowDataSetImpl>(statement.Get());
      if (callback != nullptr && callback(userData, *row) != 0) break;
    }
  }

  bool IsAutocommit() const { return sqlite3_get_autocommit(m_db) != 0; }

 private:
  // A prepared statement kept for its SQL text. Busy while an Exec runs it: a row callback that runs the
  // same text again gets a statement of its own.
  struct Cached {
    std::wstring sql;
    sqlite3_stmt* statement;
    bool busy = false;
  };
  using CacheList = std::list<Cached>;  // the most recently used first

  // One Exec's use of a statement. Its release resets it (which also ends a statement stopped early or
  // failed) and drops its bindings, so a cached statement holds neither a read lock nor the caller's
  // values; a statement that is not cached is finalized.
  class Lease {
   public:
    Lease(sqlite3_stmt* statement, Cached* cached) : m_statement(statement), m_cached(cached) {}
    ~Lease() {
      if (m_cached == nullptr) {
        sqlite3_finalize(m_statement);
        return;
      }
      sqlite3_reset(m_statement);
      sqlite3_clear_bindings(m_statement);
      m_cached->busy = false;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    sqlite3_stmt* Get() const { return m_statement; }

   private:
    sqlite3_stmt* m_statement;
    Cached* m_cached;
  };

  Lease Acquire(const std::wstring& sql) {
    if (auto found = m_index.find(sql); found != m_index.end()) {
      const CacheList::iterator entry = found->second;
      if (!entry->busy) {
        m_cache.splice(m_cache.begin(), m_cache, entry);
        entry->busy = true;
        return Lease(entry->statement, &*entry);
      }
      return Lease(Prepare(sql, false), nullptr);
    }
    sqlite3_stmt* statement = Prepare(sql, true);
    if (statement == nullptr || !MakeRoom()) return Lease(statement, nullptr);
    m_cache.push_front(Cached{sql, statement, true});
    m_index.emplace(m_cache.front().sql, m_cache.begin());
    return Lease(statement, &m_cache.front());
  }

  sqlite3_stmt* Prepare(const std::wstring& sql, bool keep) {
    const std::u16string text = Common::ToUtf16(sql);
    sqlite3_stmt* statement = nullptr;
    // Only the first statement of the text is prepared; the length includes the terminator, which spares
    // SQLite a search for it.
    if (sqlite3_prepare16_v3(m_db, text.c_str(), static_cast<int>((text.size() + 1) * sizeof(char16_t)),
                             keep ? SQLITE_PREPARE_PERSISTENT : 0, &statement, nullptr) != SQLITE_OK) {
      Fail();
    }
    return statement;
  }

  // Makes room for one more statement by dropping the least recently used idle one; false when every kept
  // statement is busy.
  bool MakeRoom() {
    if (m_cache.size() < kStatementCacheSize) return true;
    for (auto entry = m_cache.end(); entry != m_cache.begin();) {
      --entry;
      if (entry->busy) continue;
      m_index.erase(entry->sql);
      sqlite3_finalize(entry->statement);
      m_cache.erase(entry);
      return true;
    }
    return false;
  }

  [[noreturn]] void Fail() const { throw Exception(sqlite3_errmsg(m_db)); }

  void Bind(sqlite3_stmt* statement, const Parameters& parameters, std::vector<std::u16string>& texts) const {
    const int expected = statement != nullptr ? sqlite3_bind_parameter_count(statement) : 0;
    if (static_cast<std::size_t>(expected) != parameters.size()) {
      throw Exception("the statement has " + std::to_string(expected) + " parameters, " +
                      std::to_string(parameters.size()) + " were given");
    }
    texts.reserve(parameters.size());
    for (int i = 1; i <= expected; ++i) {
      const Parameter& value = parameters[static_cast<std::size_t>(i - 1)];
      int result = SQLITE_OK;
      if (std::holds_alternative<std::nullptr_t>(value)) {
        result = sqlite3_bind_null(statement, i);
      } else if (const auto* number = std::get_if<std::int64_t>(&value)) {
        result = sqlite3_bind_int64(statement, i, *number);
      } else if (const auto* wide = std::get_if<std::wstring>(&value)) {
        const std::u16string& units = texts.emplace_back(Common::ToUtf16(*wide));
        result = sqlite3_bind_text16(statement, i, units.data(), static_cast<int>(units.size() * sizeof(char16_t)),
                                     SQLITE_STATIC);
      } else {
        const auto& blob = std::get<std::vector<unsigned char>>(value);
        // A null pointer would bind NULL: an empty blob is bound as a zero-length blob. The caller's
        // parameters outlive the statement's use of them.
        result = blob.empty()
                     ? sqlite3_bind_zeroblob(statement, i, 0)
                     : sqlite3_bind_blob(statement, i, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
      }
      if (result != SQLITE_OK) Fail();
    }
  }

  sqlite3* m_db = nullptr;
  CacheList m_cache;
  std::unordered_map<std::wstring_view, CacheList::iterator> m_index;  // keys view the entries' texts
};

Connection::Connection(const std::wstring& path) : m_impl(std::make_shared<Impl>(path)) {}

Connection::~Connection() = default;

void Connection::Exec(const std::wstring& sql) { Exec(sql, Parameters(), nullptr, nullptr); }

void Connection::Exec(const std::wstring& sql, RowCallback callback, void* userData) {
  Exec(sql, Parameters(), callback, userData);
}

void Connection::Exec(const std::wstring& sql, const Parameters& parameters) {
  Exec(sql, parameters, nullptr, nullptr);
}

void Connection::Exec(const std::wstring& sql, const Parameters& parameters, RowCallback callback, void* userData) {
  const std::lock_guard lock(m_mutex);
  m_impl->Exec(sql, parameters, callback, userData);
}

void Connection::BeginTransaction() {
  const std::lock_guard lock(m_mutex);
  m_impl->Exec(L"BEGIN TRANSACTION;", Parameters(), nullptr, nullptr);
  m_inTransaction = true;
}

void Connection::CommitTransaction() {
  const std::lock_guard lock(m_mutex);
  m_impl->Exec(L"COMMIT TRANSACTION;", Parameters(), nullptr, nullptr);
  m_inTransaction = false;
}

void Connection::RollbackTransaction() {
  const std::lock_guard lock(m_mutex);
  // Some errors (a full disk, an I/O error) make SQLite roll back by itself; a second rollback would fail.
  if (!m_impl->IsAutocommit()) m_impl->Exec(L"ROLLBACK TRANSACTION;", Parameters(), nullptr, nullptr);
  m_inTransaction = false;
}

bool Connection::IsInTransaction() {
  const std::lock_guard lock(m_mutex);
  return m_inTransaction;
}

std::unique_lock<std::recursive_mutex> Connection::Lock() { return std::unique_lock(m_mutex); }

Transaction::Transaction(Connection& connection) : m_connection(connection), m_lock(connection.Lock()) {
  m_connection.BeginTransaction();
}

Transaction::~Transaction() {
  if (m_committed) return;
  try {
    m_connection.RollbackTransaction();
  } catch (const std::exception&) {
    // Nothing more can be done here; the failure that brought us here is the one that counts.
  }
}

void Transaction::Commit() {
  m_connection.CommitTransaction();
  m_committed = true;
}

std::wstring FormatDateTime(const Common::DateTime& value) { return Common::ToWString(value); }

}  // namespace SQLite
