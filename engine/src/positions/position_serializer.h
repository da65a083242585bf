#pragma once

// Position data of one term, in the field's positions sub-file:
//
//   n: VInt | n bit widths (u8) | n four-lane blocks of 128 values | tail: VInts
//
// The values are the term's position stream: per document in doc order its
// first position, then the gaps to the previous position of the same
// document. Blocks run across document boundaries; a block of width w takes
// 16·w bytes; the tail holds the last (length mod 128) values.

#include <cstdint>
#include <span>
#include <vector>

#include "bitpacker/src/block_packer.h"
#include "common/src/result.h"
#include "common/src/write.h"
#include "common/src/write_buffer.h"

namespace korvane {

// Writes the position data of a field's terms, one term at a time, into a
// sink that must outlive it. Owned by the field serializer; one thread.
class PositionSerializer {
 public:
  explicit PositionSerializer(Write& output);

  // The position gaps of one document.
  void write_all(std::span<const uint32_t> position_deltas);
  // One position gap; inline, as the recorders call it per position.
  void write(uint32_t position_delta) {
    block_[block_len_++] = position_delta;
    if (block_len_ == kBlockLen) flush_full_block();
  }
  // Ends the open term's data and starts the next term. The sink receives
  // the terms' bytes in runs of nearly kOutputRun bytes or more, and the
  // rest at close; a sink error may show at a later term.
  IoResult<void> close_term();
  // Appends the closed terms' data of another serializer of the field.
  // Requires: the open term holds nothing yet.
  IoResult<void> append_terms(std::span<const uint8_t> bytes) {
    written_bytes_ += bytes.size();
    return output_.write(bytes);
  }
  // Bytes of the field's sub-file so far, those not yet in the sink too.
  uint64_t written_bytes() const { return written_bytes_; }
  // Hands the remaining bytes to the sink and flushes it.
  IoResult<void> close();

 private:
  static constexpr size_t kOutputRun = 64 * 1024;
  static_assert(1 + kBlockLen * 5 <= kOutputRun);

  // Packs the 128 values of the block; the tail of a term is written by
  // close_term.
  void flush_full_block();
  // Writes the block's values as VInts at `out` (room for 5 bytes each) and
  // returns their length.
  size_t encode_tail(uint8_t* out) const;

  WriteBuffer output_;
  alignas(16) uint32_t block_[kBlockLen] = {};
  size_t block_len_ = 0;
  std::vector<uint8_t> bit_widths_;
  std::vector<uint8_t> positions_bytes_;
  uint64_t written_bytes_ = 0;
};

}  // namespace korvane
