// Framing cost of pipe messages: WriteMessage and ReadMessage of a request with a filespace id and a
// path, as the namespace extension sends for most operations, of the error answer, and of the largest
// manager message, a copy-move job of many entries. Items are frames written and read.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/MessageTypes.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/tests/MemoryStreams.h"

namespace {

struct MirrorFile {};
using PathRequest = CHVXReqFSpacePath<MirrorFile>;

// Writes the message to memory and reads it back, once per iteration.
void WriteAndRead(benchmark::State& state, const CHVXRequestBase& message,
                  const PipeArchive::ClassTable& table = MessageClassTable()) {
  IpcTesting::MemoryWriter writer;
  for (auto _ : state) {
    writer.Clear();
    WriteMessage(message, writer, table);
    IpcTesting::MemoryReader reader(writer.Data());
    auto back = ReadMessage(reader, table);
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(writer.Data().size()));
  state.counters["frame_bytes"] = static_cast<double>(writer.Data().size());
}

void BM_WriteAndReadPathRequest(benchmark::State& state) {
  PipeArchive::ClassTable table;
  table.Add<PathRequest>();
  WriteAndRead(state, PathRequest(L"3f1e2a9c-filespace", L"/Projects/2026/Report final.docx"), table);
}
BENCHMARK(BM_WriteAndReadPathRequest);

void BM_WriteAndReadErrorResponse(benchmark::State& state) {
  WriteAndRead(state, CHVXResponseError(L"The file is checked out by another member."));
}
BENCHMARK(BM_WriteAndReadErrorResponse);

// A paste of a thousand entries from one folder of the service into another: every entry has its names
// and a version time, so the frame holds the collection and nested-record paths of the archive.
void BM_WriteAndReadCopyMoveOfThousandEntries(benchmark::State& state) {
  std::vector<HVXClient::BatchCopyMoveEntryName> entries;
  for (int i = 0; i < 1000; ++i) {
    const std::wstring name = L"Report " + std::to_wstring(i) + L" final.docx";
    const Common::DateTime version(Common::Date(2026, 1 + i % 12, 1 + i % 28), Common::Time(i % 24, i % 60, 7, 0));
    entries.emplace_back(name, version, L"Copy of " + name);
  }
  WriteAndRead(state,
               CHVXReqCopyMove(TCopyMoveData(0x3F0A2C, L"3f1e2a9c-filespace", L"/Projects/2026/", L"7b44d0e1-filespace",
                                             L"/Archive/2026/", L"Team > Projects > 2026", L"Team > Archive > 2026",
                                             std::move(entries), TCopyMoveData::CopyVersions)));
}
BENCHMARK(BM_WriteAndReadCopyMoveOfThousandEntries);

}  // namespace

BENCHMARK_MAIN();
