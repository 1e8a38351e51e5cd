// The resident memory of the real hvxmanager program with two synchronized folders of 50,000 files each
// (500 folders of 100 files), taken from /proc/<pid>/status once the first synchronization of both is
// done: rss_mb then, peak_mb the highest it was, login_mb right after the login (the manager starts the
// first synchronization a few minutes after the login). The goal is under 150 MB.
//
// Both sides already hold the same files (same size, same time to the second), as after a copy of the
// folders: the first synchronization links every file and stores it in its database without transferring
// any, so the figure is the engine's and the manager's hold on 100,000 known files, reached in minutes.
// One measured iteration.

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

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;

void BM_ResidentMemoryAfterFirstSync(benchmark::State& state) {
  Sandbox sandbox;
  Testing::WebStandIn service{PlainHttp()};
  SeedAccount(service);
  const std::vector<fs::path> folders = {sandbox.Home() / "First", sandbox.Home() / "Second"};
  SeedSameTree(service, "/First", folders[0], kFolders, kFilesPerFolder);
  SeedSameTree(service, "/Second", folders[1], kFolders, kFilesPerFolder);
  StoreMirror(1, folders[0], "/First");
  StoreMirror(2, folders[1], "/Second");

  ManagerProcess manager(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
  if (!manager.LogIn()) {
    state.SkipWithError(("the manager did not log in. " + manager.EndReport()).c_str());
    return;
  }
  std::this_thread::sleep_for(2s);
  const long atLogin = manager.StatusKilobytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!WaitUntilSynchronized(manager, folders, kFolders * kFilesPerFolder, std::chrono::seconds(1800))) {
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
  state.counters["peak_mb"] = static_cast<double>(manager.StatusKilobytes("VmHWM")) / 1024.0;
  state.counters["until_synchronized_s"] = seconds;
  state.counters["downloads"] = static_cast<double>(service.Requests().Count("getfile"));
  state.counters["files"] = 2.0 * kFolders * kFilesPerFolder;
  if (const std::string ended = manager.Stop(); !ended.empty()) {
    state.SkipWithError(ended.c_str());
  }
}
BENCHMARK(BM_ResidentMemoryAfterFirstSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
