// The first synchronization of a new mirror against the web service stand-in over HTTPS on loopback, with
// the sync engine as the manager runs it (sync set, change processor, executor, small-file sets where the
// engine forms them): 10,000 files of 4 KiB in 20 folders, and one file of 1 GiB, each up (the files are in
// the local folder) and down (they are on the service). Beside each, the curl tool moves the same files to
// or from the same stand-in with the same TLS, one request per file over one connection (one process with a
// config file, `curl -K`).
//
// The engine runs with its own intervals (the executor's pause of 400 ms after a pass with nothing to do
// included), except that the local side need not be quiet first and the detection cycle is short: the
// files exist before the mirror starts. The mirror's runs take the detection cycle as their argument in
// milliseconds: 100, and the engine's own 2000 (the change processor queues at most 5000 changes at a
// time, and the next ones a cycle later). Time runs from adding the mirror until it reported every file
// transferred. For the small files, the mirror and the stand-in's scratch folder live on the tmpfs
// /dev/shm; the 1 GiB file, which would be held there in memory two or three times over, lives in the
// temporary folder on disk (TMPDIR, else /tmp). Each iteration gets a fresh stand-in and fresh folders
// outside the timing.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks/MirrorBenchSupport.h"
#include "platform/FileSystem.h"
#include "sync/SyncSet.h"
#include "testing/WebStandIn.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using namespace HVXSync;

constexpr const char* kRemoteFolder = "/Mirror";

struct Load {
  int files;
  std::int64_t fileSize;
  bool onDisk;  // in the temporary folder rather than on the tmpfs
};
constexpr Load kSmallFiles{10000, 4096, false};
constexpr Load kBigFile{1, std::int64_t(1) << 30, true};

std::string ScratchOf(const Load& load) {
  return load.onDisk ? std::filesystem::temp_directory_path().string() : std::string(MirrorBench::kScratch);
}

std::string FileName(const Load& load, int i) {
  return load.files == 1 ? "/big.bin" : "/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".bin";
}

// Writes a file of `size` bytes that differ from file to file.
void WriteFile(const std::string& path, std::int64_t size, int seed) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 20)));
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + seed);
  for (std::int64_t written = 0; written < size; written += static_cast<std::int64_t>(block.size())) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(size - written, block.size())));
  }
}
std::string Contents(std::int64_t size, int seed) {
  std::string text(static_cast<std::size_t>(size), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 131 + seed);
  return text;
}

// A fresh stand-in, a logged-in client and an empty mirror folder; the files on the side they come from.
struct Scene {
  // `forCurl`: the service holds the folders already, for a "putfile" creates none.
  Scene(const Load& load, bool up, bool forCurl) : load(load) {
    ::Testing::WebStandIn::Options options;
    options.scratchParent = ScratchOf(load);
    standIn.emplace(options);
    MirrorBench::Seed(standIn->Model());
    standIn->Model().SeedFolder(MirrorBench::kFilespace, kRemoteFolder);
    base = ScratchOf(load) + "/hvx-bench-first-sync-" + std::to_string(::getpid());
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(Local());
    std::filesystem::create_directories(base + "/conf");
    for (int i = 0; i < load.files; ++i) {
      if (up) {
        WriteFile(Local() + FileName(load, i), load.fileSize, i);
        if (forCurl) {
          standIn->Model().SeedFolder(MirrorBench::kFilespace,
                                      std::filesystem::path(kRemoteFolder + FileName(load, i)).parent_path());
        }
      } else {
        standIn->Model().SeedFile(MirrorBench::kFilespace, kRemoteFolder + FileName(load, i),
                                  Contents(load.fileSize, i));
      }
    }
    login.emplace(standIn->RootUrl(), standIn->CaFile());
    ticket = standIn->Model().LiveTickets("alice").front();
  }
  ~Scene() {
    sync.reset();
    login.reset();
    standIn.reset();
    std::filesystem::remove_all(base);
  }
  std::string Local() const { return base + "/local"; }

  // Adds the mirror and waits until it transferred every file; `cycle`: the detection cycle.
  void Synchronize(std::chrono::milliseconds cycle) {
    HVXSync::SyncSettings settings = MirrorBench::BenchSettings();
    settings.timing.passInterval = cycle;
    sync = CreateSync(&handler, &*login->calls, nullptr, Common::FromFileNameBytes(base + "/conf"), settings);
    sync->AddMirror(Common::FromFileNameBytes(Local()), Common::FromUtf8(MirrorBench::kFilespace),
                    Common::FromUtf8(kRemoteFolder), MirrorBench::Names(), IMirror::kTwoWay, true, true);
    if (!handler.WaitForTransfers(load.files, 30min)) throw std::runtime_error("the first synchronization failed");
  }

