#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/Text.h"
#include "sync/LocalDirScanner.h"
#include "testing/support/TempFolder.h"

// The local scanner's walk of a tree of 100,000 files (100 folders of 1,000), beside
// `find -printf '%i %s %T@\n'` on the same tree: what a scan costs over reading each entry's inode, size
// and time. The walk also reads each entry's attributes and file id and sorts by id.
//
// The tree is made once per run in a temporary folder and removed at the end. Set HVX_LOCAL_SCAN_BENCH_DIR
// to use (and keep) a tree of your own.

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;
constexpr int kFileCount = kFolders * kFilesPerFolder;

class BenchTree {
 public:
  BenchTree() {
    if (const char* given = std::getenv("HVX_LOCAL_SCAN_BENCH_DIR"); given != nullptr && *given != '\0') {
      m_path = given;
    } else {
      m_made.emplace("hvx-local-scan-bench");
      m_path = m_made->path().string();
    }
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string dir = m_path + "/folder-" + std::to_string(folder);
      std::filesystem::create_directories(dir);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string name = dir + "/file-" + std::to_string(file) + ".dat";
        if (!std::filesystem::exists(name)) std::ofstream(name) << file;
      }
    }
  }
  const std::string& Bytes() const { return m_path; }

 private:
  std::string m_path;
  std::optional<TestSupport::TempFolder> m_made;  // none when the folder was given
};

BenchTree& Tree() {
  static BenchTree tree;
  return tree;
}

void BM_LocalDirScan(benchmark::State& state) {
  const std::wstring root = Common::FromFileNameBytes(Tree().Bytes());
  for (auto _ : state) {
    std::vector<HVXSync::LocalFileInfo> list;
    HVXSync::LocalDirScanner scanner(nullptr, nullptr, root, nullptr);
    scanner.Scan(list);
    if (list.size() != static_cast<std::size_t>(kFileCount + kFolders)) state.SkipWithError("entries missing");
  }
  state.SetItemsProcessed(state.iterations() * kFileCount);
}
BENCHMARK(BM_LocalDirScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindPrintf(benchmark::State& state) {
  const std::string command = "find '" + Tree().Bytes() + "' -printf '%i %s %T@\\n' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
  state.SetItemsProcessed(state.iterations() * kFileCount);
}
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
