// Directory watching under load: 100,000 files created in a watched tree (100 folders of 1,000), timed from
// the first creation until the owner has fetched a notification for every file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/DirectoryChanges.h"
#include "testing/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Common::DirectoryChanges;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// Counts calls instead of keeping a flag, so a call that comes before the owner starts to wait is
// still seen.
class SignalHandler final : public DirectoryChanges::NotifyHandler {
 public:
  void OnChanges() override {
    std::lock_guard lock(m_mutex);
    ++m_calls;
    m_changed.notify_all();
  }
  // Returns at once when the count has already passed `seen`: with `seen` 4 and five calls made, 5
  // > 4 holds and nothing blocks. There is no time limit.
  void WaitForCallAfter(long seen) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_calls > seen; });
  }
  long Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  long m_calls = 0;
};

// The folder changes fastest: d0/file0, d1/file0 and so on to d99/file0, then d0/file1, so
// neighbouring creations fall in different folders.
void CreateFiles(const fs::path& root) {
  for (int f = 0; f < kFilesPerFolder; ++f) {
    for (int d = 0; d < kFolders; ++d) {
      std::string path = (root / ("d" + std::to_string(d)) / ("file" + std::to_string(f))).string();
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
}

void BM_HundredThousandFilesDelivered(benchmark::State& state) {
  const TestSupport::TempFolder folder("hvx-dirwatch-bench");
  const fs::path& base = folder.path();
  long overflows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = base / "tree";
    for (int d = 0; d < kFolders; ++d) {
      fs::create_directories(root / ("d" + std::to_string(d)));
    }
    SignalHandler handler;
    // Started once the 100 folders exist, since the loop below counts an Added notification
    // without asking whether it names a file. The handler is declared first and so outlives the
    // watch that holds its address.
    DirectoryChanges watch(root.wstring(), &handler, true, 0x5F, true);
    state.ResumeTiming();

    std::thread creator(CreateFiles, root);
    long added = 0;
    std::vector<DirectoryChanges::Notification> changes;
    while (added < static_cast<long>(kFolders) * kFilesPerFolder) {
      // Read before the fetch: a call that arrives between an empty fetch and the wait makes the
      // count greater than `seen`, so the wait ends. Read after the fetch, that call would be
      // missed.
      long seen = handler.Calls();
      watch.GetChanges(changes);
      for (const auto& change : changes) {
        if (change.action == DirectoryChanges::Notification::Added) {
          ++added;
        } else if (change.action == DirectoryChanges::Notification::Failure) {
          // The owner would rescan now; the rest of this run cannot be counted one by one.
          ++overflows;
          // Ends the outer loop, which would otherwise wait for notifications that may not come.
          added = static_cast<long>(kFolders) * kFilesPerFolder;
        }
      }
      if (changes.empty()) {
        handler.WaitForCallAfter(seen);
      }
    }
    // After a Failure the creator may still be writing, and it must finish before the tree is
    // removed.
    creator.join();

    state.PauseTiming();
    // The next iteration uses the same paths, and opening a file that is still there would create
    // nothing to notify.
    fs::remove_all(root);
    state.ResumeTiming();
  }
  fs::remove_all(base);
  state.counters["files"] = static_cast<double>(kFolders) * kFilesPerFolder;
  // A total over all iterations, not a mean.
  state.counters["overflows"] = static_cast<double>(overflows);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFolders) * kFilesPerFolder * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}
// Wall time, because the creations run on a thread of their own, which the benchmark thread's
// processor time would leave out.
BENCHMARK(BM_HundredThousandFilesDelivered)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same creations without a watch: the share of the time that the file system itself takes.
void BM_HundredThousandFilesUnwatched(benchmark::State& state) {
  const TestSupport::TempFolder folder("hvx-dirwatch-bench");
  const fs::path& base = folder.path();
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path root = base / "tree";
    for (int d = 0; d < kFolders; ++d) {
      fs::create_directories(root / ("d" + std::to_string(d)));
    }
    state.ResumeTiming();
    CreateFiles(root);
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  fs::remove_all(base);
}
BENCHMARK(BM_HundredThousandFilesUnwatched)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
