// The resident memory of the real hvxmanager program with synchronized folders of folders of 100 files:
// two of 50,000 files each, one of 100,000 and one of 200,000 (the arguments: folders, thousands of files),
// taken from /proc/<pid>/status once the first synchronization of all is done: rss_mb then, peak_mb the
// highest it was (peak_kb_per_file that over the files; the goal is 1.5 at most), login_mb right after the
// login (the manager starts the first synchronization ten seconds after the login).
//
// Both sides already hold the same files (same size, same time to the second), as after a copy of the
// folders: the first synchronization links every file and stores it in its database without transferring
// any, so the figure is the engine's and the manager's hold on the known files, reached in minutes. One
// measured iteration each.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/ManagerProgram.h"

namespace {

using namespace ManagerBench;

constexpr int kFilesPerFolder = 100;

// Arguments: the number of synchronized folders, and the thousands of files in all of them.
void BM_ResidentMemoryAfterFirstSync(benchmark::State& state) {
  const int mirrors = static_cast<int>(state.range(0));
  const int files = static_cast<int>(state.range(1)) * 1000;
  const int foldersEach = files / mirrors / kFilesPerFolder;
  Sandbox sandbox;
  Testing::WebStandIn service{PlainHttp()};
  SeedAccount(service);
  std::vector<fs::path> folders;
  for (int i = 1; i <= mirrors; ++i) {
    const std::string name = "Mirror" + std::to_string(i);
    folders.push_back(sandbox.Home() / name);
    SeedSameTree(service, "/" + name, folders.back(), foldersEach, kFilesPerFolder);
    StoreMirror(i, folders.back(), "/" + name);
  }
  SetFirstSyncDelay(10s);

  ManagerProcess manager(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
  if (!manager.LogIn()) {
    state.SkipWithError(("the manager did not log in. " + manager.EndReport()).c_str());
    return;
  }
  std::this_thread::sleep_for(2s);
  const long atLogin = manager.StatusKilobytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!WaitUntilSynchronized(manager, folders, foldersEach * kFilesPerFolder, std::chrono::seconds(1800))) {
      const std::string ended = manager.EndReport();
      state.SkipWithError(ended.empty() ? "the folders were not synchronized in time" : ended.c_str());
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Let the work of the first synchronization settle before the figure is taken.
  std::this_thread::sleep_for(5s);
  state.counters["login_mb"] = static_cast<double>(atLogin) / 1024.0;
  state.counters["rss_mb"] = static_cast<double>(manager.StatusKilobytes("VmRSS")) / 1024.0;
  const long peak = manager.StatusKilobytes("VmHWM");
  state.counters["peak_mb"] = static_cast<double>(peak) / 1024.0;
  state.counters["peak_kb_per_file"] = static_cast<double>(peak) / files;
  state.counters["until_synchronized_s"] = seconds;
  state.counters["downloads"] = static_cast<double>(service.Requests().Count("getfile"));
  state.counters["files"] = files;
  if (const std::string ended = manager.Stop(); !ended.empty()) {
    state.SkipWithError(ended.c_str());
  }
}
BENCHMARK(BM_ResidentMemoryAfterFirstSync)
    ->Args({2, 100})
    ->Args({1, 100})
    ->Args({1, 200})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
