// Framing cost of one small pipe message: WriteMessage and ReadMessage of a request with a filespace id
// and a path, as the namespace extension sends for most operations. Items are frames written and read.

#include <benchmark/benchmark.h>

#include <string>

#include "ipc/MessageFraming.h"
#include "ipc/messages/MessageTemplates.h"
#include "ipc/messages/ResponseError.h"
#include "ipc/tests/MemoryStreams.h"

namespace {

struct MirrorFile {};
using PathRequest = CHVXReqFSpacePath<MirrorFile>;

void BM_WriteAndReadPathRequest(benchmark::State& state) {
  PipeArchive::ClassTable table;
  table.Add<PathRequest>();
  const PathRequest request(L"3f1e2a9c-filespace", L"/Projects/2026/Report final.docx");
  IpcTesting::MemoryWriter writer;
  for (auto _ : state) {
    writer.Clear();
    WriteMessage(request, writer, table);
    IpcTesting::MemoryReader reader(writer.Data());
    auto message = ReadMessage(reader, table);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_bytes"] = static_cast<double>(writer.Data().size());
}
BENCHMARK(BM_WriteAndReadPathRequest);

void BM_WriteAndReadErrorResponse(benchmark::State& state) {
  const CHVXResponseError error(L"The file is checked out by another member.");
  IpcTesting::MemoryWriter writer;
  for (auto _ : state) {
    writer.Clear();
    WriteMessage(error, writer);
    IpcTesting::MemoryReader reader(writer.Data());
    auto message = ReadMessage(reader);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndReadErrorResponse);

}  // namespace

BENCHMARK_MAIN();
