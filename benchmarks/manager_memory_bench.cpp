// The resident memory of the real hvxmanager program with two synchronized folders of 50,000 files each
// (500 folders of 100 files), measured from /proc/<pid>/status once both folders are synchronized after
// the first synchronization: rss_mb now, peak_mb the highest it was, login_mb right after the login
// (before the first synchronization, which the manager starts a minute after the login). The goal is
// under 150 MB. One measured iteration; the set-up takes minutes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/ManagerProgram.h"

namespace {

using namespace ManagerBench;

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 100;

void SeedTree(Testing::WebStandIn& service, const std::string& remote) {
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFilesPerFolder; ++file) {
      char path[96];
      std::snprintf(path, sizeof path, "%s/folder-%03d/file-%03d.txt", remote.c_str(), folder, file);
      service.Model().SeedFile(kFilespace, path, std::string("contents of ") + path);
    }
  }
}

void BM_ResidentMemoryAfterFirstSync(benchmark::State& state) {
  Sandbox sandbox;
  Testing::WebStandIn service{PlainHttp()};
  SeedAccount(service);
  const std::vector<fs::path> folders = {sandbox.Home() / "First", sandbox.Home() / "Second"};
  SeedTree(service, "/First");
  SeedTree(service, "/Second");
  StoreMirror(sandbox.Home(), 1, folders[0], "/First");
  StoreMirror(sandbox.Home(), 2, folders[1], "/Second");

  ManagerProcess manager(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
  if (!manager.LogIn()) {
    state.SkipWithError("the manager did not log in");
    return;
  }
  std::this_thread::sleep_for(2s);
  const long atLogin = manager.StatusKilobytes("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!WaitUntilSynchronized(folders, kFolders * kFilesPerFolder, std::chrono::seconds(3600))) {
      state.SkipWithError("the folders were not synchronized in time");
      return;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Let the work of the first synchronization settle before the figure is taken.
  std::this_thread::sleep_for(5s);
  state.counters["login_mb"] = static_cast<double>(atLogin) / 1024.0;
  state.counters["rss_mb"] = static_cast<double>(manager.StatusKilobytes("VmRSS")) / 1024.0;
  state.counters["peak_mb"] = static_cast<double>(manager.StatusKilobytes("VmHWM")) / 1024.0;
  state.counters["sync_s"] = seconds;
  state.counters["files"] = 2.0 * kFolders * kFilesPerFolder;
}
BENCHMARK(BM_ResidentMemoryAfterFirstSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
