// Framing cost of pipe messages: WriteMessage and ReadMessage of a request with a filespace id and a
// path, as the namespace extension sends for most operations, of the error answer, and of the largest
// manager message, a copy-move job of many entries. Items are frames written and read.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ipc/MessageFraming.h"
#include "ipc/messages/ManagerMessages.h"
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

// A paste of a thousand entries from one folder of the service into another: every entry has its names
// and a version time, so the frame holds the collection and nested-record paths of the archive.
void BM_WriteAndReadCopyMoveOfThousandEntries(benchmark::State& state) {
  TCopyMoveData job;
  job.m_ownerWindow = 0x3F0A2C;
  job.m_sourceFilespaceId = L"3f1e2a9c-filespace";
  job.m_sourceFolderPath = L"/Projects/2026/";
  job.m_targetFilespaceId = L"7b44d0e1-filespace";
  job.m_targetFolderPath = L"/Archive/2026/";
  job.m_sourceLocation = L"Team > Projects > 2026";
  job.m_targetLocation = L"Team > Archive > 2026";
  job.m_operation = TCopyMoveData::CopyVersions;
  for (int i = 0; i < 1000; ++i) {
    const std::wstring name = L"Report " + std::to_wstring(i) + L" final.docx";
    job.m_entries.emplace_back(
        name, Common::DateTime(Common::Date(2026, 1 + i % 12, 1 + i % 28), Common::Time(i % 24, i % 60, 7, 0)),
        L"Copy of " + name);
  }
  const CHVXReqCopyMove request(std::move(job));
  IpcTesting::MemoryWriter writer;
  for (auto _ : state) {
    writer.Clear();
    WriteMessage(request, writer);
    IpcTesting::MemoryReader reader(writer.Data());
    auto message = ReadMessage(reader);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(writer.Data().size()));
  state.counters["frame_bytes"] = static_cast<double>(writer.Data().size());
}
BENCHMARK(BM_WriteAndReadCopyMoveOfThousandEntries);

}  // namespace

BENCHMARK_MAIN();
