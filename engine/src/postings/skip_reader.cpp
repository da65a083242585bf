/*
 * Walks a term's skip entries one at a time, so that each block's start in the block data is known
 * without decoding the blocks before it. The current entry is held in block_info_, and advance()
 * adds that block's sizes to the running offsets before it reads the next one. The walk passes
 * from bit-packed blocks to the tail and then to an empty end state, to which corruption jumps
 * directly.
 */
#include "engine/src/postings/skip_reader.h"

#include "bitpacker/src/block_packer.h"
#include "common/src/fixed_width.h"

namespace korvane {

SkipReader::SkipReader(OwnedBytes skip_data, uint32_t doc_freq, IndexOption option, DocId max_doc)
    : skip_data_(std::move(skip_data)), option_(option), max_doc_(max_doc), remaining_docs_(doc_freq) {
  // Lists shorter than a block have no entry to read and stay as this tail. With doc_freq 300, two
  // entries are read and the second advance() leaves a tail of 44.
  become_tail(doc_freq);
  if (doc_freq >= kBlockLen) read_block_info();
}

void SkipReader::become_tail(uint32_t num_docs) {
  block_info_ = BlockInfo{};
  block_info_.tail_num_docs = num_docs;
  last_doc_in_block_ = TERMINATED;
}

void SkipReader::mark_corrupted() {
  corrupted_ = true;
  remaining_docs_ = 0;
  byte_offset_ = UINT64_MAX;
  become_tail(0);
}

void SkipReader::read_block_info() {
  const size_t entry_len = skip_entry_len(option_);
  if (skip_data_.len() < entry_len) {
    mark_corrupted();
    return;
  }
  const uint8_t* entry = skip_data_.data();
  BlockInfo info;
  info.bit_packed = true;
  const DocId last_doc = load_u32_le(entry);
  info.doc_num_bits = entry[4] & kDocBitsMask;
  info.strict_delta = (entry[4] & kStrictDeltaFlag) != 0;
  if (option_ != IndexOption::Basic) {
    info.tf_num_bits = entry[5];
    size_t at = 6;
    if (option_ == IndexOption::WithFreqsAndPositions) {
      info.tf_sum = load_u32_le(entry + 6);
      at = 10;
    }
    info.block_max_fieldnorm_id = entry[at];
    info.block_max_term_freq = entry[at + 1] == 255 ? UINT32_MAX : entry[at + 1];
  }
  skip_data_.advance(entry_len);
  // 128 distinct ids below max_doc: the first block ends at 127 or later,
  // each further one at least 128 past the previous.
  const uint64_t lowest_last_doc = blocks_read_ == 0 ? kBlockLen - 1 : uint64_t{previous_last_doc_} + kBlockLen;
  if (info.doc_num_bits > 32 || info.tf_num_bits > 32 || last_doc < lowest_last_doc || last_doc >= max_doc_ ||
      last_doc >= TERMINATED) {
    mark_corrupted();
    return;
  }
  ++blocks_read_;
  last_doc_in_block_ = last_doc;
  block_info_ = info;
}

void SkipReader::advance() {
  if (block_info_.bit_packed) {
    // Cannot wrap: bit_packed is set only while at least kBlockLen documents remain, and
    // corruption clears it.
    remaining_docs_ -= kBlockLen;
    byte_offset_ += block_num_bytes(block_info_.doc_num_bits) + block_num_bytes(block_info_.tf_num_bits);
    position_offset_ += block_info_.tf_sum;
    // Saved first, because read_block_info() checks the next entry against it and then overwrites
    // last_doc_in_block_.
    previous_last_doc_ = last_doc_in_block_;
    if (remaining_docs_ >= kBlockLen) {
      read_block_info();
    } else {
      become_tail(remaining_docs_);
    }
  } else {
    remaining_docs_ = 0;
    byte_offset_ = UINT64_MAX;
    previous_last_doc_ = last_doc_in_block_;
    become_tail(0);
  }
}

}  // namespace korvane
