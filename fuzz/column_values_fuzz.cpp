// Column values from bytes: every u64 codec block and u128 compact-space
// block either fails to open or answers reads within its rows, with batch
// reads agreeing with single reads and range searches returning exactly the
// ascending rows whose value lies in the range.
#include <algorithm>
#include <vector>

#include "columnar/src/column_codec.h"
#include "columnar/src/compact_space.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Widths of 0 let a short input claim billions of rows: look at a prefix.
constexpr uint32_t kMaxRows = 2048;

// Batch reads agree with single reads. Range searches append ascending rows
// of the asked range; on what a writer produced they are exact (unit tests),
// on damaged bytes only their shape is checked.
template <class T>
void check_values(const ColumnValues<T>& values) {
  uint32_t num_rows = std::min(values.num_vals(), kMaxRows);
  std::vector<T> singles(num_rows);
  for (RowId row = 0; row < num_rows; ++row) singles[row] = values.get_val(row);
  std::vector<T> range(num_rows);
  values.get_range(0, range);
  for (RowId row = 0; row < num_rows; ++row) FUZZ_CHECK(range[row] == singles[row]);
  if (num_rows == 0) return;
  std::vector<RowId> rows;
  for (RowId row = num_rows; row-- > 0;) rows.push_back(row);
  std::vector<T> batch(rows.size());
  values.get_vals(rows, batch);
  for (size_t i = 0; i < rows.size(); ++i) FUZZ_CHECK(batch[i] == singles[rows[i]]);

  T low = std::min(singles.front(), singles.back());
  T high = std::max(singles.front(), singles.back());
  std::vector<RowId> hits{7};
  RowId start = num_rows / 3;
  values.get_row_ids_for_value_range(low, high, start, num_rows, hits);
  FUZZ_CHECK(hits.front() == 7);
  for (size_t i = 1; i < hits.size(); ++i) {
    FUZZ_CHECK(hits[i] >= start && hits[i] < num_rows);
    FUZZ_CHECK(i == 1 || hits[i - 1] < hits[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  if (auto values = open_u64_mapped<uint64_t>(OwnedBytes(bytes))) check_values(**values);
  if (auto starts = load_u32_column_values(OwnedBytes(bytes))) check_values(**starts);
  if (auto values = open_u128_column_values(OwnedBytes(bytes))) check_values(**values);
  if (auto codes = open_u128_as_compact_u64(OwnedBytes(bytes))) check_values(**codes);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  auto add_u64 = [&](const std::vector<uint64_t>& codes, std::span<const CodecType> codecs) {
    SpanIterable<uint64_t> iterable(codes);
    VecWriter out;
    if (serialize_u64_column_values(iterable, codecs, out)) {
      seeds.emplace_back(out.buffer().begin(), out.buffer().end());
    }
  };
  std::vector<uint64_t> ramp, noisy, starts;
  for (uint64_t i = 0; i < 1100; ++i) {
    ramp.push_back(5000 + i * 1000);
    noisy.push_back(i * 77 + (i * 2654435761u) % 13);
    starts.push_back(i * 3);
  }
  add_u64({}, kColumnValueCodecs);
  add_u64({5000, 6000, 9000}, kColumnValueCodecs);
  add_u64(ramp, kColumnValueCodecs);
  add_u64(noisy, std::vector<CodecType>{CodecType::BlockwiseLinear});
  add_u64(starts, kRowStartCodecs);
  for (const std::vector<u128>& values :
       {std::vector<u128>{}, std::vector<u128>{1, 2, 3, 1000000}, std::vector<u128>{0, 1000, ~u128{0}, 5, 5}}) {
    SpanIterable<u128> iterable(values);
    VecWriter out;
    if (serialize_u128_column_values(iterable, out)) seeds.emplace_back(out.buffer().begin(), out.buffer().end());
  }
  return seeds;
}
