/*
 * Collects position gaps in a 128-value buffer shared by write, write_all and close_term. Each
 * time it fills, flush_full_block packs it and records its width; widths and packed bytes wait in
 * memory because the block count and all widths precede the blocks in the output. close_term then
 * writes them, encodes what is left in the buffer as the tail and leaves the serializer empty for
 * the next term.
 */
#include "engine/src/positions/position_serializer.h"

#include "common/src/vint.h"

namespace korvane {

PositionSerializer::PositionSerializer(Write& output) : output_(output, kOutputRun) {
  positions_bytes_.reserve(128000);
}

void PositionSerializer::write_all(std::span<const uint32_t> position_deltas) {
  while (!position_deltas.empty()) {
    // With 100 values buffered and 60 given, 28 fill the block, it is flushed, and the next round
    // buffers the other 32.
    const size_t take = std::min(kBlockLen - block_len_, position_deltas.size());
    std::copy_n(position_deltas.data(), take, block_ + block_len_);
    block_len_ += take;
    position_deltas = position_deltas.subspan(take);
    if (block_len_ == kBlockLen) flush_full_block();
  }
}

void PositionSerializer::flush_full_block() {
  const uint32_t num_bits = block_num_bits(block_);
  const size_t at = positions_bytes_.size();
  // Grown before data() is taken, since resizing may move the bytes.
  positions_bytes_.resize(at + block_num_bytes(num_bits));
  pack_block(block_, num_bits, positions_bytes_.data() + at);
  bit_widths_.push_back(static_cast<uint8_t>(num_bits));
  block_len_ = 0;
}

size_t PositionSerializer::encode_tail(uint8_t* out) const {
  uint8_t* at = out;
  for (size_t i = 0; i < block_len_; ++i) {
    uint32_t value = block_[i];
    // Low 7 bits go first and the high bit marks the last byte: 300 becomes 0x2C, 0x82.
    while (value >= 0x80) {
      *at++ = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    }
    *at++ = static_cast<uint8_t>(value | 0x80);
  }
  return static_cast<size_t>(at - out);
}

IoResult<void> PositionSerializer::close_term() {
  const bool has_full_blocks = !bit_widths_.empty();
  if (has_full_blocks) {
    uint8_t header[kMaxVIntLen];
    const size_t header_len = vint_encode(bit_widths_.size(), header);
    KV_CHECK(output_.write(header, header_len));
    KV_CHECK(output_.write(bit_widths_));
    KV_CHECK(output_.write(positions_bytes_));
    written_bytes_ += header_len + bit_widths_.size() + positions_bytes_.size();
    bit_widths_.clear();
    positions_bytes_.clear();
  }
  // The tail, and for most terms, which have no full block, the VInt 0
  // before it, are encoded straight into the output run.
  KV_CHECK(output_.reserve(1 + kBlockLen * 5));
  uint8_t* const room = output_.room();
  size_t len = 0;
  if (!has_full_blocks) room[len++] = 0x80;
  len += encode_tail(room + len);
  output_.commit(len);
  written_bytes_ += len;
  block_len_ = 0;
  return {};
}

IoResult<void> PositionSerializer::close() {
  // Buffered bytes must reach the sink before it is flushed, or the flush would miss them.
  KV_CHECK(output_.write_out());
  return output_.sink().flush();
}

}  // namespace korvane