  // The curl tool moves every file in one process over one connection.
  void Curl(bool up) {
    const std::string config = base + "/curl.conf";
    {
      std::ofstream out(config);
      for (int i = 0; i < load.files; ++i) {
        std::string path;
        for (const char c : std::string(kRemoteFolder) + FileName(load, i))
          path += c == '/' ? std::string("%2F") : std::string(1, c);
        const std::string query = "?filespaceid=" + std::string(MirrorBench::kFilespace) + "&path=" + path;
        if (up) {
          out << "url = \"" << standIn->RootUrl() << "putfile" << query
              << "&replace=false&clienttype=hvxe&clientversion=1.0\"\n"
              << "upload-file = \"" << Local() << FileName(load, i) << "\"\n"
              << "output = \"/dev/null\"\n";
        } else {
          out << "url = \"" << standIn->RootUrl() << "getfile" << query << "&clienttype=hvxe&clientversion=1.0\"\n"
              << "output = \"" << Local() << FileName(load, i) << "\"\n";
        }
      }
    }
    std::vector<std::string> arguments = {
        "curl", "-sS", "--http1.1", "--fail", "--create-dirs", "--cacert", standIn->CaFile(), "-b", "ticket=" + ticket,
        "-K",   config};
    if (up) arguments.insert(arguments.end(), {"-X", "POST", "-H", "Content-Type: application/octet-stream"});
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("no curl");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  }

  Load load;
  Platform::ScopedInternetConnectedForTest online{true};
  std::optional<::Testing::WebStandIn> standIn;
  std::string base;
  std::optional<MirrorBench::LoggedIn> login;
  std::string ticket;
  MirrorBench::CountingHandler handler;
  std::shared_ptr<ISync> sync;
};

void TimeFirstSync(benchmark::State& state, const Load& load, bool up, bool withCurl) {
  std::unique_ptr<Scene> scene;
  std::size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    scene.reset();
    scene = std::make_unique<Scene>(load, up, withCurl);
    scene->standIn->Requests().Clear();
    state.ResumeTiming();
    if (withCurl) {
      scene->Curl(up);
    } else {
      scene->Synchronize(std::chrono::milliseconds(state.range(0)));
    }
    state.PauseTiming();
    requests = scene->standIn->Requests().Size();
    state.ResumeTiming();
  }
  scene.reset();
  state.counters["files"] = load.files;
  state.counters["requests"] = static_cast<double>(requests);
  state.SetItemsProcessed(state.iterations() * load.files);
  state.SetBytesProcessed(state.iterations() * load.files * load.fileSize);
}

void BM_SmallFilesUp_Mirror(benchmark::State& state) { TimeFirstSync(state, kSmallFiles, true, false); }
void BM_SmallFilesUp_Curl(benchmark::State& state) { TimeFirstSync(state, kSmallFiles, true, true); }
void BM_SmallFilesDown_Mirror(benchmark::State& state) { TimeFirstSync(state, kSmallFiles, false, false); }
void BM_SmallFilesDown_Curl(benchmark::State& state) { TimeFirstSync(state, kSmallFiles, false, true); }
void BM_BigFileUp_Mirror(benchmark::State& state) { TimeFirstSync(state, kBigFile, true, false); }
void BM_BigFileUp_Curl(benchmark::State& state) { TimeFirstSync(state, kBigFile, true, true); }
void BM_BigFileDown_Mirror(benchmark::State& state) { TimeFirstSync(state, kBigFile, false, false); }
void BM_BigFileDown_Curl(benchmark::State& state) { TimeFirstSync(state, kBigFile, false, true); }

BENCHMARK(BM_SmallFilesUp_Mirror)->Arg(100)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SmallFilesUp_Curl)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SmallFilesDown_Mirror)->Arg(100)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SmallFilesDown_Curl)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BigFileUp_Mirror)->Arg(100)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BigFileUp_Curl)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BigFileDown_Mirror)->Arg(100)->Arg(2000)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BigFileDown_Curl)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return MirrorBench::RunBenchmarks(argc, argv); }
