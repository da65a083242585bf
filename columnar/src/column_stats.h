#pragma once

#include <cstdint>
#include <optional>

#include "columnar/src/divider.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// Header of every u64 codec body: the extremes, the common divisor of the
// distances from the first code, and the row count.
//
//   VInt min_value | VInt gcd | VInt amplitude | VInt num_rows
//
// with amplitude = (max_value - min_value) / gcd; the reader rebuilds
// max_value = min_value + amplitude * gcd (wrapping). Plain value.
struct ColumnStats {
  uint64_t min_value = 0;
  uint64_t max_value = 0;
  uint64_t gcd = 1;  // never 0
  uint32_t num_rows = 0;

  uint64_t amplitude() const { return (max_value - min_value) / gcd; }

  size_t encoded_len() const;
  IoResult<void> serialize(Write& out) const;
  // Reads the four VInts from the front of `source` and consumes them.
  static IoResult<ColumnStats> deserialize(OwnedBytes& source);

  bool operator==(const ColumnStats&) const = default;
};

// Computes the ColumnStats of a run of codes, one code at a time. Owned by
// one writer thread.
class ColumnStatsCollector {
 public:
  void collect(uint64_t code) {
    if (num_rows_ == 0) {
      min_ = max_ = first_ = code;
    } else {
      min_ = code < min_ ? code : min_;
      max_ = code > max_ ? code : max_;
      uint64_t distance = code >= first_ ? code - first_ : first_ - code;
      if (distance != 0) update_gcd(distance);
    }
    ++num_rows_;
  }

  // Rows collected; may pass the 32-bit range, which the codecs refuse.
  uint64_t num_rows() const { return num_rows_; }
  // Requires: num_rows() fits in 32 bits.
  ColumnStats stats() const;

 private:
  void update_gcd(uint64_t distance) {
    if (gcd_ == 0) {
      gcd_ = distance;
      divider_ = U64Divider(distance);
      return;
    }
    if (gcd_ == 1) return;
    if (distance - divider_.divide(distance) * gcd_ == 0) return;
    recompute_gcd(distance);
  }
  void recompute_gcd(uint64_t distance);

  uint64_t num_rows_ = 0;
  uint64_t min_ = 0;
  uint64_t max_ = 0;
  uint64_t first_ = 0;
  uint64_t gcd_ = 0;  // 0: no distance seen yet
  U64Divider divider_{1};
};

}  // namespace korvane
