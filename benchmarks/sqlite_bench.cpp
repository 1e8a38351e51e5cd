// 100,000 inserts of a file row (path text and size) in one transaction, as the sync engine writes a
// folder's records: through SQLite::Connection with bound parameters, and straight through SQLite's C API
// with one prepared statement, which is the floor. Each iteration fills a new database file; the time
// includes the commit. Items are inserts.
//
// BM_ConnectionQueries reads the rows back one at a time by key, each its own statement run.

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/SQLite.h"
#include "common/Text.h"
#include "testing/support/TempFolder.h"

namespace {

constexpr int kRows = 100000;
const char kCreate[] = "CREATE TABLE files (id INTEGER PRIMARY KEY, path TEXT NOT NULL, size INTEGER);";

// A folder for the databases of one benchmark, removed at the end.
class DatabaseFolder {
 public:
  bool Ok() const { return true; }
  // A new database file name for each call.
  std::string Next() { return (m_folder.path() / ("db" + std::to_string(m_count++) + ".dat")).string(); }

 private:
  const TestSupport::TempFolder m_folder{"hvx-sqlite-bench"};
  int m_count = 0;
};

std::wstring PathOf(int row) { return L"/Projects/2026/Reports/file-" + std::to_wstring(row) + L".docx"; }

void BM_CApiInserts(benchmark::State& state) {
  DatabaseFolder folder;
  if (!folder.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = nullptr;
    sqlite3_open(folder.Next().c_str(), &db);
    sqlite3_exec(db, "PRAGMA encoding = 'UTF-16';", nullptr, nullptr, nullptr);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    state.ResumeTiming();

    sqlite3_exec(db, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO files (path, size) VALUES (?, ?);", -1, &insert, nullptr);
    for (int row = 0; row < kRows; ++row) {
      // The text as the program holds it, turned into what the database keeps: as the wrapper must.
      const std::u16string path = Common::ToUtf16(PathOf(row));
      sqlite3_bind_text16(insert, 1, path.data(), static_cast<int>(path.size() * sizeof(char16_t)), SQLITE_STATIC);
      sqlite3_bind_int64(insert, 2, row);
      if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);

    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_CApiInserts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ConnectionInserts(benchmark::State& state) {
  DatabaseFolder folder;
  if (!folder.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto db = std::make_unique<SQLite::Connection>(Common::FromUtf8(folder.Next()));
    db->Exec(Common::FromUtf8(kCreate));
    state.ResumeTiming();

    SQLite::Transaction transaction(*db);
    for (int row = 0; row < kRows; ++row) {
      db->Exec(L"INSERT INTO files (path, size) VALUES (?, ?);", {PathOf(row), std::int64_t{row}});
    }
    transaction.Commit();

    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ConnectionInserts)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int TakeSize(void* userData, SQLite::RowDataSet& row) {
  *static_cast<std::int64_t*>(userData) += row.GetInt64(0);
  return 0;
}

void BM_ConnectionQueries(benchmark::State& state) {
  DatabaseFolder folder;
  if (!folder.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  SQLite::Connection db(Common::FromUtf8(folder.Next()));
  db.Exec(Common::FromUtf8(kCreate));
  {
    SQLite::Transaction transaction(db);
    for (int row = 0; row < kRows; ++row) {
      db.Exec(L"INSERT INTO files (path, size) VALUES (?, ?);", {PathOf(row), std::int64_t{row}});
    }
    transaction.Commit();
  }
  std::int64_t row = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    db.Exec(L"SELECT size FROM files WHERE id = ?;", {row % kRows + 1}, TakeSize, &total);
    ++row;
  }
  benchmark::DoNotOptimize(total);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectionQueries)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
