#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "bitpacker/src/bitpacker.h"
#include "columnar/src/column_stats.h"
#include "columnar/src/column_values.h"
#include "columnar/src/line.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"

namespace korvane {

// Linear body: one line fitted to the first 512 codes and lowered below every
// code; each row stores its distance above the line.
//
//   ColumnStats | VInt slope | VInt intercept | u8 width w | packed residuals (w bits each)
//
// The statistics only answer min, max and num_vals. The reader: immutable,
// cheap to copy, safe to share.
class LinearValues {
 public:
  static IoResult<LinearValues> open(OwnedBytes body);

  uint64_t get_val(RowId row) const { return line_.value_at(row) + unpacker_.get(row, data()); }
  void get_vals(std::span<const RowId> rows, uint64_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) out[i] = get_val(rows[i]);
  }
  void get_range(uint32_t start, uint64_t* out, size_t len) const;
  CodeSummary summarize_range(uint32_t start, size_t len) const { return summarize_by_batches(*this, start, len); }
  void append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                     std::vector<RowId>& hits) const;

  const ColumnStats& stats() const { return stats_; }
  const Line& line() const { return line_; }
  uint8_t num_bits() const { return unpacker_.num_bits(); }
  uint32_t num_vals() const { return stats_.num_rows; }

 private:
  LinearValues(ColumnStats stats, Line line, BitUnpacker unpacker, OwnedBytes packed)
      : stats_(stats), line_(line), unpacker_(unpacker), packed_(std::move(packed)) {}
  std::span<const uint8_t> data() const { return packed_.as_span(); }

  ColumnStats stats_;
  Line line_;
  BitUnpacker unpacker_;
  OwnedBytes packed_;
};

}  // namespace korvane
