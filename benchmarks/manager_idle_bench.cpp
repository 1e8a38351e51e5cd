// What the real hvxmanager program costs while it has nothing to do: one synchronized folder of 100,000
// files (1,000 folders of 100), both sides alike, synchronized every minute (the demonstration's interval),
// after its first synchronization has completed; nothing changes on either side meanwhile. Over the
// window (HVX_IDLE_SECONDS, 300 s unless set) the program's CPU time is read from /proc/<pid>/stat and its
// threads' context switches from /proc/<pid>/task/*/status:
// - cpu_percent: CPU time over the window, in percent of one core (the goal: under 0.1);
// - wakeups_per_s: context switches of all its threads per second, each a wake-up of a sleeping thread.
// After the window, strace follows every thread for HVX_IDLE_TRACE_SECONDS (60 s unless set) and counts
// the files the program opens (opened_files; the goal: none). The trace runs apart from the window, as the
// tracer's stops would count as the program's switches.
//
// The memory the passes take: first_sync_peak_MB is the program's peak resident size (VmHWM) once the
// first synchronization is done; the peak is then reset (clear_refs) and pass_peak_MB is the peak over the
// window, the passes included (the goal: within the first synchronization's).
//
// The argument: 0, nothing changes; 1, the service gains one new file in another folder every 20 s of the
// window, so each pass has a little to find and bring down.
//
// The first synchronization starts right after the login. One measured iteration.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/ManagerProgram.h"

namespace {

using namespace ManagerBench;

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 100;

std::chrono::seconds SecondsFromEnvironment(const char* name, long fallback) {
  const char* value = std::getenv(name);
  const long seconds = value != nullptr ? std::atol(value) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : fallback);
}

// User and system time of the process, in clock ticks (fields 14 and 15 of /proc/<pid>/stat, counted after
// the command name, which may hold spaces).
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

// Voluntary and involuntary context switches of every thread of the process.
long long ContextSwitches(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), last; !error && it != last;
       it.increment(error)) {
    std::ifstream status(it->path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stoll(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// Resets the peak resident size of the process to its present one; false when the kernel refused.
bool ResetPeakResidentSize(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// Follows the process with strace for `duration`; the number of open calls it saw, -1 when strace failed.
long CountOpens(pid_t pid, std::chrono::seconds duration, const fs::path& output) {
  std::vector<std::string> arguments = {
      "strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", output.string(), "-p", std::to_string(pid)};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t tracer = 0;
  if (posix_spawnp(&tracer, "strace", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  std::this_thread::sleep_for(duration);
  ::kill(tracer, SIGINT);
  int status = 0;
  ::waitpid(tracer, &status, 0);
  std::ifstream trace(output);
  long opens = 0;
  for (std::string line; std::getline(trace, line);) {
    opens += line.find("open") != std::string::npos && line.find("resumed>") == std::string::npos ? 1 : 0;
  }
  return opens;
}

void BM_IdleAfterFirstSync(benchmark::State& state) {
  Sandbox sandbox;
  Testing::WebStandIn service{PlainHttp()};
  SeedAccount(service);
  SetFirstSyncDelay(0ms);
  CRegistryAccessor::instance()->WriteUserDword(L"SyncInternal", 1);
  const fs::path folder = sandbox.Home() / "Synced";
  SeedSameTree(service, "/Synced", folder, kFolders, kFilesPerFolder);
  StoreMirror(1, folder, "/Synced");

  ManagerProcess manager(HVX_MANAGER_PATH, sandbox.Home() / "manager.out");
  if (!manager.LogIn()) {
    state.SkipWithError(("the manager did not log in. " + manager.EndReport()).c_str());
    return;
  }
  if (!WaitUntilSynchronized(manager, {folder}, kFolders * kFilesPerFolder, std::chrono::seconds(1800))) {
    const std::string ended = manager.EndReport();
    state.SkipWithError(ended.empty() ? "the folder was not synchronized in time" : ended.c_str());
    return;
  }
  // The notices and the last records of the synchronization go out first.
  std::this_thread::sleep_for(10s);

  const bool changing = state.range(0) != 0;
  const long firstSyncPeak = manager.StatusKilobytes("VmHWM");
  if (!ResetPeakResidentSize(manager.Pid())) {
    state.SkipWithError("the manager's peak resident size could not be reset");
    return;
  }
  const long residentAfterReset = manager.StatusKilobytes("VmHWM");
  const auto window = SecondsFromEnvironment("HVX_IDLE_SECONDS", 300);
  const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  long long ticks = 0;
  long long switches = 0;
  for (auto _ : state) {
    const long long ticksBefore = CpuTicks(manager.Pid());
    const long long switchesBefore = ContextSwitches(manager.Pid());
    int added = 0;
    for (auto end = std::chrono::steady_clock::now() + window; std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_until(std::min(end, std::chrono::steady_clock::now() + 20s));
      if (changing && std::chrono::steady_clock::now() < end) {
        char name[64];
        std::snprintf(name, sizeof name, "/Synced/folder-%03d/added-%d.txt", (added * 37) % kFolders, added);
        service.Model().SeedFile(kFilespace, name, "added during the window");
        ++added;
      }
    }
    ticks = CpuTicks(manager.Pid()) - ticksBefore;
    switches = ContextSwitches(manager.Pid()) - switchesBefore;
  }
  const long passPeak = manager.StatusKilobytes("VmHWM");
  const auto traced = SecondsFromEnvironment("HVX_IDLE_TRACE_SECONDS", 60);
  const long opens = CountOpens(manager.Pid(), traced, sandbox.Home() / "strace.out");
  const double seconds = static_cast<double>(window.count());
  state.counters["cpu_percent"] = 100.0 * static_cast<double>(ticks) / ticksPerSecond / seconds;
  state.counters["goal_cpu_percent"] = 0.1;
  state.counters["wakeups_per_s"] = static_cast<double>(switches) / seconds;
  state.counters["window_s"] = seconds;
  state.counters["opened_files"] = static_cast<double>(opens);
  state.counters["traced_s"] = static_cast<double>(traced.count());
  state.counters["files"] = kFolders * kFilesPerFolder;
  state.counters["first_sync_peak_MB"] = static_cast<double>(firstSyncPeak) / 1024;
  state.counters["rss_at_reset_MB"] = static_cast<double>(residentAfterReset) / 1024;
  state.counters["pass_peak_MB"] = static_cast<double>(passPeak) / 1024;
  if (opens < 0) state.SkipWithError("strace could not follow the manager");
  if (const std::string ended = manager.Stop(); !ended.empty()) {
    state.SkipWithError(ended.c_str());
  }
}
BENCHMARK(BM_IdleAfterFirstSync)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
