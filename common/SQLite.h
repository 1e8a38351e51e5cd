#pragma once
// A thin layer over SQLite 3 for the sync engine's per-mirror database: open a database file, run one
// statement at a time with an optional callback per result row, and bracket work in transactions.
//
// Threads: every operation of a connection is serialized by the connection's recursive mutex, so several
// threads can share one connection, and a row callback may run further statements on the same
// connection. A caller that needs several statements to run with nothing from other threads in between
// holds the mutex across them with Lock() (a Transaction does so for its whole life).
//
// Text goes through SQLite's UTF-16 interface: the program's wide strings are converted to UTF-16 code
// units on the way in and back on the way out.
//
// Values from outside (names, paths, ids) belong in bound parameters ("?" in the text, values in the
// parameter list), never in the SQL text itself.
//
// A connection keeps the statements it ran last prepared, keyed by their SQL text: running a text again
// only binds and steps. Between runs a kept statement holds no lock and no bound value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/DateTime.h"

namespace SQLite {

// Every failure of SQLite (open, prepare, bind, step); what() is SQLite's own error text.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum ColumnType {
  ColumnInteger = 1,
  ColumnFloat = 2,
  ColumnBlob = 3,
  ColumnNull = 4,
  ColumnText = 5,
};

// The columns of the current result row, by 0-based index. Valid only inside the row callback that got
// it; the callback copies what it needs.
class RowDataSet {
 public:
  virtual int GetColumnCount() = 0;
  virtual ColumnType GetColumnType(int column) = 0;
  // The column's name; null for an index out of range.
  virtual const wchar_t* GetColumnName(int column) = 0;
  // Size of the value as UTF-8 text or blob bytes / as UTF-16 text in bytes.
  virtual int GetBytes(int column) = 0;
  virtual int GetBytes16(int column) = 0;
  // The blob's bytes (GetBytes of them); null for an empty blob or NULL.
  virtual const void* GetBlob(int column) = 0;
  virtual double GetDouble(int column) = 0;
  virtual int GetInt(int column) = 0;
  virtual std::int64_t GetInt64(int column) = 0;
  // The value as UTF-8 text; empty for NULL.
  virtual std::string GetText(int column) = 0;
  // The value read as UTF-16 text and converted to a wide string; empty for NULL.
  virtual std::wstring GetText16(int column) = 0;

 protected:
  ~RowDataSet() = default;  // never deleted through this interface
};

// Called once per result row; a non-zero result stops the statement early (no error).
using RowCallback = int (*)(void* userData, RowDataSet& row);

// A value bound to one "?" of a statement, in order: NULL, an integer, a text, a blob.
using Parameter = std::variant<std::nullptr_t, std::int64_t, std::wstring, std::vector<unsigned char>>;
using Parameters = std::vector<Parameter>;

class Connection {
 public:
  // Opens the database file, creating it when missing. A failure (a missing folder, a file that cannot be
  // opened) throws SQLite::Exception with SQLite's text, for example "unable to open database file".
  explicit Connection(const std::wstring& path);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs the first statement of `sql` (the rest of the text is ignored), ignoring result rows.
  void Exec(const std::wstring& sql);
  // The same, calling `callback`(userData, row) for each result row.
  void Exec(const std::wstring& sql, RowCallback callback, void* userData);
  // The same with `parameters` bound to the statement's "?" in order; their number must match.
  void Exec(const std::wstring& sql, const Parameters& parameters);
  void Exec(const std::wstring& sql, const Parameters& parameters, RowCallback callback, void* userData);

  // "BEGIN TRANSACTION;" / "COMMIT TRANSACTION;". A failed commit leaves the transaction open.
  void BeginTransaction();
  void CommitTransaction();
  // Abandons the open transaction ("ROLLBACK TRANSACTION;"); nothing happens when SQLite has already
  // ended it by itself after an error.
  void RollbackTransaction();
  // Mirrors the last successful begin, commit or rollback made through this connection.
  bool IsInTransaction();

  // Holds the connection's mutex until the returned lock goes: statements of other threads wait, those of
  // this thread still run.
  [[nodiscard]] std::unique_lock<std::recursive_mutex> Lock();

  class Impl;

 private:
  std::shared_ptr<Impl> m_impl;
  std::recursive_mutex m_mutex;
  bool m_inTransaction = false;  // guarded by m_mutex
};

// A transaction as a scope: the constructor takes the connection's lock and begins a transaction; unless
// Commit succeeded, the destructor rolls it back (so an exception leaves nothing half written and no
// transaction open); the lock is released last. Used on one thread.
class Transaction {
 public:
  explicit Transaction(Connection& connection);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit();

 private:
  Connection& m_connection;
  std::unique_lock<std::recursive_mutex> m_lock;
  bool m_committed = false;
};

// The text in which the database keeps times: "%04d-%02d-%02d %02d:%02d:%02d" (no fraction).
std::wstring FormatDateTime(const Common::DateTime& value);

}  // namespace SQLite
