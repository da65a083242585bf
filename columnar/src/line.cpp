/*
 * Fits a line to a run of codes, so that each code becomes the line's value plus an unsigned
 * residual, and stores or reads that line as two VInts.
 */
#include "columnar/src/line.h"

#include "common/src/assert.h"
#include "common/src/vint.h"

namespace korvane {

Line Line::fit(std::span<const uint64_t> codes) {
  KV_ASSERT(!codes.empty(), "assertion failed: !ys.is_empty()");
  uint32_t n = static_cast<uint32_t>(codes.size());
  // A slope needs two codes, as n - 1 divides below; the zero line leaves the code as its own
  // residual.
  if (n == 1) return Line{};
  uint64_t y_first = codes.front();
  uint64_t y_last = codes.back();
  uint64_t dy = y_last - y_first;
  bool rising = dy <= (uint64_t{1} << 63);
  uint64_t magnitude = rising ? dy : y_first - y_last;
  Line line;
  // A larger magnitude would lose its top bits in the shift, so the line stays flat. Codes 10, 7,
  // 4 have magnitude 6, and ~slope is -3 * 2^32 - 1, a fall of about 3 per row.
  if (magnitude < (uint64_t{1} << 32)) {
    uint64_t slope = (magnitude << 32) / (n - 1);
    line.slope = rising ? slope : ~slope;
  }
  // Among y_i - value_at(i), the candidate lowest above `shift` becomes the
  // intercept; the shift keeps runs that wrap around 2^64 in order.
  uint64_t shift = y_first - 0xFFFFFFFFull;
  uint64_t best = 0;
  uint64_t best_key = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint64_t candidate = codes[i] - line.value_at(i);
    // Row 0 has the key 0xFFFFFFFF, so candidates up to that far below y_first still rank below
    // it.
    uint64_t key = candidate - shift;
    if (i == 0 || key < best_key) {
      best = candidate;
      best_key = key;
    }
  }
  line.intercept = best;
  return line;
}

size_t Line::encoded_len() const { return vint_len(slope) + vint_len(intercept); }

void Line::serialize_into(std::vector<uint8_t>& out) const {
  vint_serialize_into_vec(slope, out);
  vint_serialize_into_vec(intercept, out);
}

IoResult<Line> Line::deserialize(OwnedBytes& source) {
  uint64_t slope = KV_TRY(vint_deserialize(source));
  uint64_t intercept = KV_TRY(vint_deserialize(source));
  return Line{slope, intercept};
}

}  // namespace korvane
