// The path-state request a file manager sends for each file it shows (to draw its overlay), answered by the
// real hvxmanager program: one synchronized folder of 1,000 files after its first synchronization, and
// 10,000 requests in a row over one pipe connection, each for the next file of the folder. Items are
// requests; compare items_per_second with pipe_roundtrip_bench (the raw pipe round trip) of the same run.
//
// The manager waits a minute after its login before the first synchronization, so the set-up takes over
// a minute.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "benchmarks/ManagerProgram.h"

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
    manager = std::make_unique<ManagerProcess>(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
    if (!manager->LogIn()) {
      failure = "the manager did not log in. " + manager->EndReport();
    } else if (!WaitUntilSynchronized(*manager, {shown}, kFiles, std::chrono::seconds(600))) {
      failure = manager->HasEnded() ? manager->EndReport() : "the folder was not synchronized in time";
    }
  }
};

std::unique_ptr<World> g_world;

void BM_PathStateRequests(benchmark::State& state) {
  if (!g_world) {
    g_world = std::make_unique<World>();
  }
  if (!g_world->failure.empty()) {
    state.SkipWithError(g_world->failure.c_str());
    return;
  }
  CHVXPipeClient client(GetManagerPipeName(), 0, 10s);
  std::size_t next = 0;
  int synchronized = 0;
  for (auto _ : state) {
    const CHVXResIsPathInMirror answer = PathState(client, g_world->files[next]);
    synchronized += answer.m_state == 2 ? 1 : 0;
    next = (next + 1) % g_world->files.size();
  }
  state.SetItemsProcessed(state.iterations());
  // Every file was synchronized: the manager looked each one up, none was answered from "unknown".
  state.counters["synchronized_share"] = static_cast<double>(synchronized) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PathStateRequests)->Iterations(kRequests)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_world.reset();
  return 0;
}
