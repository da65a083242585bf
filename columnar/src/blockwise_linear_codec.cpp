/*
 * Reads a column stored in blocks of 512 rows, each a straight line plus bitpacked residuals.
 * Opening walks the block table once, working out and checking where each block's residuals begin,
 * and later reads rely on those offsets. Decoding and summarising go batch by batch, no batch
 * crossing a block. The range search bounds each block from its line and width, and scans only
 * where those bounds do not decide.
 */
#include "columnar/src/blockwise_linear_codec.h"

#include <optional>
#include <utility>

#include "columnar/src/bitpacked_codec.h"
#include "columnar/src/codec_type.h"
#include "columnar/src/line_fold.h"
#include "common/src/fixed_width.h"

namespace korvane {

namespace {

IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

}  // namespace

IoResult<BlockwiseLinearValues> BlockwiseLinearValues::open(OwnedBytes body) {
  ColumnStats stats = KV_TRY(ColumnStats::deserialize(body));
  if (body.len() < 4) return make_error(invalid_data());
  uint32_t table_len = load_u32_le(body.data() + body.len() - 4);
  size_t rest = body.len() - 4;
  // Must come before the slices: a table_len above rest would make rest - table_len wrap.
  if (table_len > rest) return make_error(invalid_data());
  OwnedBytes residuals = body.slice(0, rest - table_len);
  OwnedBytes table_bytes = body.slice(rest - table_len, rest);

  uint32_t num_blocks = (stats.num_rows + kLinearBlockLen - 1) / kLinearBlockLen;
  auto table = std::make_shared<std::vector<LinearBlockMeta>>();
  table->reserve(num_blocks + 1);
  uint64_t offset = 0;
  for (uint32_t block = 0; block < num_blocks; ++block) {
    Line line = KV_TRY(Line::deserialize(table_bytes));
    uint8_t num_bits = KV_TRY(table_bytes.read_u8_exact());
    auto unpacker = BitUnpacker::try_new(num_bits);
    if (!unpacker) return make_error(invalid_data());
    uint32_t rows_in_block = std::min(kLinearBlockLen, stats.num_rows - block * kLinearBlockLen);
    // Uses the block's real row count, so a last block of 100 rows at width 3 needs 38 bytes, not
    // 192.
    if (offset + packed_len(rows_in_block, num_bits) > residuals.len()) return make_error(invalid_data());
    table->push_back(LinearBlockMeta{line, *unpacker, offset});
    // A full block takes 512 * num_bits / 8 bytes, so width 3 advances by 192. Only the last block
    // can be shorter, and no stored block follows it.
    offset += uint64_t{64} * num_bits;
  }
  // Also keeps the table non-empty for zero rows, so the constructor's size() - 1 does not wrap.
  table->push_back(LinearBlockMeta{Line{}, BitUnpacker(0), 0});
  return BlockwiseLinearValues(stats, std::move(table), std::move(residuals));
}

void BlockwiseLinearValues::get_range(uint32_t start, uint64_t* out, size_t len) const {
  uint32_t packed[kBatch];
  const uint64_t min_value = stats_.min_value;
  const uint64_t gcd = stats_.gcd;
  for_each_batch(start, len, [&](const LinearBlockMeta& meta, uint32_t in_block, size_t done, size_t count) {
    // in_block counts from the block's own start, so the span must begin at that block's
    // residuals.
    std::span<const uint8_t> residuals = data().subspan(meta.residual_offset);
    uint64_t* batch = out + done;
    if (meta.unpacker.num_bits() <= 32) {
      meta.unpacker.decode_range(in_block, static_cast<uint32_t>(count), residuals, packed);
      // min + gcd * (intercept + ((int64)(x * slope) >> 32) + residual), all
      // modulo 2^64, with the constant part taken out and x * slope stepped
      // by additions: the same bits as Line::value_at, fewer instructions.
      const uint64_t slope = meta.line.slope;
      uint64_t product = static_cast<uint64_t>(in_block) * slope;
      if (gcd == 1) {
        const uint64_t base = min_value + meta.line.intercept;
#pragma GCC unroll 4
        for (size_t i = 0; i < count; ++i, product += slope) {
          batch[i] = base + static_cast<uint64_t>(static_cast<int64_t>(product) >> 32) + packed[i];
        }
      } else {
        // The intercept is scaled once here, so the loop scales only the shifted product and the
        // residual.
        const uint64_t base = min_value + gcd * meta.line.intercept;
#pragma GCC unroll 4
        for (size_t i = 0; i < count; ++i, product += slope) {
          batch[i] = base + gcd * (static_cast<uint64_t>(static_cast<int64_t>(product) >> 32) + packed[i]);
        }
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        uint32_t x = in_block + static_cast<uint32_t>(i);
        batch[i] = min_value + gcd * (meta.line.value_at(x) + meta.unpacker.get(x, residuals));
      }
    }
  });
}

CodeSummary BlockwiseLinearValues::summarize_range(uint32_t start, size_t len) const {
  uint32_t packed[kBatch];
  uint64_t codes[kBatch];
  CodeSummary summary;
  for_each_batch(start, len, [&](const LinearBlockMeta& meta, uint32_t in_block, size_t done, size_t count) {
    // fold_line_codes is given no gcd, so scaled columns take the other branch, as do residuals
    // too wide for packed.
    if (meta.unpacker.num_bits() <= 32 && stats_.gcd == 1) {
      meta.unpacker.decode_range(in_block, static_cast<uint32_t>(count), data().subspan(meta.residual_offset),
                                 packed);
      fold_line_codes(stats_.min_value + meta.line.intercept, static_cast<uint64_t>(in_block) * meta.line.slope,
                      meta.line.slope, packed, count, summary);
    } else {
      get_range(start + static_cast<uint32_t>(done), codes, count);
      summary.add(std::span<const uint64_t>(codes, count));
    }
  });
  return summary;
}

namespace {

// The normalised values a block can hold: its line between its first and
// last row, plus any residual. None when that span is not one plain
// interval of u64 (then the block is scanned).
std::optional<std::pair<uint64_t, uint64_t>> block_value_span(const LinearBlockMeta& meta, uint32_t rows) {
  const int64_t slope = static_cast<int64_t>(meta.line.slope);
  // Beyond this the product x * slope could leave int64 and the line stop
  // being monotone over a block.
  constexpr int64_t kMonotoneSlope = int64_t{1} << 52;
  // At most 511 steps of a slope below 2^52 stay under 2^61. The width limit keeps the shift below
  // defined and leaves room to add the rise without overflow.
  if (rows == 0 || slope >= kMonotoneSlope || slope <= -kMonotoneSlope || meta.unpacker.num_bits() > 62) {
    return std::nullopt;
  }
  const uint64_t first = meta.line.value_at(0);
  // Subtracting modulo 2^64 and reading the result as signed gives the true rise even when the
  // line crosses zero.
  const int64_t rise = static_cast<int64_t>(meta.line.value_at(rows - 1) - first);
  const uint64_t residuals = (uint64_t{1} << meta.unpacker.num_bits()) - 1;
  const uint64_t low = rise < 0 ? first - static_cast<uint64_t>(-rise) : first;
  // A line falling from 100 to 90 with 3-bit residuals has rise -10, low 90 and width 10 + 7, so
  // its span is 90 to 107.
  const uint64_t width = (rise < 0 ? static_cast<uint64_t>(-rise) : static_cast<uint64_t>(rise)) + residuals;
  // A span passing 2^64 would be two intervals; this also catches a low that itself wrapped below
  // zero.
  if (width > UINT64_MAX - low) return std::nullopt;
  return std::pair{low, low + width};
}

}  // namespace

void BlockwiseLinearValues::append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                                          std::vector<RowId>& hits) const {
  end = std::min(end, stats_.num_rows);
  // Every code lies within the statistics.
  if (lo > hi || start >= end || lo > stats_.max_value || hi < stats_.min_value) return;
  // The range over normalised values (code - min) / gcd.
  const uint64_t gcd = stats_.gcd;
  const uint64_t lo_offset = lo > stats_.min_value ? lo - stats_.min_value : 0;
  // Rounding inwards can leave nothing: with min_value 100 and gcd 10, codes 101 to 109 give v_lo
  // 1 and v_hi 0, and the search ends.
  const uint64_t v_lo = lo_offset / gcd + (lo_offset % gcd != 0 ? 1 : 0);
  const uint64_t v_hi = (std::min(hi, stats_.max_value) - stats_.min_value) / gcd;
  if (v_lo > v_hi) return;
  // Blocks wholly inside the range are taken and blocks wholly outside
  // skipped without decoding; only the others are scanned.
  for (RowId block_start = start - start % kLinearBlockLen; block_start < end; block_start += kLinearBlockLen) {
    const size_t block = block_start / kLinearBlockLen;
    const RowId block_end = std::min(block_start + kLinearBlockLen, stats_.num_rows);
    const RowId from = std::max(start, block_start);
    const RowId to = std::min(end, block_end);
    // Rows are counted for the whole block even when only part of it is searched, so the span may
    // be wider than needed but not narrower.
    const auto span = block < last_block_ ? block_value_span(blocks_[block], block_end - block_start) : std::nullopt;
    if (span && span->first >= v_lo && span->second <= v_hi) {
      for (RowId row = from; row < to; ++row) hits.push_back(row);
    } else if (!span || (span->second >= v_lo && span->first <= v_hi)) {
      // Overlap only means a match is possible. The scan compares full codes, hence lo and hi
      // rather than v_lo and v_hi.
      scan_code_range(*this, lo, hi, from, to, hits);
    }
  }
}

}  // namespace korvane
