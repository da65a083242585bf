#include "engine/src/postings/segment_postings.h"

namespace korvane {

IoResult<void> SegmentPostings::positions_with_offset(uint32_t offset, std::vector<uint32_t>& output) {
  KV_CHECK(position_deltas(output));
  uint32_t position = offset;
  for (uint32_t& delta : output) {
    position += delta;
    delta = position;
  }
  return {};
}

IoResult<void> SegmentPostings::position_deltas(std::vector<uint32_t>& output) {
  output.clear();
  // A term that keeps documents only (a JSON number in a field with
  // positions) has no positions either.
  if (!position_reader_ || doc() == TERMINATED || block_postings_.freqs().size() <= cursor_) {
    return {};
  }
  const uint32_t term_freq = this->term_freq();
  // The frequencies before the cursor are summed once per block, going
  // forward, rather than from the block's start at every document.
  const uint64_t block = block_postings_.skip_reader().byte_offset();
  if (block != freq_sum_block_ || cursor_ < freq_sum_cursor_) {
    freq_sum_block_ = block;
    freq_sum_cursor_ = 0;
    freq_sum_ = 0;
  }
  for (; freq_sum_cursor_ < cursor_; ++freq_sum_cursor_) freq_sum_ += block_postings_.freq(freq_sum_cursor_);
  const uint64_t stream_offset = block_postings_.skip_reader().position_offset() + freq_sum_;
  if (stream_offset + term_freq > position_reader_->max_stream_len()) {
    return make_error(IoError::invalid_data("Positions data is corrupted"));
  }
  output.resize(term_freq);
  return position_reader_->read(stream_offset, output);
}

}  // namespace korvane
