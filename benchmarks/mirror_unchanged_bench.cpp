// An unchanged mirror of 100,000 files (100 folders of 1,000) held by the sync engine: the time of one
// periodic detection pass of its change processor, and the process's resident memory while the engine
// holds the mirror. Both sides are made equal before the mirror starts (same names, sizes and times), so
// its first synchronization links them without a transfer.
//
// The web service stand-in runs in a child process, so the resident memory is the engine's (with the client
// and this program), not the stand-in's model of 100,000 files. A pass is timed from the moment the
// processor holds the executor's queue until it lets it go: the comparison of both lists and the queuing of
// their differences, of which there are none. Every iteration is one pass of the running mirror: the
// periodic one that follows each look at the service folder, which finds it unchanged; the mirror looks
// once per synchronization interval (shortened to half a second here).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/MirrorBenchSupport.h"
#include "platform/FileSystem.h"
#include "platform/Heap.h"
#include "sync/MirrorEngine.h"
#include "sync/SyncSet.h"
#include "testing/WebStandIn.h"

namespace {

using namespace std::chrono_literals;
using namespace HVXSync;

// HVX_MIRROR_BENCH_FOLDERS sets another number of folders (a smaller tree for a heap profile).
const int kFolders = [] {
  const char* given = std::getenv("HVX_MIRROR_BENCH_FOLDERS");
  return given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 100;
}();
constexpr int kFilesPerFolder = 1000;
const int kFiles = kFolders * kFilesPerFolder;
constexpr ::Testing::Stamp kStamp = 1706933106000;  // whole seconds: the local copies get the same time

std::string FilePath(int folder, int file) {
  return "/folder-" + std::to_string(folder) + "/file-" + std::to_string(file) + ".dat";
}
std::string Contents(int folder, int file) { return std::to_string(folder * kFilesPerFolder + file); }

// The stand-in in a child process, seeded with the files under "/Mirror"; gone with this object.
class StandInProcess {
 public:
  StandInProcess() {
    int toParent[2];
    int toChild[2];
    if (::pipe(toParent) != 0 || ::pipe(toChild) != 0) throw std::runtime_error("no pipe");
    m_child = ::fork();
    if (m_child < 0) throw std::runtime_error("no fork");
    if (m_child == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      Serve(toParent[1], toChild[0]);
      ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    m_keepAlive = toChild[1];
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(toParent[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    ::close(toParent[0]);
    const std::size_t newline = text.find('\n');
    if (newline == std::string::npos) throw std::runtime_error("the stand-in did not start");
    rootUrl = text.substr(0, newline);
    caFile = text.substr(newline + 1);
  }
  ~StandInProcess() {
    ::close(m_keepAlive);  // the child ends when it reads the end of the pipe
    ::waitpid(m_child, nullptr, 0);
  }

  std::string rootUrl;
  std::string caFile;

 private:
  static void Serve(int reply, int keepAlive) {
    ::Testing::WebStandIn::Options options;
    options.scratchParent = MirrorBench::kScratch;
    ::Testing::WebStandIn standIn(options);
    MirrorBench::Seed(standIn.Model());
    for (int folder = 0; folder < kFolders; ++folder) {
      for (int file = 0; file < kFilesPerFolder; ++file) {
        standIn.Model().SeedFile(MirrorBench::kFilespace, "/Mirror" + FilePath(folder, file), Contents(folder, file),
                                 kStamp);
      }
    }
    const std::string text = standIn.RootUrl() + "\n" + standIn.CaFile();
    if (::write(reply, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    ::close(reply);
    char byte = 0;
    while (::read(keepAlive, &byte, 1) > 0) {
    }
  }

  pid_t m_child = -1;
  int m_keepAlive = -1;
};

// The durations of the change processor's passes: from taking the executor's queue to letting it go.
class PassClock {
 public:
  void Begin() {
    m_begin = std::chrono::steady_clock::now();
    m_cpuBegin = ThreadCpuSeconds();
  }
  void End() {
    const auto duration = std::chrono::steady_clock::now() - m_begin;
    const double cpu = ThreadCpuSeconds() - m_cpuBegin;
    const std::lock_guard lock(m_mutex);
    m_passes.push_back(std::chrono::duration<double>(duration).count());
    m_cpu.push_back(cpu);
    m_added.notify_all();
  }
  // The processor thread's CPU time of pass `index`, in seconds.
  double CpuOf(std::size_t index) {
    const std::lock_guard lock(m_mutex);
    return m_cpu.at(index);
  }
  // Waits for the pass after the `seen` first ones; its duration in seconds.
  double WaitForPass(std::size_t seen) {
    std::unique_lock lock(m_mutex);
    if (!m_added.wait_for(lock, 60s, [&] { return m_passes.size() > seen; })) throw std::runtime_error("no pass");
    return m_passes[seen];
  }
  std::size_t Count() {
    const std::lock_guard lock(m_mutex);
    return m_passes.size();
  }

 private:
  static double ThreadCpuSeconds() {
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  }

  // The processor's thread only.
  std::chrono::steady_clock::time_point m_begin;
  double m_cpuBegin = 0;
  std::mutex m_mutex;
  std::condition_variable m_added;
  std::vector<double> m_passes;
  std::vector<double> m_cpu;
};

// The engine's executor, with the processor's outermost hold of its queue timed.
class TimedExecutor final : public Impl2::IMirrorExecutor {
 public:
  TimedExecutor(std::unique_ptr<Impl2::IMirrorExecutor> inner, PassClock& clock)
      : m_inner(std::move(inner)), m_clock(clock) {}

  IChangeExecutor& GetLocalSide() override { return m_inner->GetLocalSide(); }
  IChangeExecutor& GetRemoteSide() override { return m_inner->GetRemoteSide(); }
  void LockQueue() override {
    m_inner->LockQueue();
    if (m_depth++ == 0) m_clock.Begin();
  }
  void UnlockQueue() override {
    const bool outermost = --m_depth == 0;
    m_inner->UnlockQueue();
    if (outermost) m_clock.End();
  }
  bool HasQueuedChanges() override { return m_inner->HasQueuedChanges(); }
  void CancelAll() override { m_inner->CancelAll(); }
  int GetTransferState(const std::wstring& path) override { return m_inner->GetTransferState(path); }
  std::int64_t GetTotalBytes() override { return m_inner->GetTotalBytes(); }
  std::int64_t GetDoneBytes() override { return m_inner->GetDoneBytes(); }
  std::chrono::milliseconds GetElapsed() override { return m_inner->GetElapsed(); }
  int GetTransfers(std::vector<Common::Observer::Stat>& out) override { return m_inner->GetTransfers(out); }
  void AddSharedOpenName(const std::wstring& name) override { m_inner->AddSharedOpenName(name); }

 private:
  const std::unique_ptr<Impl2::IMirrorExecutor> m_inner;
  PassClock& m_clock;
  int m_depth = 0;  // the queue is held by one thread at a time
};

// The local tree with the service's names, sizes and times.
void MakeLocalTree(const std::string& root) {
  const struct timespec times[2] = {{kStamp / 1000, 0}, {kStamp / 1000, 0}};
  for (int folder = 0; folder < kFolders; ++folder) {
    std::filesystem::create_directories(root + "/folder-" + std::to_string(folder));
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const std::string path = root + FilePath(folder, file);
      std::ofstream(path, std::ios::binary) << Contents(folder, file);
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
  }
}

void BM_UnchangedMirrorPass(benchmark::State& state) {
  const std::string base = std::string(MirrorBench::kScratch) + "/hvx-bench-unchanged-" + std::to_string(::getpid());
  std::filesystem::remove_all(base);
  {
    StandInProcess standIn;
    MakeLocalTree(base + "/local");
    std::filesystem::create_directories(base + "/conf");
    Platform::ScopedInternetConnectedForTest online(true);
    MirrorBench::LoggedIn login(standIn.rootUrl, standIn.caFile);
    const MirrorBench::Resident before = MirrorBench::ResidentMemory();

    PassClock clock;
    Impl2::ChangeProcessorParts parts = Impl2::EngineProcessorParts();
    parts.makeExecutor = [&clock](const Impl2::MirrorExecutorContext& context) {
      return std::make_unique<TimedExecutor>(Impl2::MakeMirrorExecutor(context), clock);
    };
    EngineParts engine;
    engine.makeChangeProcessor = Impl2::MakeChangeProcessorFactory(std::move(parts));
    MirrorBench::CountingHandler handler;
    const auto started = std::chrono::steady_clock::now();
    SyncSettings settings = MirrorBench::BenchSettings();
    settings.syncInterval = 500;
    std::shared_ptr<ISync> sync =
        CreateSync(&handler, &*login.calls, nullptr, Common::FromFileNameBytes(base + "/conf"), settings, engine);
    const auto mirror =
        sync->AddMirror(Common::FromFileNameBytes(base + "/local"), Common::FromUtf8(MirrorBench::kFilespace),
                        L"/Mirror", MirrorBench::Names(), IMirror::kTwoWay, true, true);
    // Running, and a few passes after the first synchronization.
    while (mirror->GetStatus().state != IMirror::kRunning) std::this_thread::sleep_for(10ms);
    clock.WaitForPass(4);
    const double firstSync = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::size_t seen = clock.Count();
    double cpu = 0;
    for (auto _ : state) {
      state.SetIterationTime(clock.WaitForPass(seen));
      cpu += clock.CpuOf(seen++);
    }

    const MirrorBench::Resident held = MirrorBench::ResidentMemory();
    // The part of it in blocks the program holds; the rest is code, stacks and what the allocator keeps of
    // freed blocks in pages it cannot give back.
    const double heapInUse = static_cast<double>(::mallinfo2().uordblks) / (1024 * 1024);
    // What the engine holds, without what the allocator keeps of memory freed since (the first
    // synchronization's lists and listings).
    ::malloc_trim(0);
    state.counters["rss_after_trim_MB"] = MirrorBench::ResidentMemory().now;
    state.counters["pass_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    state.counters["rss_MB"] = held.now;
    state.counters["heap_in_use_MB"] = heapInUse;
    state.counters["rss_peak_MB"] = held.peak;
    state.counters["rss_before_mirror_MB"] = before.now;
    state.counters["first_sync_s"] = firstSync;
    state.counters["transfers"] = handler.Transferred();
    state.counters["errors"] = handler.Errors();
    state.counters["files"] = kFiles;
    if (handler.Transferred() != 0 || handler.Errors() != 0) state.SkipWithError("the mirror was not unchanged");
    sync.reset();
  }
  std::filesystem::remove_all(base);
}
BENCHMARK(BM_UnchangedMirrorPass)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // The heap as the manager, which runs the engine, sets it at start.
  Platform::KeepLargeBlocksApart(Platform::kLargeBlockBytes);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
