// The remote change detector's periodic look at a service tree of 100,000 files (10 groups of 10 folders of
// 1,000 files, /Mirror/group-G/folder-F/file-N) in which one file was added deep down since the last look.
// BM_LookAtTheChangedPart is the look as the scanner makes it now (ScanChanges): the folders above the
// change list their own entries, their other folders are only asked for their last-change times.
// BM_LookAtTheWholeTree lists the whole tree, as every look at a changed tree did before. Each iteration
// adds a file first (untimed) and then looks once. The web service stand-in runs in this process.
//
// Counters: records (what the look hands to the remote list), process_cpu_ms (CPU time of the whole process
// per look, the stand-in's answers included), requests (to the service per look).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/MirrorBenchSupport.h"
#include "sync/RemoteDirScanner.h"
#include "testing/WebStandIn.h"

namespace {

using namespace HVXSync;

constexpr int kGroups = 10;
constexpr int kFoldersPerGroup = 10;
constexpr int kFilesPerFolder = 1000;

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The stand-in with the tree, a client logged in to it and a scanner of /Mirror that has listed it once.
struct World {
  World() {
    ::Testing::WebStandIn::Options options;
    options.scratchParent = MirrorBench::kScratch;
    standIn.emplace(options);
    MirrorBench::Seed(standIn->Model());
    for (int group = 0; group < kGroups; ++group) {
      for (int folder = 0; folder < kFoldersPerGroup; ++folder) {
        for (int file = 0; file < kFilesPerFolder; ++file) {
          standIn->Model().SeedFile(MirrorBench::kFilespace,
                                    FolderPath(group, folder) + "/file-" + std::to_string(file), "x");
        }
      }
    }
    login.emplace(standIn->RootUrl(), standIn->CaFile());
    scanner.emplace(nullptr, nullptr, *login->calls, Common::FromUtf8(MirrorBench::kFilespace), L"/Mirror",
                    Common::DateTime(), EngineTiming());
    std::vector<RemoteFileInfo> records;
    scanner->Scan(records);
  }

  static std::string FolderPath(int group, int folder) {
    return "/Mirror/group-" + std::to_string(group) + "/folder-" + std::to_string(folder);
  }
  // One more file, each time in another folder; the service stamps it after the last look.
  void AddFile() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++added;
    standIn->Model().SeedFile(
        MirrorBench::kFilespace,
        FolderPath(added % kGroups, added / kGroups % kFoldersPerGroup) + "/new-" + std::to_string(added), "n");
  }

  std::optional<::Testing::WebStandIn> standIn;
  std::optional<MirrorBench::LoggedIn> login;
  std::optional<RemoteDirScanner> scanner;
  int added = 0;
};

template <class Look>
void Measure(benchmark::State& state, Look look) {
  World world;
  double cpu = 0;
  std::size_t records = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.AddFile();
    const std::size_t requestsBefore = world.standIn->Requests().Size();
    state.ResumeTiming();
    const double cpuBefore = ProcessCpuSeconds();
    records += look(*world.scanner);
    cpu += ProcessCpuSeconds() - cpuBefore;
    requests += world.standIn->Requests().Size() - requestsBefore;
  }
  const auto looks = static_cast<double>(state.iterations());
  state.counters["records"] = static_cast<double>(records) / looks;
  state.counters["process_cpu_ms"] = cpu * 1000 / looks;
  state.counters["requests"] = static_cast<double>(requests) / looks;
}

void BM_LookAtTheChangedPart(benchmark::State& state) {
  Measure(state, [](RemoteDirScanner& scanner) {
    const RemoteChanges changes = scanner.ScanChanges();
    if (changes.kind != RemoteChanges::Kind::kPart) throw std::runtime_error("the look did not list a part");
    return changes.records.size();
  });
}
BENCHMARK(BM_LookAtTheChangedPart)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_LookAtTheWholeTree(benchmark::State& state) {
  Measure(state, [](RemoteDirScanner& scanner) {
    std::vector<RemoteFileInfo> records;
    if (!scanner.Scan(records)) throw std::runtime_error("the tree looked unchanged");
    return records.size();
  });
}
BENCHMARK(BM_LookAtTheWholeTree)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
