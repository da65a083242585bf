#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stacker/src/exp_unrolled_linked_list.h"
#include "stacker/src/shared_arena_hash_map.h"

namespace korvane {
namespace {

// Term-like keys: a 5-byte prefix (field id and type code) and a word.
std::vector<std::string> make_keys(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string key("\0\0\0\1s", 5);
    size_t len = 3 + rng() % 10;
    for (size_t j = 0; j < len; ++j) key.push_back(static_cast<char>('a' + rng() % 26));
    key += std::to_string(i);
    keys.push_back(std::move(key));
  }
  return keys;
}

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Every key new: hash, probe, record allocation and the table doublings.
void BM_InsertDistinctKeys(benchmark::State& state) {
  std::vector<std::string> keys = make_keys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    MemoryArena arena;
    SharedArenaHashMap map;
    for (const std::string& key : keys) {
      auto addr = map.mutate_or_create<uint32_t>(arena, bytes_of(key), [](std::optional<uint32_t> v) {
        return v ? *v + 1 : uint32_t{1};
      });
      benchmark::DoNotOptimize(addr);
    }
    benchmark::DoNotOptimize(map.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InsertDistinctKeys)->Arg(1000)->Arg(100000)->Arg(1000000);

// The indexing steady state: most tokens hit a known term (Zipf-like reuse)
// and append a doc delta to the term's list in a second arena.
void BM_InsertRepeatedTermsWithPostings(benchmark::State& state) {
  struct Recorder {
    ExpUnrolledLinkedList list;
    uint32_t current_doc;
  };
  std::vector<std::string> vocabulary = make_keys(50000, 2);
  std::mt19937 rng(3);
  std::vector<uint32_t> tokens(1000000);
  for (uint32_t& token : tokens) {
    // Square of a uniform draw: low ids are much more frequent.
    double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    token = static_cast<uint32_t>(u * u * static_cast<double>(vocabulary.size()));
  }
  for (auto _ : state) {
    MemoryArena map_arena;
    MemoryArena postings_arena;
    SharedArenaHashMap map;
    uint32_t doc = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i % 100 == 0) ++doc;
      auto addr = map.mutate_or_create<Recorder>(
          map_arena, bytes_of(vocabulary[tokens[i]]), [&](std::optional<Recorder> stored) {
            Recorder recorder = stored.value_or(Recorder{ExpUnrolledLinkedList(), 0});
            if (!stored || recorder.current_doc != doc) {
              (void)recorder.list.write_u32_vint(postings_arena, doc - recorder.current_doc);
              recorder.current_doc = doc;
            }
            return recorder;
          });
      benchmark::DoNotOptimize(addr);
    }
    benchmark::DoNotOptimize(map.len());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(tokens.size()));
}
BENCHMARK(BM_InsertRepeatedTermsWithPostings);

}  // namespace
}  // namespace korvane
