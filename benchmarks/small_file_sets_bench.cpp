// The first synchronization of 10,000 files of 4 KiB through a mirror's change executor against the web
// service stand-in over HTTPS on loopback, up (new local files) and down (new files of the service): once
// with the small-file sets (multi-file "putfile", zip "getfile"), once with every file on its own (a
// listing before each upload, one request per file), by the same client and the same executor. The files,
// the mirror and the stand-in's scratch folder live on the tmpfs /dev/shm. Each iteration gets a fresh
// stand-in and an empty mirror outside the timing.
//
// The executor's pause after a pass that found nothing to do is the argument in milliseconds (the
// product's is 400 ms); a completed transfer ends it early, so it should cost little either way.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/File.h"
#include "common/Text.h"
#include "platform/FileSystem.h"
#include "sync/ChangeExecutor.h"
#include "sync/SyncList.h"
#include "sync/WebServiceCalls.h"
#include "sync/tests/FixedManager.h"
#include "testing/Seed.h"
#include "testing/WebStandIn.h"
#include "webapi/methods/AccountMethods.h"

namespace {

using namespace std::chrono_literals;
using namespace HVXSync;
using namespace HVXSync::Impl2;

constexpr int kFiles = 10000;
constexpr std::size_t kFileSize = 4096;
constexpr const char* kFilespace = "11111111-1111-1111-1111-111111111111";
constexpr const char* kFolder = "/dev/shm";
const Common::DateTime kTime(Common::Date(2024, 2, 3), Common::Time(4, 5, 6, 0));
constexpr ::Testing::Stamp kStamp = 1706933106000;

std::string FileName(int i) { return "/d" + std::to_string(i / 500) + "-f" + std::to_string(i) + ".bin"; }
std::string Contents(int i) {
  std::string text = std::to_string(i);
  text.resize(kFileSize, static_cast<char>('a' + i % 26));
  return text;
}

class QuietHandler final : public IChangeExecutor::INotifyHandler {
 public:
  void BeginResults() override {}
  void OnChangeDone(IChangeExecutor::IChange*, const CHVXReqLogEvent::Event& event, const LocalFileInfo*) override {
    if (event.m_level == CHVXReqLogEvent::Event::Error) ++failures;
  }
  void EndResults() override {}
  void OnEvent(const CHVXReqLogEvent::Event&) override {}
  bool IsCompletionDelayed() override { return false; }
  std::atomic<int> failures{0};
};

// A stand-in, a logged-in client, a mirror folder and the queued changes of one first synchronization.
struct FirstSync {
  explicit FirstSync(bool up) {
    ::Testing::WebStandIn::Options options;
    options.scratchParent = kFolder;
    standIn.emplace(options);
    ::Testing::LoadSeed(standIn->Model(), ::Testing::kExampleSeed);
    mirror = std::string(kFolder) + "/hvx-bench-mirror-" + std::to_string(getpid());
    std::filesystem::remove_all(mirror);
    std::filesystem::create_directories(mirror);
    for (int folder = 0; folder * 500 < kFiles; ++folder) {
      const std::string path = "/d" + std::to_string(folder);
      if (up) {
        standIn->Model().SeedFolder(kFilespace, path);
      } else {
        std::filesystem::create_directories(mirror + path);
      }
    }
    for (int i = 0; i < kFiles; ++i) {
      if (up) {
        std::ofstream(mirror + FileName(i), std::ios::binary) << Contents(i);
        Common::File(Common::FromUtf8(mirror + FileName(i)), Common::File::WriteAccess).SetModificationTime(kTime);
        auto change = std::make_unique<ListLinkEntry<LocalFileInfo>>();
        LocalFileInfo record;
        record.path = Common::FromUtf8(FileName(i));
        record.size = kFileSize;
        record.mtime = kTime;
        change->SetCurrent(record);
        changes.push_back(std::move(change));
      } else {
        const std::string id = standIn->Model().SeedFile(kFilespace, FileName(i), Contents(i), kStamp);
        auto change = std::make_unique<ListLinkEntry<RemoteFileInfo>>();
        RemoteFileInfo record;
        record.path = Common::FromUtf8(FileName(i));
        record.remoteId = Common::FromUtf8(id);
        record.size = kFileSize;
        record.mtime = kTime;
        change->SetCurrent(record);
        changes.push_back(std::move(change));
      }
    }
    settings.SetCaFile(Common::FromFileNameBytes(standIn->CaFile()));
    settings.SetClientType(L"hvxe");
    settings.SetClientVersion(L"1.0");
    client = std::make_unique<HVXClient::Client>(standIn->RootUrl(), settings);
    Common::RunSync(*HVXClient::StartLogin(*client, {L"alice", L"acme", L"alice-pw", L"hvxe", false}));
    manager.emplace(client.get());
    calls.emplace(*manager);
    side = up ? kRemoteSide : kLocalSide;
  }
  ~FirstSync() {
    executor.reset();
    client.reset();
    standIn.reset();
    std::filesystem::remove_all(mirror);
  }

