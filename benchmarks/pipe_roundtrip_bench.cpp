// Request/response round trips over one named-pipe connection: the client writes a small frame (a 4-byte
// length and 60 bytes, the size of a typical path request) and waits for the server's echo of it. The
// server runs on a thread of its own, as a connection thread of the manager does. Items are round trips.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ipc/NamedPipe.h"

namespace {

constexpr std::uint32_t kPayload = 60;

void BM_PipeRoundTrip(benchmark::State& state) {
  char folder[] = "/tmp/hvx-pipe-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  ::setenv("XDG_RUNTIME_DIR", folder, 1);
  const std::wstring name = L"\\\\.\\pipe\\roundtrip";

  CNamedPipeAcceptor server(name, 255, 4096);
  std::thread serving([&server] {
    server.Accept();
    std::array<char, 4 + kPayload> frame;
    try {
      while (server.ReadFull(frame.data(), frame.size())) {
        server.Write(frame.data(), frame.size());
      }
    } catch (const std::exception&) {
      // The client went away in the middle of a frame: the benchmark is over anyway.
    }
  });
  {
    CNamedPipeConnector client(name);
    std::array<char, 4 + kPayload> request{};
    std::memcpy(request.data(), &kPayload, 4);
    std::memset(request.data() + 4, 'p', kPayload);
    std::array<char, 4 + kPayload> answer{};
    for (auto _ : state) {
      client.Write(request.data(), request.size());
      client.ReadFull(answer.data(), answer.size());
    }
    state.SetItemsProcessed(state.iterations());
  }
  serving.join();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_PipeRoundTrip)->Repetitions(10)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
