/*
 * Reads and writes column statistics as four variable-length integers and closes the running
 * collection. encoded_len, serialize and deserialize must agree on the fields and their order,
 * because nothing in the bytes names them.
 */
#include "columnar/src/column_stats.h"

#include <numeric>

#include "common/src/assert.h"
#include "common/src/vint.h"

namespace korvane {

size_t ColumnStats::encoded_len() const {
  return vint_len(min_value) + vint_len(gcd) + vint_len(amplitude()) + vint_len(num_rows);
}

IoResult<void> ColumnStats::serialize(Write& out) const {
  std::vector<uint8_t> buffer;
  vint_serialize_into_vec(min_value, buffer);
  vint_serialize_into_vec(gcd, buffer);
  vint_serialize_into_vec(amplitude(), buffer);
  vint_serialize_into_vec(num_rows, buffer);
  return out.write_all(buffer);
}

IoResult<ColumnStats> ColumnStats::deserialize(OwnedBytes& source) {
  uint64_t min_value = KV_TRY(vint_deserialize(source));
  uint64_t gcd = KV_TRY(vint_deserialize(source));
  uint64_t amplitude = KV_TRY(vint_deserialize(source));
  uint64_t num_rows = KV_TRY(vint_deserialize(source));
  if (gcd == 0) return make_error(IoError::invalid_data("GCD of 0 is forbidden"));
  // A writer's maximum is min + amplitude × gcd exactly, without wrapping.
  unsigned __int128 max_value = static_cast<unsigned __int128>(amplitude) * gcd + min_value;
  if (num_rows > UINT32_MAX || max_value > UINT64_MAX) return make_error(IoError::invalid_data("Invalid data"));
  ColumnStats stats;
  stats.min_value = min_value;
  stats.gcd = gcd;
  // The range check above keeps this 64-bit sum from wrapping. Minimum 5, gcd 3 and amplitude 4
  // give 17.
  stats.max_value = min_value + amplitude * gcd;
  stats.num_rows = static_cast<uint32_t>(num_rows);
  return stats;
}

void ColumnStatsCollector::recompute_gcd(uint64_t distance) {
  // Reached only when the distance is no multiple of the current divisor: 12 and 18 give 6. The
  // divider must follow gcd_, since update_gcd tests multiples with both.
  gcd_ = std::gcd(gcd_, distance);
  divider_ = U64Divider(gcd_);
}

ColumnStats ColumnStatsCollector::stats() const {
  KV_ASSERT(num_rows_ <= UINT32_MAX, "assertion failed: num_rows <= u32::MAX");
  ColumnStats stats;
  stats.min_value = min_;
  stats.max_value = max_;
  // Without two different codes gcd_ is still 0, which amplitude() cannot divide by and
  // deserialize refuses.
  stats.gcd = gcd_ == 0 ? 1 : gcd_;
  stats.num_rows = static_cast<uint32_t>(num_rows_);
  return stats;
}

}  // namespace korvane