  // Queues every change and waits until the executor has carried them all out.
  void Run(bool sets, std::chrono::milliseconds pause) {
    ChangeExecutorSetup setup;
    setup.canceler = std::make_shared<SimpleCanceler>();
    setup.handler = &handler;
    setup.client = &*calls;
    setup.localRoot = Common::FromUtf8(mirror);
    setup.filespaceId = Common::FromUtf8(kFilespace);
    setup.remoteRoot = L"/";
    setup.workFolder = Common::FromUtf8(mirror + "/.hvxe helper directory/");
    setup.limit = std::make_shared<RunningOperationLimit>(7);
    setup.timing.executorPause = pause;
    // Only file transfers are queued: without batch steps each of them runs on its own.
    if (!sets) setup.batchSteps = nullptr;
    executor = MakeChangeExecutor(setup);
    IChangeExecutor& queue = side == kRemoteSide ? *executor->GetRemoteSide() : *executor->GetLocalSide();
    queue.LockQueue();
    for (const auto& change : changes) queue.Work(kChangeCreated, change.get());
    queue.UnlockQueue();
    while (executor->HasQueuedChanges()) std::this_thread::sleep_for(5ms);
    executor.reset();
    if (handler.failures != 0) throw std::runtime_error("a transfer failed");
  }

  Platform::ScopedInternetConnectedForTest online{true};
  std::optional<::Testing::WebStandIn> standIn;
  std::string mirror;
  std::vector<std::unique_ptr<IChangeExecutor::IChange>> changes;
  HVXClient::Settings settings;
  std::unique_ptr<HVXClient::Client> client;
  std::optional<HVXSync::Testing::FixedManager> manager;
  std::optional<WebServiceCalls> calls;
  QuietHandler handler;
  int side = kRemoteSide;
  std::shared_ptr<ChangeExecutor> executor;
};

void TimeFirstSync(benchmark::State& state, bool up, bool sets) {
  const std::chrono::milliseconds pause(state.range(0));
  std::unique_ptr<FirstSync> sync;
  std::size_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sync.reset();
    sync = std::make_unique<FirstSync>(up);
    state.ResumeTiming();
    sync->Run(sets, pause);
    requests = sync->standIn->Requests().Size();
  }
  sync.reset();
  state.counters["files"] = kFiles;
  state.counters["requests"] = static_cast<double>(requests);
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileSize));
}

void BM_FirstSyncUp_Sets(benchmark::State& state) { TimeFirstSync(state, true, true); }
void BM_FirstSyncUp_OneRequestPerFile(benchmark::State& state) { TimeFirstSync(state, true, false); }
void BM_FirstSyncDown_Sets(benchmark::State& state) { TimeFirstSync(state, false, true); }
void BM_FirstSyncDown_OneRequestPerFile(benchmark::State& state) { TimeFirstSync(state, false, false); }

BENCHMARK(BM_FirstSyncUp_Sets)->Arg(20)->Arg(400)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FirstSyncUp_OneRequestPerFile)->Arg(20)->Arg(400)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FirstSyncDown_Sets)->Arg(20)->Arg(400)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FirstSyncDown_OneRequestPerFile)
    ->Arg(20)
    ->Arg(400)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
