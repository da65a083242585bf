/*
 * Times reads from in-memory columns: random lookups, full scans, value range searches, block
 * fetches, rank queries and searches over 128-bit values. Each benchmark builds, serializes and
 * reopens its data before the timed loop, so only reading is measured. Fixed seeds give every run
 * the same input. Throughput is counted in rows, documents or probes, and DoNotOptimize keeps the
 * compiler from dropping work whose result is otherwise unused.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "columnar/src/column.h"
#include "columnar/src/column_block_accessor.h"
#include "columnar/src/column_codec.h"
#include "columnar/src/compact_space.h"
#include "columnar/src/optional_index.h"

namespace korvane {
namespace {

constexpr uint32_t kNumRows = 1 << 20;

// Codes for each codec: random at a given width (Bitpacked), a noisy ramp
// (BlockwiseLinear), evenly spaced row starts (Linear).
std::vector<uint64_t> codes_for(CodecType codec, uint32_t num_bits) {
  // The fixed seed matters beyond repeatable runs: BM_RangeSearch calls this function a second
  // time to recover the codes that open_codec packed.
  std::mt19937_64 rng(1);
  // A shift by 64 would be undefined, so full width gets its mask directly.
  uint64_t mask = num_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  std::vector<uint64_t> codes(kNumRows);
  for (uint32_t i = 0; i < kNumRows; ++i) {
    switch (codec) {
      // At 13 bits the codes lie between 1000 and 1000 + 8191 = 9191.
      case CodecType::Bitpacked: codes[i] = 1000 + (rng() & mask); break;
      case CodecType::BlockwiseLinear: codes[i] = uint64_t{i} * 1000 + (rng() & mask); break;
      case CodecType::Linear: codes[i] = uint64_t{i} * 3 + (rng() & mask); break;
    }
  }
  return codes;
}

// Serializes the codes with a list holding just the wanted codec, so the benchmark times that
// codec and no other, then opens the bytes from memory. A failed write aborts, as there would be
// nothing to time.
ColumnValuesHandle<uint64_t> open_codec(CodecType codec, uint32_t num_bits) {
  std::vector<uint64_t> codes = codes_for(codec, num_bits);
  SpanIterable<uint64_t> iterable(codes);
  VecWriter out;
  CodecType only[] = {codec};
  auto written = serialize_u64_column_values_with_codec(iterable, only, out);
  if (!written) std::abort();
  return *open_u64_mapped<uint64_t>(OwnedBytes(out.take()));
}

// The first benchmark argument is cast straight to CodecType, so the numbers in the Args lists
// depend on the enumerator values; renumbering the enum would change what they measure. The second
// argument is the bit width.
CodecType codec_arg(const benchmark::State& state) { return static_cast<CodecType>(state.range(0)); }

void BM_GetValRandom(benchmark::State& state) {
  auto values = open_codec(codec_arg(state), static_cast<uint32_t>(state.range(1)));
  std::mt19937 rng(2);
  std::vector<RowId> rows(4096);
  // The rows are drawn before the loop, which keeps the random generator out of the timing.
  for (RowId& row : rows) row = rng() % kNumRows;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (RowId row : rows) sum += values->get_val(row);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rows.size()));
}
BENCHMARK(BM_GetValRandom)->Args({0, 13})->Args({1, 13})->Args({2, 13});

void BM_GetRange(benchmark::State& state) {
  auto values = open_codec(codec_arg(state), static_cast<uint32_t>(state.range(1)));
  // The size of the buffer sets how many rows are read, here the whole column, and it is allocated
  // once for all iterations.
  std::vector<uint64_t> out(kNumRows);
  for (auto _ : state) {
    values->get_range(0, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumRows);
}
BENCHMARK(BM_GetRange)->Args({0, 13})->Args({1, 13})->Args({2, 13})->Args({0, 40});

// About half the rows match.
void BM_RangeSearch(benchmark::State& state) {
  CodecType codec = codec_arg(state);
  uint32_t num_bits = static_cast<uint32_t>(state.range(1));
  auto values = open_codec(codec, num_bits);
  std::vector<uint64_t> codes = codes_for(codec, num_bits);
  std::vector<uint64_t> sorted = codes;
  // nth_element puts the value of rank 262144 in its sorted place without a full sort. It is
  // copied into low before the second call, for rank 786432, reorders the vector again. The two
  // quartiles become the inclusive bounds.
  std::nth_element(sorted.begin(), sorted.begin() + kNumRows / 4, sorted.end());
  uint64_t low = sorted[kNumRows / 4];
  std::nth_element(sorted.begin(), sorted.begin() + kNumRows / 4 * 3, sorted.end());
  uint64_t high = sorted[kNumRows / 4 * 3];
  std::vector<RowId> hits;
  hits.reserve(kNumRows);
  for (auto _ : state) {
    // clear() keeps the capacity reserved above, so iterations do not pay for growing the vector.
    hits.clear();
    values->get_row_ids_for_value_range(low, high, 0, kNumRows, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumRows);
}
BENCHMARK(BM_RangeSearch)->Args({0, 1})->Args({0, 8})->Args({0, 13})->Args({0, 32})->Args({2, 13})->Args({0, 40});

// Block fetch of 64 ascending documents, as aggregation collectors do.
void block_fetch(benchmark::State& state, const Column<uint64_t>& column, uint32_t num_docs) {
  ColumnBlockAccessor<uint64_t> accessor;
  std::vector<uint32_t> block(64);
  uint32_t next = 0;
  for (auto _ : state) {
    // Both callers pass a multiple of 64 documents (2^20 or 2^21), so a block ends exactly at
    // num_docs and never wraps in its middle. With another count the documents of a block would no
    // longer be ascending.
    for (uint32_t& doc : block) doc = next++ % num_docs;
    if (next >= num_docs) next = 0;
    accessor.fetch_block(block, column);
    benchmark::DoNotOptimize(accessor.values().data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(block.size()));
}

void BM_BlockFetchFull(benchmark::State& state) {
  // With a full index every document has a value, so there are as many documents as rows.
  Column<uint64_t> column{ColumnIndex::full(), open_codec(CodecType::Bitpacked, 13)};
  block_fetch(state, column, kNumRows);
}
BENCHMARK(BM_BlockFetchFull);

void BM_BlockFetchOptional(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<uint32_t> members;
  uint32_t num_docs = kNumRows * 2;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    // About half of the 2^21 documents are kept, roughly 2^20 members, and walking the documents
    // upward leaves the list sorted.
    if (rng() % 2 == 0) members.push_back(doc);
  }
  VecWriter out;
  if (!serialize_column_index(SerializableOptionalIndex{members, num_docs}, out)) std::abort();
  Column<uint64_t> column{*ColumnIndex::open(OwnedBytes(out.take()), 2), open_codec(CodecType::Bitpacked, 13)};
  block_fetch(state, column, num_docs);
}
BENCHMARK(BM_BlockFetchOptional);

void BM_OptionalRank(benchmark::State& state) {
  std::mt19937 rng(4);
  std::vector<uint32_t> members;
  uint32_t num_docs = kNumRows;
  uint32_t keep_one_in = static_cast<uint32_t>(state.range(0));
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    // An argument of 2 keeps about 524288 members, 100 only about 10500, which compares a dense
    // index with a sparse one.
    if (rng() % keep_one_in == 0) members.push_back(doc);
  }
  VecWriter out;
  if (!serialize_optional_index(members, num_docs, out)) std::abort();
  OptionalIndex index = *OptionalIndex::open(OwnedBytes(out.take()));
  std::vector<uint32_t> probes(4096);
  // Probes come from all documents, not just members, so at 100 about 99 in 100 ask for an absent
  // one.
  for (uint32_t& doc : probes) doc = rng() % num_docs;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t doc : probes) sum += index.rank(doc);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(probes.size()));
}
BENCHMARK(BM_OptionalRank)->Arg(2)->Arg(100);

void BM_CompactSpaceRangeSearch(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::vector<u128> values(kNumRows);
  // The values share their upper part and spread over 60000 consecutive numbers; the sum stays
  // below 2^32, so it never carries into the upper part.
  for (u128& value : values) value = (static_cast<u128>(0xFFFF) << 32) | (0xC0A80000 + rng() % 60000);
  SpanIterable<u128> iterable(values);
  VecWriter out;
  if (!serialize_u128_column_values(iterable, out)) std::abort();
  auto reader = *CompactSpaceReader::open(OwnedBytes(out.take()));
  // Offsets 15000 to 45000 cover 30001 of the 60000 possible values, so about half the rows match.
  u128 low = (static_cast<u128>(0xFFFF) << 32) | (0xC0A80000 + 15000);
  u128 high = (static_cast<u128>(0xFFFF) << 32) | (0xC0A80000 + 45000);
  std::vector<RowId> hits;
  hits.reserve(kNumRows);
  for (auto _ : state) {
    hits.clear();
    reader->get_row_ids_for_value_range(low, high, 0, kNumRows, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumRows);
}
BENCHMARK(BM_CompactSpaceRangeSearch);

}  // namespace
}  // namespace korvane
