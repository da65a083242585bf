/*
 * Times lookups, streams and builds of a transducer over two word sets: random words from a fixed
 * seed and the words of WordNet's glosses. Both sets are made on first use, before the timed loop
 * of the benchmark that asks for them, and then shared. The lookup benchmarks do one probe per
 * iteration and cycle through a list, while the full stream and the builds handle a whole set per
 * iteration and so scale their item count by its size. Results go through DoNotOptimize, so that
 * the compiler cannot drop the work.
 */
#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/bench/wordnet_corpus.h"
#include "common/src/write.h"
#include "fst/bench/word_fst.h"
#include "fst/src/fst.h"
#include "fst/src/fst_builder.h"
#include "fst/src/fst_stream.h"

namespace korvane {
namespace {

// A term-dictionary-like key set: 200,000 lowercase words, outputs their
// ordinals, built once.
struct Dictionary {
  // Sorted and distinct once built, so keys[i] has output i. Repeated draws are dropped, so the
  // size can be below 200,000 and loops must use size().
  std::vector<std::string> keys;
  std::vector<std::string> probes_hit;   // shuffled keys
  std::vector<std::string> probes_miss;  // words not in the set
  Fst fst;

  Dictionary() {
    std::mt19937_64 rng(1234);
    auto word = [&rng] {
      std::string w(3 + rng() % 10, 'a');
      // About three draws in four (20 of 26) pick from 'a' to 'h', the rest from the whole
      // alphabet, so that many words share prefixes.
      for (char& c : w) c = static_cast<char>('a' + (rng() % 26 < 20 ? rng() % 8 : rng() % 26));
      return w;
    };
    for (int i = 0; i < 200000; ++i) keys.push_back(word());
    // Sorts and dedupes `keys` in place; the binary search below relies on that order.
    fst = bench_support::ordinal_fst(keys);
    probes_hit = keys;
    std::shuffle(probes_hit.begin(), probes_hit.end(), rng);
    while (probes_miss.size() < 100000) {
      // A drawn word can itself end in 'q', so the suffix alone does not make a miss and each
      // candidate is looked up.
      std::string w = word() + "q";
      if (!std::binary_search(keys.begin(), keys.end(), w)) probes_miss.push_back(w);
    }
  }
};

// Never deleted, so the set stays valid until the process exits.
const Dictionary& dictionary() {
  static const Dictionary* instance = new Dictionary();
  return *instance;
}

void BM_FstGetHit(benchmark::State& state) {
  const Dictionary& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    auto found = dict.fst.get(dict.probes_hit[i]);
    benchmark::DoNotOptimize(found);
    // Wraps by comparison, which spares the timed loop a division.
    if (++i == dict.probes_hit.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fst_bytes"] = static_cast<double>(dict.fst.as_bytes().len());
}
BENCHMARK(BM_FstGetHit);

void BM_FstGetHitSorted(benchmark::State& state) {
  // Keys in order, as a merge or a sorted term set looks them up: the
  // path's nodes stay in cache.
  const Dictionary& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    auto found = dict.fst.get(dict.keys[i]);
    benchmark::DoNotOptimize(found);
    if (++i == dict.keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FstGetHitSorted);

void BM_FstGetMiss(benchmark::State& state) {
  const Dictionary& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    auto found = dict.fst.get(dict.probes_miss[i]);
    benchmark::DoNotOptimize(found);
    if (++i == dict.probes_miss.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FstGetMiss);

void BM_FstStreamAll(benchmark::State& state) {
  const Dictionary& dict = dictionary();
  for (auto _ : state) {
    auto stream = dict.fst.range().into_stream();
    uint64_t sum = 0;
    while (auto entry = stream.next()) sum += entry->output;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dict.keys.size()));
}
BENCHMARK(BM_FstStreamAll)->Unit(benchmark::kMillisecond);

void BM_FstStreamRange(benchmark::State& state) {
  // Seek and read 100 keys, as a range query does.
  const Dictionary& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    // The start is itself a key and the bound includes it, so the first entry read is `from`.
    const std::string& from = dict.probes_hit[i];
    auto stream = dict.fst.range().ge(from).into_stream();
    uint64_t sum = 0;
    for (int n = 0; n < 100; ++n) {
      auto entry = stream.next();
      // Near the end of the set fewer than 100 keys remain: starting at the third last key, three
      // are read and the fourth call ends the loop.
      if (!entry) break;
      sum += entry->output;
    }
    benchmark::DoNotOptimize(sum);
    if (++i == dict.probes_hit.size()) i = 0;
  }
}
BENCHMARK(BM_FstStreamRange);

void BM_FstBuild(benchmark::State& state) {
  const Dictionary& dict = dictionary();
  for (auto _ : state) {
    VecWriter sink;
    auto builder = FstBuilder::create(sink);
    // Keys go in strictly ascending, as the builder requires; it refuses a repeated or smaller
    // key.
    for (size_t i = 0; i < dict.keys.size(); ++i) (void)builder->insert(dict.keys[i], i);
    (void)builder->finish();
    benchmark::DoNotOptimize(sink.buffer().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dict.keys.size()));
}
BENCHMARK(BM_FstBuild)->Unit(benchmark::kMillisecond);

// The distinct lowercase words of WordNet's glosses (Debian's wordnet-base),
// sorted: a real language's prefixes and suffixes, unlike the random words.
// Empty when the package is missing.
const std::vector<std::string>& gloss_words() {
  static const std::vector<std::string>* words = [] {
    auto* read = new std::vector<std::string>();
    for (const bench_support::Synset& synset : bench_support::corpus()) {
      std::string word;
      // Runs one step past the end, where a made-up space closes a last word. For "red car" (size
      // 7) the space at 3 pushes "red" and step 7 pushes "car".
      for (size_t i = 0; i <= synset.gloss.size(); ++i) {
        // The cast matters: isalpha is undefined for negative values, which a plain char above 127
        // may give.
        const unsigned char c = i < synset.gloss.size() ? static_cast<unsigned char>(synset.gloss[i]) : ' ';
        if (std::isalpha(c)) {
          word.push_back(static_cast<char>(std::tolower(c)));
        } else if (!word.empty()) {
          read->push_back(std::move(word));
          // A moved-from string has unspecified contents, so it is cleared before the next word.
          word.clear();
        }
      }
    }
    // unique only removes neighbours, so the sort must come first.
    std::sort(read->begin(), read->end());
    read->erase(std::unique(read->begin(), read->end()), read->end());
    return read;
  }();
  return *words;
}

void BM_FstBuildGlossWords(benchmark::State& state) {
  const std::vector<std::string>& words = gloss_words();
  if (words.empty()) {
    state.SkipWithError("WordNet (package wordnet-base) is not installed");
    return;
  }
  for (auto _ : state) {
    VecWriter sink;
    auto builder = FstBuilder::create(sink);
    for (size_t i = 0; i < words.size(); ++i) (void)builder->insert(words[i], i);
    (void)builder->finish();
    benchmark::DoNotOptimize(sink.buffer().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
}
BENCHMARK(BM_FstBuildGlossWords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
