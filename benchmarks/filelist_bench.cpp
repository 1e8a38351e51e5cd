#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "common/FileList.h"
#include "common/Text.h"
#include "testing/support/TempFolder.h"

// Lists a folder of 100,000 files with Common::FileList: names only (what a listing costs), and names
// with attributes, size and time (one look at each entry, what a folder scan costs).
//
// The folder is made once per run in a temporary folder and removed at the end. Set
// HVX_FILELIST_BENCH_DIR to use (and keep) a folder of your own, for example to compare with
// `ls -f | wc -l` on the same folder.

namespace {

constexpr int kFileCount = 100000;

class BenchFolder {
 public:
  BenchFolder() {
    if (const char* given = std::getenv("HVX_FILELIST_BENCH_DIR"); given != nullptr && *given != '\0') {
      m_path = given;
      std::filesystem::create_directories(m_path);
    } else {
      m_made.emplace("hvx-filelist-bench");
      m_path = m_made->path().string();
    }
    for (int i = 0; i < kFileCount; ++i) {
      const std::string name = m_path + "/file-" + std::to_string(i) + ".dat";
      if (!std::filesystem::exists(name)) std::ofstream(name) << i;
    }
  }
  std::wstring Path() const { return Common::FromFileNameBytes(m_path); }

 private:
  std::string m_path;
  std::optional<TestSupport::TempFolder> m_made;  // none when the folder was given
};

BenchFolder& Folder() {
  static BenchFolder folder;
  return folder;
}

void BM_FileListNames(benchmark::State& state) {
  const std::wstring folder = Folder().Path();
  for (auto _ : state) {
    std::size_t count = 0;
    for (Common::FileList list(folder); !list.IsEnd(); list.Next()) {
      benchmark::DoNotOptimize(list.GetName().size());
      ++count;
    }
    if (count < static_cast<std::size_t>(kFileCount)) state.SkipWithError("files missing");
  }
  state.SetItemsProcessed(state.iterations() * kFileCount);
}
BENCHMARK(BM_FileListNames)->Unit(benchmark::kMillisecond);

void BM_FileListWithDetails(benchmark::State& state) {
  const std::wstring folder = Folder().Path();
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    for (Common::FileList list(folder); !list.IsEnd(); list.Next()) {
      if (!list.IsDirectory()) bytes += list.GetSize();
      benchmark::DoNotOptimize(list.GetAttributes());
      benchmark::DoNotOptimize(list.GetLastWriteTime());
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFileCount);
}
BENCHMARK(BM_FileListWithDetails)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
