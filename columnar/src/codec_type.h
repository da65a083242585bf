#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "columnar/src/column_stats.h"
#include "columnar/src/iterable.h"
#include "columnar/src/column_values.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// The first byte of a u64 column values block.
enum class CodecType : uint8_t { Bitpacked = 0, Linear = 1, BlockwiseLinear = 2 };

inline constexpr CodecType kRowStartCodecs[] = {CodecType::Bitpacked, CodecType::Linear};
inline constexpr CodecType kColumnValueCodecs[] = {CodecType::Bitpacked, CodecType::BlockwiseLinear};

// One codec's size predictor and encoder for one serialization: every
// collect, one finalize, estimate, then serialize only on the chosen one.
// Owned by the writing thread.
class ColumnCodecEstimator {
 public:
  virtual ~ColumnCodecEstimator() = default;
  virtual void collect(std::span<const uint64_t> codes) = 0;
  virtual void finalize() = 0;
  // Predicted body size in bytes; none when the codec does not apply.
  virtual std::optional<uint64_t> estimate(const ColumnStats& stats) const = 0;
  // Writes the body (no codec byte) from a fresh pass over the same codes.
  virtual IoResult<void> serialize(const ColumnStats& stats, BatchIter<uint64_t>& codes, Write& out) const = 0;
};

std::unique_ptr<ColumnCodecEstimator> new_estimator(CodecType codec);

// Scans codes through the codec's get_range and appends, ascending, the rows
// of [start, end) whose code lies in [lo, hi]. For codecs without a packed-
// domain search. Requires: end <= codec.num_vals().
template <class Codec>
void scan_code_range(const Codec& codec, uint64_t lo, uint64_t hi, RowId start, RowId end, std::vector<RowId>& hits) {
  constexpr uint32_t kBatch = 256;
  uint64_t codes[kBatch];
  for (RowId row = start; row < end;) {
    uint32_t len = std::min<uint32_t>(kBatch, end - row);
    codec.get_range(row, codes, len);
    size_t base = hits.size();
    hits.resize(base + len);
    RowId* out = hits.data() + base;
    size_t kept = 0;
    for (uint32_t i = 0; i < len; ++i) {
      out[kept] = row + i;
      kept += static_cast<size_t>(lo <= codes[i]) & static_cast<size_t>(codes[i] <= hi);
    }
    hits.resize(base + kept);
    row += len;
  }
}

}  // namespace korvane
