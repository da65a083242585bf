/*
 * Times streaming, lookups in both directions and writing for a dictionary that stores keys
 * without values. The keys and the dictionary are built once, on first use, and then shared.
 * Reading benchmarks fetch the dictionary before their timed loop, which keeps its construction
 * out of the measurement.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sstable/src/sstable_dictionary.h"
#include "sstable/src/sstable_writer.h"

namespace korvane {
namespace {

// Term-like keys with shared prefixes: "term" + zero-padded number.
std::vector<std::string> make_keys(size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char buf[32];
    // Zero padding makes byte order match number order, so the keys come out sorted and distinct:
    // i = 4 gives term000000012. The largest number, 656997, fits well within nine digits.
    std::snprintf(buf, sizeof buf, "term%09zu", i * 3);
    keys.emplace_back(buf);
  }
  return keys;
}

const std::vector<std::string>& keys() {
  static const auto k = make_keys(219000);
  return k;
}

const VoidSSTableDictionary& dictionary() {
  // The bytes are taken from the sink only after finish(), once all keys have been inserted in
  // ascending order.
  static const VoidSSTableDictionary dict = [] {
    VecWriter sink;
    VoidSSTableWriter writer(sink);
    for (const auto& key : keys()) (void)writer.insert(key, VoidValue{});
    (void)writer.finish();
    return *VoidSSTableDictionary::open(FileSlice::from_bytes(sink.take()));
  }();
  return dict;
}

// The span only borrows the string's bytes, so the string must outlive it.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void BM_StreamAll(benchmark::State& state) {
  const auto& dict = dictionary();
  for (auto _ : state) {
    auto stream = *dict.stream();
    // Summing the key lengths gives each pass a result that depends on the keys read.
    uint64_t n = 0;
    while (stream.advance()) n += stream.key().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(dict.num_terms()));
}
BENCHMARK(BM_StreamAll);

void BM_StreamRange(benchmark::State& state) {
  const auto& dict = dictionary();
  const size_t width = static_cast<size_t>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    // The modulus keeps from + width a valid index. With width 1000 it is 218000, so i = 28 gives
    // 221732 and wraps to 3732.
    const size_t from = (i * 7919) % (keys().size() - width);
    ++i;
    auto stream = *SSTableStreamer<VoidSSTable>::open_range(dict, bytes_of(keys()[from]), bytes_of(keys()[from + width]));
    uint64_t n = 0;
    while (stream.advance()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(width));
}
BENCHMARK(BM_StreamRange)->Arg(10)->Arg(1000);

// The stride 7919 shares no factor with 219000, so the lookups jump far between calls yet reach
// each key once before repeating.
void BM_TermOrdOrNext(benchmark::State& state) {
  const auto& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    const auto& key = keys()[(i * 7919) % keys().size()];
    ++i;
    benchmark::DoNotOptimize(*dict.term_ord_or_next(bytes_of(key)));
  }
}
// Results and filters use this registered name, which differs from the function's.
BENCHMARK(BM_TermOrdOrNext)->Name("BM_TermOrdRandom");

void BM_OrdToTerm(benchmark::State& state) {
  const auto& dict = dictionary();
  // One buffer serves all iterations, so its capacity can be reused between lookups.
  std::vector<uint8_t> out;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(*dict.ord_to_term((i * 7919) % dict.num_terms(), out));
    ++i;
  }
}
BENCHMARK(BM_OrdToTerm)->Name("BM_OrdToTermRandom");

// Every key in turn: consecutive lookups fall into the same block.
void BM_TermOrdKeyOrder(benchmark::State& state) {
  const auto& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(*dict.term_ord(bytes_of(keys()[i])));
    if (++i == keys().size()) i = 0;
  }
}
BENCHMARK(BM_TermOrdKeyOrder);

// Lookups spread over the first 64 keys, which share one block.
void BM_TermOrdCachedBlock(benchmark::State& state) {
  const auto& dict = dictionary();
  size_t i = 0;
  for (auto _ : state) {
    // 37 is odd, so the sequence 0, 37, 10, 47 and so on visits all 64 keys before it repeats.
    benchmark::DoNotOptimize(*dict.term_ord(bytes_of(keys()[(i * 37) % 64])));
    ++i;
  }
}
BENCHMARK(BM_TermOrdCachedBlock);

void BM_OrdToTermKeyOrder(benchmark::State& state) {
  const auto& dict = dictionary();
  std::vector<uint8_t> out;
  uint64_t ordinal = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(*dict.ord_to_term(ordinal, out));
    // Wraps to the first ordinal, since the iteration count may exceed the number of terms.
    if (++ordinal == dict.num_terms()) ordinal = 0;
  }
}
BENCHMARK(BM_OrdToTermKeyOrder);

void BM_OrdToTermCachedBlock(benchmark::State& state) {
  const auto& dict = dictionary();
  std::vector<uint8_t> out;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(*dict.ord_to_term((i * 37) % 64, out));
    ++i;
  }
}
BENCHMARK(BM_OrdToTermCachedBlock);

void BM_SortedOrdsToTerm(benchmark::State& state) {
  const auto& dict = dictionary();
  std::vector<uint64_t> ords;
  // Every 17th ordinal in ascending order, which gives 12883 of the 219000.
  for (uint64_t o = 0; o < dict.num_terms(); o += 17) ords.push_back(o);
  for (auto _ : state) {
    uint64_t n = 0;
    (void)dict.sorted_ords_to_term_cb(ords, [&](std::span<const uint8_t> key) { n += key.size(); });
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ords.size()));
}
BENCHMARK(BM_SortedOrdsToTerm);

// Each pass starts with a fresh sink and writer, so their setup and the growth of the output are
// part of the time.
void BM_Write(benchmark::State& state) {
  for (auto _ : state) {
    VecWriter sink;
    VoidSSTableWriter writer(sink);
    for (const auto& key : keys()) (void)writer.insert(key, VoidValue{});
    (void)writer.finish();
    benchmark::DoNotOptimize(sink.buffer().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys().size()));
}
BENCHMARK(BM_Write);

}  // namespace
}  // namespace korvane
