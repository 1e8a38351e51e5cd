// Log records appended through LogText, against the floor: the same record bytes appended to a file with one
// write each. Items are records of about 90 bytes, as the sync log writes them, in a temporary folder.
//
// BM_WriteFloor is the floor. BM_LogTextWrite/0 is a log that keeps nothing in memory (the request log);
// BM_LogTextWrite/1000 keeps the newest 1000 records, with memory full before the measured loop, so every
// record also moves the index (the sync log). BM_LogTextWriteRecords/N is that sync log written as its
// writer thread writes what was queued: N records at a time, with one write of the file and one of the
// index for all of them; /1 is one record at a time.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/LogText.h"
#include "common/Text.h"
#include "testing/support/TempFolder.h"

namespace {

const std::wstring kRecord =
    L"[2026-12-13 20:41:07] Uploaded \"Projects/Quarterly report - final (2).docx\" to the folder \"Shared\"";

// A folder of its own, removed at the end.
class LogFolder {
 public:
  bool Ok() const { return true; }
  std::string File(const char* name) const { return (m_folder.path() / name).string(); }

 private:
  const TestSupport::TempFolder m_folder{"hvx-logtext-bench"};
};

void BM_WriteFloor(benchmark::State& state) {
  LogFolder folder;
  const int fd = folder.Ok() ? ::open(folder.File("floor.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  const std::string bytes = Common::ToUtf8(kRecord) + "\r\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
  }
  state.SetItemsProcessed(state.iterations());
  ::close(fd);
}
BENCHMARK(BM_WriteFloor)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogTextWrite(benchmark::State& state) {
  LogFolder folder;
  if (!folder.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto kept = static_cast<std::uint32_t>(state.range(0));
  Common::LogText log(Common::FromUtf8(folder.File("sync.log")), kept != 0 ? Common::LogText::KeepLines : 0, kept);
  for (std::uint32_t i = 0; i < kept; ++i) {
    log.Write(kRecord);
  }
  for (auto _ : state) {
    log.Write(kRecord);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogTextWrite)->Arg(0)->Arg(1000)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_LogTextWriteRecords(benchmark::State& state) {
  LogFolder folder;
  if (!folder.Ok()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  constexpr std::uint32_t kKept = 1000;
  Common::LogText log(Common::FromUtf8(folder.File("sync.log")), Common::LogText::KeepLines, kKept);
  for (std::uint32_t i = 0; i < kKept; ++i) {
    log.Write(kRecord);
  }
  const std::vector<std::wstring> batch(static_cast<std::size_t>(state.range(0)), kRecord);
  for (auto _ : state) {
    log.WriteRecords(batch);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LogTextWriteRecords)->Arg(1)->Arg(10)->Arg(100)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
