/*
 * Decodes a column body packed at a single width. Opening checks the bytes against the statistics;
 * reads then scale packed values back up to codes, while range searches scale the bounds down and
 * compare packed values.
 */
#include "columnar/src/bitpacked_codec.h"

#include <algorithm>

namespace korvane {

IoResult<BitpackedValues> BitpackedValues::open(OwnedBytes body) {
  ColumnStats stats = KV_TRY(ColumnStats::deserialize(body));
  uint8_t num_bits = bit_width_for(stats.amplitude());
  if (packed_len(stats.num_rows, num_bits) > body.len()) return make_error(IoError::invalid_data("Invalid data"));
  return BitpackedValues(stats, std::move(body));
}

void BitpackedValues::get_range(uint32_t start, uint64_t* out, size_t len) const {
  // By value: stores to `out` cannot change them.
  const uint64_t min_value = stats_.min_value;
  const uint64_t gcd = stats_.gcd;
  decode_packed_range(unpacker_, data(), start, out, len,
                      [min_value, gcd](uint32_t, uint64_t packed) { return min_value + gcd * packed; });
}

void BitpackedValues::append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                                    std::vector<RowId>& hits) const {
  end = std::min(end, stats_.num_rows);
  // From here on hi is at least min_value, so the subtraction for packed_hi cannot wrap.
  if (lo > hi || stats_.min_value > hi || stats_.max_value < lo || start >= end) return;
  uint64_t above_min = lo > stats_.min_value ? lo - stats_.min_value : 0;
  // Rounds up while packed_hi rounds down: with min_value 10 and gcd 5, codes 12 to 24 become
  // packed 1 to 2, that is 15 and 20.
  uint64_t packed_lo = above_min / stats_.gcd + (above_min % stats_.gcd != 0 ? 1 : 0);
  uint64_t packed_hi = (hi - stats_.min_value) / stats_.gcd;
  unpacker_.append_ids_for_value_range(packed_lo, packed_hi, start, end, data(), hits);
}

}  // namespace korvane
