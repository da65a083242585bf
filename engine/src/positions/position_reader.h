#pragma once

#include <cstdint>
#include <span>

#include "bitpacker/src/block_packer.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"

namespace korvane {

// Reads runs of one term's position stream (layout in
// position_serializer.h) by their offset in the stream. Reading forward
// never decodes a block twice and skips blocks by their widths alone;
// reading backwards starts over from the term's first block. Owned by one
// postings cursor; holds shares of the term's bytes.
class PositionReader {
 public:
  // Checks that the blocks the widths announce lie within the bytes.
  static IoResult<PositionReader> open(OwnedBytes term_positions);
  // Reads nothing until reset.
  PositionReader() = default;
  // open, in place, for walks over many terms. After a failure the reader
  // must be reset again before use.
  IoResult<void> reset(OwnedBytes term_positions);

  // Fills `output` with stream values offset, offset + 1, ...; a run past
  // the end of the stream, or a damaged tail, is invalid data.
  IoResult<void> read(uint64_t offset, std::span<uint32_t> output);

  // No stream is longer: 128 values per block plus at most one per tail
  // byte. Lets callers refuse a damaged frequency before sizing a buffer.
  uint64_t max_stream_len() const { return max_stream_len_; }

 private:
  static constexpr int64_t kNoBlock = INT64_MAX;

  // Moves the anchor `num_blocks` blocks forward.
  IoResult<void> skip_blocks(uint64_t num_blocks);
  // Decodes block `index` after the anchor.
  IoResult<void> load_block(uint64_t index);

  OwnedBytes term_bit_widths_;
  OwnedBytes term_positions_;
  // From the anchor block on.
  OwnedBytes bit_widths_;
  OwnedBytes positions_;
  uint64_t max_stream_len_ = 0;
  uint64_t anchor_offset_ = 0;
  int64_t block_offset_ = kNoBlock;
  uint32_t block_len_ = 0;
  alignas(16) uint32_t block_[kBlockLen] = {};
};

}  // namespace korvane
