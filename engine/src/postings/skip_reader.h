#pragma once

// Skip entry of one full block of 128 documents, written before the
// term's blocks (all little-endian):
//
//   last_doc u32 | doc_bits u8 | [tf_bits u8] | [tf_sum u32] | [block-max fieldnorm id u8, block-max tf u8]
//
// tf_bits and the block-max pair are present with frequencies, tf_sum with
// positions: 5, 8 or 12 bytes. Bits 0..5 of doc_bits are the doc block's
// width; bit 6 says its gaps are strict (gap − 1) and its frequencies are
// stored minus one. A block-max tf of 255 stands for any larger frequency.

#include <cstdint>

#include "common/src/owned_bytes.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/index_option.h"

namespace korvane {

inline constexpr uint8_t kStrictDeltaFlag = 0x40;
inline constexpr uint8_t kDocBitsMask = 0x3F;

constexpr size_t skip_entry_len(IndexOption option) {
  switch (option) {
    case IndexOption::Basic: return 5;
    case IndexOption::WithFreqs: return 8;
    case IndexOption::WithFreqsAndPositions: return 12;
  }
  return 5;
}

// What the skip data says of the current block: a bit-packed block of 128
// documents, or the term's tail of fewer documents (VInts).
struct BlockInfo {
  bool bit_packed = false;
  uint8_t doc_num_bits = 0;
  bool strict_delta = false;
  uint8_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_max_fieldnorm_id = 0;
  uint32_t block_max_term_freq = 0;
  uint32_t tail_num_docs = 0;
};

// Walks one term's skip entries, block by block. A plain value owned by
// one postings reader; holds a share of the term's bytes.
//
// Entries that contradict the term (bit widths above 32, last docs not
// increasing by at least 128, or at or past max_doc, entries cut short) end
// the walk as if the term had no more documents, and mark the reader
// corrupted.
class SkipReader {
 public:
  SkipReader() = default;
  // Requires: skip_data holds at least doc_freq / 128 entries of `option`'s
  // length (checked by the postings reader at open).
  SkipReader(OwnedBytes skip_data, uint32_t doc_freq, IndexOption option, DocId max_doc);

  void advance();

  DocId last_doc_in_block() const { return last_doc_in_block_; }
  DocId previous_last_doc() const { return previous_last_doc_; }
  // Start of the current block in the term's block data; the largest u64
  // once the tail is passed.
  uint64_t byte_offset() const { return byte_offset_; }
  // Positions of all blocks before the current one.
  uint64_t position_offset() const { return position_offset_; }
  uint32_t remaining_docs() const { return remaining_docs_; }
  const BlockInfo& block_info() const { return block_info_; }
  bool corrupted() const { return corrupted_; }
  // Ends the walk at once (damaged block data found by the reader).
  void mark_corrupted();

 private:
  void read_block_info();
  void become_tail(uint32_t num_docs);

  OwnedBytes skip_data_;
  IndexOption option_ = IndexOption::Basic;
  DocId max_doc_ = TERMINATED;
  DocId last_doc_in_block_ = TERMINATED;
  DocId previous_last_doc_ = 0;
  uint64_t byte_offset_ = 0;
  uint64_t position_offset_ = 0;
  uint32_t remaining_docs_ = 0;
  uint32_t blocks_read_ = 0;
  BlockInfo block_info_;
  bool corrupted_ = false;
};

}  // namespace korvane
