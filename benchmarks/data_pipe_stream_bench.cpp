// A file's contents streamed to a client over a data pipe, as the manager streams a cached file to the
// namespace extension: the manager's pipe server (its stream exchange, the data pipe's send buffer and
// writes of 4096-byte blocks, as the cache's file is read) serving a 50 MiB file from memory to a client
// that reads in 64 KiB blocks. Bytes per second are the contents' bytes; each iteration is one whole
// exchange (request, data pipe, final answer).

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ipc/NamedPipe.h"
#include "ipc/PipeClient.h"
#include "ipc/PipeNames.h"
#include "ipc/messages/ManagerMessages.h"
#include "ipc/server/PipeServer.h"
#include "testing/support/TempFolder.h"

namespace {

constexpr std::int64_t kFileBytes = 50 * 1024 * 1024;
constexpr std::size_t kBlockBytes = 4096;
constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\HVXStreamBench";

class StreamingServer final : public CHVXPipeServer {
 public:
  StreamingServer()
      : CHVXPipeServer(kPipeName, std::make_shared<PlainPipeErrors>()),
        m_contents(static_cast<std::size_t>(kFileBytes), 'x') {}
  ~StreamingServer() override { Shutdown(); }

  std::wstring GetName() const override { return L"PipeServer"; }
  std::wstring GetInformation() const override { return GetPipeName(); }
  void Log(const CHVXReqLogEvent::Event&) override {}
  void ProcessRequest(std::shared_ptr<CHVXRequestBase>& answer, const CHVXRequestBase& request,
                      CNamedPipeRW& connection) override {
    const auto* stream = dynamic_cast<const CHVXReqGetFileStream*>(&request);
    if (stream == nullptr) {
      throw std::runtime_error("not a stream request");
    }
    StreamOverDataPipe(connection, [&](CNamedPipeRW& data) {
      for (std::size_t at = 0; at < m_contents.size(); at += kBlockBytes) {
        data.Write(m_contents.data() + at, std::min(kBlockBytes, m_contents.size() - at));
      }
    });
    answer = std::make_shared<CHVXResNoResult<PipeTag::GetFileMethod>>();
  }
  void OnNotificationConnection(std::shared_ptr<CNamedPipeAcceptor>) override {}
  void OnStopRequest() override {}

 private:
  const std::string m_contents;
};

void BM_DataPipeStream(benchmark::State& state) {
  StreamingServer server;
  std::future<bool> run = std::async(std::launch::async, [&] { return server.Run(); });
  std::unique_ptr<CHVXPipeClient> client;
  for (int attempt = 0; attempt < 500 && !client; ++attempt) {
    try {
      client = std::make_unique<CHVXPipeClient>(kPipeName, 0);
    } catch (const std::exception&) {
      usleep(10000);
    }
  }
  if (!client) {
    state.SkipWithError("the server does not listen");
    server.RequestStop();
    return;
  }
  std::vector<char> buffer(64 * 1024);
  for (auto _ : state) {
    const auto begin = std::dynamic_pointer_cast<CHVXResGetFileStreamBegin>(
        client->Exchange(CHVXReqGetFileStream(L"fs", L"/big.bin", kFileBytes)));
    if (begin == nullptr) {
      state.SkipWithError("no stream");
      break;
    }
    CNamedPipeConnector data(begin->m_pipeName);
    std::int64_t received = 0;
    while (const std::size_t n = data.Read(buffer.data(), buffer.size())) {
      received += static_cast<std::int64_t>(n);
    }
    client->ReadResponse();
    if (received != kFileBytes) {
      state.SkipWithError("short stream");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  client.reset();
  server.RequestStop();
  run.get();
}
BENCHMARK(BM_DataPipeStream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // The pipes of this run live in a folder of their own.
  const TestSupport::TempFolder root("hvx-stream-bench");
  ::setenv("HVX_PIPE_ROOT", root.path().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
