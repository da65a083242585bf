/*
 * Finds and decodes runs of a term's position values by stream offset. reset splits the bytes into
 * block widths, packed blocks and a VInt tail, and keeps a full copy of the views so that a
 * backward read can restart. read moves an anchor, the first block the current views cover, up to
 * the block holding the offset, then load_block decodes from there on. anchor_offset_ and
 * block_offset_ are both stream offsets; the loaded block may lie ahead of the anchor.
 */
#include "engine/src/positions/position_reader.h"

#include <algorithm>

#include "common/src/vint.h"

namespace korvane {

namespace {

IoError corrupted() { return IoError::invalid_data("Positions data is corrupted"); }

// Reads bit_widths without a bounds check, so callers first make sure num_blocks is at most its
// length.
uint64_t bytes_of_blocks(const OwnedBytes& bit_widths, uint64_t num_blocks) {
  uint64_t total = 0;
  for (uint64_t i = 0; i < num_blocks; ++i) total += block_num_bytes(bit_widths[i]);
  return total;
}

}  // namespace

IoResult<PositionReader> PositionReader::open(OwnedBytes term_positions) {
  PositionReader reader;
  KV_CHECK(reader.reset(std::move(term_positions)));
  return reader;
}

IoResult<void> PositionReader::reset(OwnedBytes term_positions) {
  const uint64_t num_blocks = KV_TRY(vint_deserialize(term_positions));
  // Each block needs one width byte, so a larger count is refused before the split.
  if (num_blocks > term_positions.len()) return make_error(corrupted());
  auto [bit_widths, positions] = std::move(term_positions).split(num_blocks);
  uint64_t packed_len = 0;
  for (uint8_t width : bit_widths) {
    if (width > 32) return make_error(corrupted());
    packed_len += block_num_bytes(width);
  }
  if (packed_len > positions.len()) return make_error(corrupted());
  // The check above keeps the subtraction from wrapping. With 2 blocks and 10 tail bytes the bound
  // is 256 + 10 = 266.
  max_stream_len_ = kBlockLen * num_blocks + (positions.len() - packed_len);
  term_bit_widths_ = bit_widths;
  term_positions_ = positions;
  bit_widths_ = std::move(bit_widths);
  positions_ = std::move(positions);
  anchor_offset_ = 0;
  block_offset_ = kNoBlock;
  block_len_ = 0;
  return {};
}

IoResult<void> PositionReader::skip_blocks(uint64_t num_blocks) {
  if (num_blocks == 0) return {};
  // Past the tail there are no values to read.
  if (num_blocks > bit_widths_.len()) return make_error(corrupted());
  // Must come before the widths advance, as it sums the widths that the next line drops.
  positions_.advance(bytes_of_blocks(bit_widths_, num_blocks));
  bit_widths_.advance(num_blocks);
  anchor_offset_ += kBlockLen * num_blocks;
  return {};
}

IoResult<void> PositionReader::load_block(uint64_t index) {
  if (index > bit_widths_.len()) return make_error(corrupted());
  const uint8_t* start = positions_.data() + bytes_of_blocks(bit_widths_, index);
  if (index < bit_widths_.len()) {
    unpack_block(start, bit_widths_[index], BlockTransform::None, 0, block_);
    block_len_ = kBlockLen;
  } else {
    std::span<const uint8_t> tail(start, positions_.end());
    block_len_ = 0;
    while (!tail.empty() && block_len_ < kBlockLen) {
      const uint32_t value = KV_TRY(read_u32_vint(tail));
      block_[block_len_++] = value;
    }
  }
  block_offset_ = static_cast<int64_t>(anchor_offset_ + kBlockLen * index);
  return {};
}

IoResult<void> PositionReader::read(uint64_t offset, std::span<uint32_t> output) {
  if (offset < anchor_offset_) {
    bit_widths_ = term_bit_widths_;
    positions_ = term_positions_;
    anchor_offset_ = 0;
    block_offset_ = kNoBlock;
  }
  // Unsigned subtraction tests both ends at once: with a block at 256, offset 300 gives 44 and is
  // inside, while offset 200 wraps to a huge number and is not.
  const bool in_loaded_block =
      block_offset_ != kNoBlock && offset - static_cast<uint64_t>(block_offset_) < kBlockLen;
  if (!in_loaded_block) {
    // With the anchor at 128 and offset 400, (400 - 128) / 128 skips 2 blocks; the anchor lands on
    // 384 and the run starts at index 16.
    KV_CHECK(skip_blocks((offset - anchor_offset_) / kBlockLen));
    KV_CHECK(load_block(0));
  } else {
    // The loaded block is the anchor's own or one after it; the anchor
    // catches up without decoding again.
    const uint64_t num_blocks = (static_cast<uint64_t>(block_offset_) - anchor_offset_) / kBlockLen;
    positions_.advance(bytes_of_blocks(bit_widths_, num_blocks));
    bit_widths_.advance(num_blocks);
    anchor_offset_ += kBlockLen * num_blocks;
  }
  uint64_t index_in_block = offset - static_cast<uint64_t>(block_offset_);
  uint64_t next_block = 1;
  while (!output.empty()) {
    // Also ends a run that continues past the tail: the next block then has no values, or its
    // index is past the last block.
    if (index_in_block >= block_len_) return make_error(corrupted());
    const size_t take = std::min<uint64_t>(block_len_ - index_in_block, output.size());
    std::copy_n(block_ + index_in_block, take, output.data());
    output = output.subspan(take);
    if (output.empty()) break;
    KV_CHECK(load_block(next_block++));
    index_in_block = 0;
  }
  return {};
}

}  // namespace korvane
