#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "webapi/methods/FastDirParser.h"

// Reads a FastDir listing of 100,000 lines (1,000 folders of 99 files each) with FastDirParser, beside
// reading the same bytes line by line with std::getline: what the parser costs over splitting the text.

namespace {

constexpr int kFolders = 1000;
constexpr int kFilesPerFolder = 99;
constexpr int kLines = kFolders * (kFilesPerFolder + 1);

const std::string& Listing() {
  static const std::string body = [] {
    const std::string times = "|2014-03-29 19:13:30.250|2013-05-01 14:03:09.007|";
    std::string text = "BEGIN\r\n";
    for (int folder = 0; folder < kFolders; ++folder) {
      // The root's line stands first; every other folder hangs below it.
      const std::string path = folder == 0 ? "/" : "/folder-" + std::to_string(folder) + "/";
      text += "folder|0b0c6a1e-1f2b-4c3d-9e8f-0011223" + std::to_string(10000 + folder) + times + "0|" + path + "\r\n";
      for (int file = 0; file < kFilesPerFolder; ++file) {
        text += "file|3e3f9d4b-4c5e-4f60-8b12-334455" + std::to_string(10000 + folder) + std::to_string(file % 10) +
                times + std::to_string(1000 + file) + "|" + path + "document-" + std::to_string(file) + ".txt\r\n";
      }
    }
    return text + "END\r\n";
  }();
  return body;
}

void BM_FastDirParse(benchmark::State& state) {
  const std::string& body = Listing();
  for (auto _ : state) {
    HVXClient::FastDirParser parser;
    parser.Parse(body.data(), body.data() + body.size());
    benchmark::DoNotOptimize(parser.Find(L"/"));
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_FastDirParse)->Unit(benchmark::kMillisecond);

void BM_GetlineSameBytes(benchmark::State& state) {
  const std::string& body = Listing();
  for (auto _ : state) {
    std::istringstream stream(body);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(stream, line)) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_GetlineSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
