/*
 * Times compiling regular expressions and running them as automata over a transducer of random
 * words, with a plain stream of the same keys as the baseline. The benchmark argument picks the
 * pattern, which also becomes the label. The word set is built on first use, outside the timed
 * loops, and shared by both stream benchmarks.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fst/bench/word_fst.h"
#include "fst/src/fst.h"
#include "fst/src/fst_stream.h"
#include "fst/src/regex/fst_regex.h"

namespace korvane {
namespace {

// Indexed by the benchmark argument: a change in the number of patterns needs the DenseRange(0, 4)
// calls below changed too.
const char* const kPatterns[] = {"abc[a-z]*", "(?i)[a-f]+q?", ".*ab.*", "\\p{L}+", "(?i)\\w+"};

// 200,000 lowercase words with a few accented ones, built once.
const Fst& words() {
  static const Fst* fst = [] {
    std::mt19937_64 rng(99);
    std::vector<std::string> keys;
    const std::vector<std::string> letters = {"a", "b", "c", "d", "e", "f", "g", "h", "é", "q", "s", "t"};
    for (int i = 0; i < 200000; ++i) {
      std::string w;
      const size_t len = 3 + rng() % 9;
      // `len` counts letters, 3 to 11; "é" takes two bytes in UTF-8, so a key can be longer in
      // bytes.
      for (size_t k = 0; k < len; ++k) w += letters[rng() % letters.size()];
      keys.push_back(std::move(w));
    }
    return new Fst(bench_support::ordinal_fst(keys));
  }();
  return *fst;
}

void BM_RegexCompile(benchmark::State& state) {
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  for (auto _ : state) {
    auto regex = FstRegex::create(pattern);
    benchmark::DoNotOptimize(regex);
  }
}
BENCHMARK(BM_RegexCompile)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Every key through the automaton: the cost per key of a regex query that
// prunes nothing, beside a plain walk of the same keys.
void BM_RegexStream(benchmark::State& state) {
  const Fst& fst = words();
  const char* pattern = kPatterns[state.range(0)];
  state.SetLabel(pattern);
  // Declared outside the loop because each stream only borrows it through AutomatonRef.
  const FstRegex regex = *FstRegex::create(pattern);
  int64_t matched = 0;
  for (auto _ : state) {
    auto stream = fst.search(AutomatonRef<FstRegex>(regex)).into_stream();
    // Reset for each pass, so the counter reports the matches of one pass, not their sum.
    matched = 0;
    while (stream.next()) ++matched;
    benchmark::DoNotOptimize(matched);
  }
  state.counters["matched"] = static_cast<double>(matched);
  // Counts the keys of the set, not the matches, so that rates compare with BM_PlainStream.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fst.len()));
}
BENCHMARK(BM_RegexStream)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_PlainStream(benchmark::State& state) {
  const Fst& fst = words();
  for (auto _ : state) {
    auto stream = fst.range().into_stream();
    int64_t count = 0;
    while (stream.next()) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fst.len()));
}
BENCHMARK(BM_PlainStream)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
