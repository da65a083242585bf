#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bitpacker/src/bitpacker.h"
#include "columnar/src/column_stats.h"
#include "columnar/src/column_values.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"

namespace korvane {

// Bitpacked body: each code stored as (code - min_value) / gcd at the width
// of the amplitude.
//
//   ColumnStats | packed stream, num_rows values of bit_width_for(amplitude)
//
// The reader: immutable, cheap to copy (shares the bytes), safe to share.
class BitpackedValues {
 public:
  // `body`: the bytes after the codec byte. Fails on damaged statistics or
  // packed data too short for num_rows values.
  static IoResult<BitpackedValues> open(OwnedBytes body);

  uint64_t get_val(RowId row) const { return stats_.min_value + stats_.gcd * unpacker_.get(row, data()); }
  void get_vals(std::span<const RowId> rows, uint64_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) out[i] = get_val(rows[i]);
  }
  // out[i] := get_val(start + i), decoded 32 values at a time.
  void get_range(uint32_t start, uint64_t* out, size_t len) const;
  CodeSummary summarize_range(uint32_t start, size_t len) const { return summarize_by_batches(*this, start, len); }
  // Appends the rows of [start, end) whose code lies in [lo, hi], searching
  // the packed values without decoding codes.
  void append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                     std::vector<RowId>& hits) const;

  const ColumnStats& stats() const { return stats_; }
  uint32_t num_vals() const { return stats_.num_rows; }

 private:
  BitpackedValues(ColumnStats stats, OwnedBytes packed)
      : stats_(stats), unpacker_(bit_width_for(stats.amplitude())), packed_(std::move(packed)) {}
  std::span<const uint8_t> data() const { return packed_.as_span(); }

  ColumnStats stats_;
  BitUnpacker unpacker_;
  OwnedBytes packed_;
};

// Bytes of `num_values` values at `num_bits` each.
constexpr uint64_t packed_len(uint64_t num_values, uint8_t num_bits) { return (num_values * num_bits + 7) / 8; }

// out[i] := value_of(row, packed value of row) for row = start + i: packed
// values of at most 32 bits decoded 256 at a time, wider ones one by one.
template <class ValueOf>
void decode_packed_range(const BitUnpacker& unpacker, std::span<const uint8_t> data, uint32_t start, uint64_t* out,
                         size_t len, ValueOf value_of) {
  if (unpacker.num_bits() > 32) {
    for (size_t i = 0; i < len; ++i) {
      const uint32_t row = start + static_cast<uint32_t>(i);
      out[i] = value_of(row, unpacker.get(row, data));
    }
    return;
  }
  constexpr size_t kBatch = 256;
  uint32_t packed[kBatch];
  for (size_t done = 0; done < len; done += kBatch) {
    const uint32_t count = static_cast<uint32_t>(std::min(kBatch, len - done));
    const uint32_t first = start + static_cast<uint32_t>(done);
    unpacker.decode_range(first, count, data, packed);
    for (uint32_t i = 0; i < count; ++i) out[done + i] = value_of(first + i, uint64_t{packed[i]});
  }
}

}  // namespace korvane
