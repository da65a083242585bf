#include "engine/src/positions/position_serializer.h"

#include "common/src/vint.h"

namespace korvane {

PositionSerializer::PositionSerializer(Write& output) : output_(&output) { positions_bytes_.reserve(128000); }

void PositionSerializer::write_all(std::span<const uint32_t> position_deltas) {
  while (!position_deltas.empty()) {
    const size_t take = std::min(kBlockLen - block_len_, position_deltas.size());
    std::copy_n(position_deltas.data(), take, block_ + block_len_);
    block_len_ += take;
    position_deltas = position_deltas.subspan(take);
    if (block_len_ == kBlockLen) flush_block();
  }
}

void PositionSerializer::flush_block() {
  if (block_len_ == kBlockLen) {
    const uint32_t num_bits = block_num_bits(block_);
    const size_t at = positions_bytes_.size();
    positions_bytes_.resize(at + block_num_bytes(num_bits));
    pack_block(block_, num_bits, positions_bytes_.data() + at);
    bit_widths_.push_back(static_cast<uint8_t>(num_bits));
  } else {
    for (size_t i = 0; i < block_len_; ++i) vint_serialize_into_vec(block_[i], positions_bytes_);
  }
  block_len_ = 0;
}

IoResult<void> PositionSerializer::close_term() {
  flush_block();
  uint8_t header[kMaxVIntLen];
  const size_t header_len = vint_encode(bit_widths_.size(), header);
  KV_CHECK(output_->write_all(std::span<const uint8_t>(header, header_len)));
  if (!bit_widths_.empty()) KV_CHECK(output_->write_all(bit_widths_));
  KV_CHECK(output_->write_all(positions_bytes_));
  written_bytes_ += header_len + bit_widths_.size() + positions_bytes_.size();
  bit_widths_.clear();
  positions_bytes_.clear();
  return {};
}

}  // namespace korvane
