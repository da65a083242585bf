#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "columnar/src/column_type.h"
#include "columnar/src/columnar_reader.h"
#include "common/src/alive_bit_set.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// A row of an input segment of a merge.
struct RowAddr {
  uint32_t segment_ord = 0;
  uint32_t row_id = 0;
  bool operator==(const RowAddr&) const = default;
};

// The order of the rows of a merged columnar file: the inputs' rows one
// segment after the other (stacked), or any list of input rows (shuffled),
// with the deletes of each input. Plain value.
class MergeRowOrder {
 public:
  // Entry i: the rows of segments 0 to i together.
  static MergeRowOrder stacked(std::vector<uint32_t> cumulated_row_counts) {
    MergeRowOrder order;
    order.cumulated_row_counts_ = std::move(cumulated_row_counts);
    return order;
  }
  static MergeRowOrder stacked_from(std::span<const ColumnarReader> readers);
  // One entry per new row, in new row order; one optional alive set per
  // input segment (none: no deletes).
  static MergeRowOrder shuffled(std::vector<RowAddr> new_to_old, std::vector<std::optional<AliveBitSet>> alive) {
    MergeRowOrder order;
    order.is_shuffled_ = true;
    order.new_to_old_ = std::move(new_to_old);
    order.alive_ = std::move(alive);
    return order;
  }

  bool is_shuffled() const { return is_shuffled_; }
  uint32_t num_rows() const;
  const std::vector<uint32_t>& cumulated_row_counts() const { return cumulated_row_counts_; }
  const std::vector<RowAddr>& new_to_old() const { return new_to_old_; }
  // The alive set of a segment in a shuffled order, null when it has none.
  const AliveBitSet* alive_set(size_t segment) const {
    return segment < alive_.size() && alive_[segment] ? &*alive_[segment] : nullptr;
  }

 private:
  bool is_shuffled_ = false;
  std::vector<uint32_t> cumulated_row_counts_;
  std::vector<RowAddr> new_to_old_;
  std::vector<std::optional<AliveBitSet>> alive_;
};

// Writes the columnar file of the merged segment: columns grouped by name
// bytes and type category, numerical types reconciled, indexes, values and
// dictionaries merged in the new row order. `required` columns exist in the
// output even when no input holds them. Returns the first error; the output
// is then incomplete.
IoResult<void> merge_columnar(std::span<const ColumnarReader> readers,
                              std::span<const std::pair<std::string, ColumnType>> required,
                              const MergeRowOrder& order, Write& output);

}  // namespace korvane
