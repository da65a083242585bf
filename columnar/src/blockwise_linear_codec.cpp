#include "columnar/src/blockwise_linear_codec.h"

#include "columnar/src/bitpacked_codec.h"
#include "columnar/src/codec_type.h"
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
    if (offset + packed_len(rows_in_block, num_bits) > residuals.len()) return make_error(invalid_data());
    table->push_back(LinearBlockMeta{line, *unpacker, offset});
    offset += uint64_t{64} * num_bits;
  }
  table->push_back(LinearBlockMeta{Line{}, BitUnpacker(0), 0});
  return BlockwiseLinearValues(stats, std::move(table), std::move(residuals));
}

void BlockwiseLinearValues::get_range(uint32_t start, uint64_t* out, size_t len) const {
  constexpr size_t kBatch = 128;
  uint32_t packed[kBatch];
  uint64_t min_value = stats_.min_value;
  uint64_t gcd = stats_.gcd;
  size_t done = 0;
  while (done < len) {
    uint32_t row = start + static_cast<uint32_t>(done);
    size_t block = std::min<size_t>(row / kLinearBlockLen, last_block_);
    const LinearBlockMeta& meta = blocks_[block];
    uint32_t in_block = row % kLinearBlockLen;
    size_t count = std::min<size_t>({kBatch, len - done, kLinearBlockLen - in_block});
    std::span<const uint8_t> residuals = data().subspan(meta.residual_offset);
    if (meta.unpacker.num_bits() <= 32) {
      meta.unpacker.decode_range(in_block, static_cast<uint32_t>(count), residuals, packed);
      for (size_t i = 0; i < count; ++i) {
        uint32_t x = in_block + static_cast<uint32_t>(i);
        out[done + i] = min_value + gcd * (meta.line.value_at(x) + packed[i]);
      }
    } else {
      for (size_t i = 0; i < count; ++i) {
        uint32_t x = in_block + static_cast<uint32_t>(i);
        out[done + i] = min_value + gcd * (meta.line.value_at(x) + meta.unpacker.get(x, residuals));
      }
    }
    done += count;
  }
}

void BlockwiseLinearValues::append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                                          std::vector<RowId>& hits) const {
  end = std::min(end, stats_.num_rows);
  // Every code lies within the statistics.
  if (lo > hi || start >= end || lo > stats_.max_value || hi < stats_.min_value) return;
  scan_code_range(*this, lo, hi, start, end, hits);
}

}  // namespace korvane
