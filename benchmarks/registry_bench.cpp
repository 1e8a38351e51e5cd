// Settings reads and writes through the registry accessor of the desktop edition, on hives in a temporary
// folder, against the floor: the same DWORD read straight from the hive's SQLite file with one prepared
// statement on a connection that stays open. Items are reads or writes.
//
// BM_AccessorReadDword reads a user DWORD through one accessor, as the programs do through the
// process-wide one; BM_KeyQueryValue reads it through an open registry key; BM_AccessorWriteDword
// writes it.

#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ipc/EditionRegistryAccessors.h"
#include "platform/Registry.h"
#include "testing/support/TempFolder.h"

namespace {

// Hives in a folder of their own, removed at the end, with the value "Interval" written once.
class Hives {
 public:
  Hives() {
    m_registry =
        Platform::CreateRegistry({(m_folder.path() / "machine/registry.db").string(), Platform::HiveSharing::User},
                                 {UserHive(), Platform::HiveSharing::User});
    CHVXERegistryAccessor(m_registry).WriteUserDword(L"Interval", 600);
  }
  bool Ok() const { return m_registry != nullptr; }
  std::shared_ptr<Platform::Registry> Registry() const { return m_registry; }
  std::string UserHive() const { return (m_folder.path() / "user/registry.db").string(); }

 private:
  const TestSupport::TempFolder m_folder{"hvx-registry-bench"};
  std::shared_ptr<Platform::Registry> m_registry;
};

void BM_SqliteRead(benchmark::State& state) {
  Hives hives;
  if (!hives.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  sqlite3* db = nullptr;
  sqlite3_open_v2(hives.UserHive().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* read = nullptr;
  // The value of a key known by its id, as an open key knows it.
  sqlite3_prepare_v2(db, "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2", -1, &read, nullptr);
  sqlite3_int64 key = 0;
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT key FROM vals WHERE name = 'Interval'", -1, &find, nullptr);
  if (sqlite3_step(find) == SQLITE_ROW) key = sqlite3_column_int64(find, 0);
  sqlite3_finalize(find);
  std::uint32_t value = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(read, 1, key);
    sqlite3_bind_text(read, 2, "Interval", 8, SQLITE_STATIC);
    if (sqlite3_step(read) == SQLITE_ROW) {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(read, 1));
      value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    sqlite3_reset(read);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
  sqlite3_finalize(read);
  sqlite3_close(db);
}
BENCHMARK(BM_SqliteRead)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AccessorReadDword(benchmark::State& state) {
  Hives hives;
  if (!hives.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  CHVXERegistryAccessor accessor(hives.Registry());
  for (auto _ : state) {
    benchmark::DoNotOptimize(accessor.ReadUserDword(L"Interval"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccessorReadDword)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_KeyQueryValue(benchmark::State& state) {
  Hives hives;
  if (!hives.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::unique_ptr<Platform::RegistryKey> key;
  hives.Registry()->OpenKey(Platform::RegistryRoot::CurrentUser, kHVXEProductKey, Platform::kKeyRead, &key);
  for (auto _ : state) {
    std::uint8_t bytes[4];
    DWORD size = sizeof bytes;
    benchmark::DoNotOptimize(key->QueryValue(L"Interval", nullptr, bytes, &size));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyQueryValue)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_AccessorWriteDword(benchmark::State& state) {
  Hives hives;
  if (!hives.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  CHVXERegistryAccessor accessor(hives.Registry());
  DWORD value = 0;
  for (auto _ : state) {
    accessor.WriteUserDword(L"Interval", ++value);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AccessorWriteDword)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
