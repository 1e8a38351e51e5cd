/*
 * Times the conversion between wide strings and UTF-8 in both directions, on texts of 64 and 4096
 * copies of one non-ASCII letter.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "common/Text.h"

namespace {

void BM_ToUtf8(benchmark::State& state) {
  const std::wstring text(static_cast<std::size_t>(state.range(0)), L'\u00e4');
  for (auto _ : state) {
    benchmark::DoNotOptimize(Common::ToUtf8(text));
  }
  // The argument is the number of characters: 64 of them make 128 bytes of UTF-8, two for each.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToUtf8)->Arg(64)->Arg(4096);

void BM_FromUtf8(benchmark::State& state) {
  const std::string text = Common::ToUtf8(std::wstring(static_cast<std::size_t>(state.range(0)), L'\u00e4'));
  for (auto _ : state) {
    benchmark::DoNotOptimize(Common::FromUtf8(text));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FromUtf8)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
