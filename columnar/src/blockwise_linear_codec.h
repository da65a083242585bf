#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bitpacker/src/bitpacker.h"
#include "columnar/src/column_stats.h"
#include "columnar/src/column_values.h"
#include "columnar/src/line.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"

namespace korvane {

inline constexpr uint32_t kLinearBlockLen = 512;

// One block of a BlockwiseLinear body. `residual_offset` is not stored: it is
// 64 × the widths of the blocks before (a full block fills whole bytes).
struct LinearBlockMeta {
  Line line;
  BitUnpacker unpacker{0};
  uint64_t residual_offset = 0;
};

// BlockwiseLinear body: rows in blocks of 512, each block with its own line
// over the normalised codes (code - min_value) / gcd and its own width.
//
//   ColumnStats | residuals of block 0, 1, ... (one packed stream) |
//   block table: per block VInt slope, VInt intercept, u8 width | u32 LE table length
//
// The reader: immutable, cheap to copy (shares bytes and table), safe to share.
class BlockwiseLinearValues {
 public:
  // Fails on damaged statistics, a table longer than the body, table entries
  // cut short, widths outside 0..56 and 64, or residuals past the data.
  static IoResult<BlockwiseLinearValues> open(OwnedBytes body);

  uint64_t get_val(RowId row) const {
    // The table ends with a zero-width block, so any row reads inside it.
    size_t block = std::min<size_t>(row / kLinearBlockLen, last_block_);
    const LinearBlockMeta& meta = blocks_[block];
    uint32_t in_block = row % kLinearBlockLen;
    uint64_t residual = meta.unpacker.get(in_block, data().subspan(meta.residual_offset));
    return stats_.min_value + stats_.gcd * (meta.line.value_at(in_block) + residual);
  }
  void get_vals(std::span<const RowId> rows, uint64_t* out) const {
    for (size_t i = 0; i < rows.size(); ++i) out[i] = get_val(rows[i]);
  }
  void get_range(uint32_t start, uint64_t* out, size_t len) const;
  // The summary of rows [start, start + len), folded as the residuals are
  // unpacked: the codes are never stored.
  CodeSummary summarize_range(uint32_t start, size_t len) const;
  void append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                     std::vector<RowId>& hits) const;

  const ColumnStats& stats() const { return stats_; }
  uint32_t num_vals() const { return stats_.num_rows; }
  // The blocks of the table, without the trailing zero-width one.
  std::span<const LinearBlockMeta> blocks() const { return {blocks_, last_block_}; }

 private:
  BlockwiseLinearValues(ColumnStats stats, std::shared_ptr<const std::vector<LinearBlockMeta>> table,
                        OwnedBytes residuals)
      : stats_(stats),
        table_(std::move(table)),
        blocks_(table_->data()),
        last_block_(table_->size() - 1),
        residuals_(std::move(residuals)) {}
  std::span<const uint8_t> data() const { return residuals_.as_span(); }

  // Calls visit(meta, in_block, done, count) for the batches, each within one
  // block and at most kBatch rows, that make up rows [start, start + len);
  // `done` rows come before the batch.
  static constexpr size_t kBatch = 128;
  template <class Visit>
  void for_each_batch(uint32_t start, size_t len, Visit&& visit) const {
    size_t done = 0;
    while (done < len) {
      uint32_t row = start + static_cast<uint32_t>(done);
      // The table ends with a zero-width block, so any row reads inside it.
      size_t block = std::min<size_t>(row / kLinearBlockLen, last_block_);
      uint32_t in_block = row % kLinearBlockLen;
      size_t count = std::min<size_t>({kBatch, len - done, kLinearBlockLen - in_block});
      visit(blocks_[block], in_block, done, count);
      done += count;
    }
  }

  ColumnStats stats_;
  std::shared_ptr<const std::vector<LinearBlockMeta>> table_;
  const LinearBlockMeta* blocks_;
  size_t last_block_;
  OwnedBytes residuals_;
};

}  // namespace korvane
