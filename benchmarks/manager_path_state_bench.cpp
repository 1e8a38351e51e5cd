// The path-state request a file manager sends for each file it shows (to draw its overlay), answered by the
// real hvxmanager program: one synchronized folder of 1,000 files after its first synchronization, and
// 10,000 requests in a row per pipe connection, each for the next file of the folder, from 1 connection
// and from 8 at once (a thread each). Items are requests (all threads together).
//
// BM_BarePathStates is the floor, in the same run and with the same client: a bare server of the same
// protocol in plain C (bare_pipe_server.c) that reads each framed request and writes a ready answer,
// nothing else. Compare items_per_second of the two at the same thread count. It runs in the benchmark's
// own process, where switching between a client thread and a server thread costs less than switching to
// another process; BM_BareProcessPathStates is the same server in a process of its own, as the manager is,
// and shows how much of a gap is that switching alone.
//
// The first synchronization starts right after the login.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "benchmarks/ManagerProgram.h"
#include "benchmarks/bare_pipe_server.h"
#include "ipc/MessageFraming.h"
#include "ipc/tests/MemoryStreams.h"
#include "platform/NamedPipe.h"
#include "platform/SystemError.h"
#include "platform/TextCodec.h"

namespace {

using namespace ManagerBench;

constexpr int kFiles = 1000;
constexpr int kRequests = 10000;

// The manager, logged in, its folder synchronized; made once for every run of the benchmark.
struct World {
  Sandbox sandbox;
  Testing::WebStandIn service{PlainHttp()};
  std::vector<fs::path> files;
  std::unique_ptr<ManagerProcess> manager;
  std::string failure;

  World() {
    SeedAccount(service);
    const fs::path shown = sandbox.Home() / "Shown";
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "file-%04d.txt", i);
      service.Model().SeedFile(kFilespace, std::string("/Shown/") + name, "contents of " + std::string(name));
      files.push_back(shown / name);
    }
    StoreMirror(1, shown, "/Shown");
    SetFirstSyncDelay(0ms);
    manager = std::make_unique<ManagerProcess>(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
    if (!manager->LogIn()) {
      failure = "the manager did not log in. " + manager->EndReport();
    } else if (!WaitUntilSynchronized(*manager, {shown}, kFiles, std::chrono::seconds(600))) {
      failure = manager->HasEnded() ? manager->EndReport() : "the folder was not synchronized in time";
    } else {
      // The folder's watch still reports the files the synchronization wrote: measured once that is done.
      WaitUntilQuiet(manager->Pid(), std::chrono::seconds(60));
    }
  }
};

std::unique_ptr<World> g_world;

constexpr wchar_t kBarePipeName[] = L"\\\\.\\pipe\\HVXBarePathStates";

// Both servers are measured alike: 1 and 8 connections, each making kRequests requests.
void OneAndEightConnections(benchmark::internal::Benchmark* runs) {
  runs->Iterations(kRequests)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()->Threads(1)->Threads(8);
}

// Each thread its own connection, its requests going through the files from a place of its own.
void RequestPathStates(benchmark::State& state, const std::wstring& pipeName) {
  CHVXPipeClient client(pipeName, 0, 10s);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 127 % g_world->files.size();
  int synchronized = 0;
  for (auto _ : state) {
    const CHVXResIsPathInMirror answer = PathState(client, g_world->files[next]);
    synchronized += answer.m_state == 2 ? 1 : 0;
    next = (next + 1) % g_world->files.size();
  }
  state.SetItemsProcessed(state.iterations());
  // Every file was synchronized: none was answered from "unknown".
  state.counters["synchronized_share"] = benchmark::Counter(
      static_cast<double>(synchronized) / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
}

void BM_ManagerPathStates(benchmark::State& state) {
  if (!g_world->failure.empty()) {
    state.SkipWithError(g_world->failure.c_str());
    return;
  }
  const pid_t manager = g_world->manager->Pid();
  const long long ticksBefore = state.thread_index() == 0 ? ProcessorTicks(manager) : 0;
  RequestPathStates(state, GetManagerPipeName());
  if (state.thread_index() == 0) {
    // The manager's processor time per answer (all its threads), which a loaded machine does not change
    // as much as it changes the answers per second. Summed over the threads: thread 0 gives it alone.
    const double seconds =
        static_cast<double>(ProcessorTicks(manager) - ticksBefore) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    state.counters["manager_cpu_us"] =
        seconds * 1e6 / static_cast<double>(state.iterations() * static_cast<std::size_t>(state.threads()));
  }
}
BENCHMARK(BM_ManagerPathStates)->Apply(OneAndEightConnections);

void BM_BarePathStates(benchmark::State& state) { RequestPathStates(state, kBarePipeName); }
BENCHMARK(BM_BarePathStates)->Apply(OneAndEightConnections);

constexpr wchar_t kBareProcessPipeName[] = L"\\\\.\\pipe\\HVXBareProcessPathStates";

void BM_BareProcessPathStates(benchmark::State& state) { RequestPathStates(state, kBareProcessPipeName); }
BENCHMARK(BM_BareProcessPathStates)->Apply(OneAndEightConnections);

// Where a bare server listens and what it answers: every request as the manager answers a synchronized
// file. Empty when the pipe's socket path cannot be had.
struct BareServerSetup {
  std::string socketPath;
  std::string answer;
};

BareServerSetup SetUpBareServer(const wchar_t* pipeName) {
  std::wstring socketPath;
  if (Platform::GetPipeSocketPath(pipeName, socketPath) != Platform::kErrorSuccess) {
    return {};
  }
  IpcTesting::MemoryWriter answer;
  WriteMessage(CHVXResIsPathInMirror(2, false, true), answer);
  return BareServerSetup{Platform::FileNameToBytes(socketPath), answer.Data()};
}

bool StartBareServer(const BareServerSetup& setup, pid_t processId) {
  return !setup.socketPath.empty() &&
         BareServerStart(setup.socketPath.c_str(), reinterpret_cast<const unsigned char*>(setup.answer.data()),
                         setup.answer.size(), static_cast<std::uint32_t>(processId)) == 0;
}

// The bare server in a child process, which serves until the end of its pipe from us (`lifeline`); -1
// when it could not be started. The child only runs the C server: this process has threads, and what
// they hold at the fork stays held in the child.
pid_t StartBareServerProcess(int& lifeline) {
  const BareServerSetup setup = SetUpBareServer(kBareProcessPipeName);
  int ends[2];
  if (setup.socketPath.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[1]);
    if (!StartBareServer(setup, ::getpid())) {
      ::_exit(1);
    }
    char byte = 0;
    while (::read(ends[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ends[0]);
  if (child < 0) {
    ::close(ends[1]);
    return -1;
  }
  lifeline = ends[1];
  return child;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  g_world = std::make_unique<World>();
  // Forked before this process serves anything of its own.
  int lifeline = -1;
  const pid_t bareProcess = StartBareServerProcess(lifeline);
  if (bareProcess < 0 || !StartBareServer(SetUpBareServer(kBarePipeName), ::getpid())) {
    std::fprintf(stderr, "the bare server cannot listen\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  BareServerStop();
  ::close(lifeline);
  ::waitpid(bareProcess, nullptr, 0);
  g_world.reset();
  return 0;
}
