/*
 * Reads codes stored as a line plus bit-packed residuals: opening parses the header, and the range
 * methods decode rows or search them for a span of codes.
 */
#include "columnar/src/linear_codec.h"

#include <algorithm>

#include "columnar/src/bitpacked_codec.h"
#include "columnar/src/codec_type.h"

namespace korvane {

IoResult<LinearValues> LinearValues::open(OwnedBytes body) {
  ColumnStats stats = KV_TRY(ColumnStats::deserialize(body));
  Line line = KV_TRY(Line::deserialize(body));
  uint8_t num_bits = KV_TRY(body.read_u8_exact());
  auto unpacker = BitUnpacker::try_new(num_bits);
  // By now `body` starts at the packed residuals, and num_rows of them must fit in it, because
  // later reads rely on that length.
  if (!unpacker || packed_len(stats.num_rows, num_bits) > body.len()) {
    return make_error(IoError::invalid_data("Invalid data"));
  }
  return LinearValues(stats, line, *unpacker, std::move(body));
}

void LinearValues::get_range(uint32_t start, uint64_t* out, size_t len) const {
  // Adding the residual to the line wraps modulo 2^64, as the fit did when subtracting.
  decode_packed_range(unpacker_, data(), start, out, len,
                      [this](uint32_t row, uint64_t packed) { return line_.value_at(row) + packed; });
}

void LinearValues::append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                                 std::vector<RowId>& hits) const {
  end = std::min(end, stats_.num_rows);
  // Every code lies within the statistics.
  if (lo > hi || start >= end || lo > stats_.max_value || hi < stats_.min_value) return;
  scan_code_range(*this, lo, hi, start, end, hits);
}

}  // namespace korvane
