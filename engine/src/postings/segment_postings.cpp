#include "engine/src/postings/segment_postings.h"

namespace korvane {

IoResult<void> SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& output) {
  output.clear();
  if (!position_reader_ || doc() == TERMINATED) return {};
  const uint32_t term_freq = this->term_freq();
  uint64_t stream_offset = block_postings_.skip_reader().position_offset();
  for (size_t i = 0; i < cursor_; ++i) stream_offset += block_postings_.freq(i);
  if (stream_offset + term_freq > position_reader_->max_stream_len()) {
    return make_error(IoError::invalid_data("Positions data is corrupted"));
  }
  output.resize(term_freq);
  KV_CHECK(position_reader_->read(stream_offset, output));
  uint32_t position = offset;
  for (uint32_t& delta : output) {
    position += delta;
    delta = position;
  }
  return {};
}

}  // namespace korvane
