#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "common/src/result.h"
#include "engine/src/positions/position_reader.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/schema/doc_id.h"

namespace korvane {

// The document cursor over one term's postings: the current document, its
// term frequency and its positions. Stands on its first document from the
// start and on TERMINATED once exhausted. A plain value owned by one
// scorer; not safe to share between threads.
class SegmentPostings {
 public:
  // The postings of no document: stands on TERMINATED.
  SegmentPostings() = default;
  SegmentPostings(BlockSegmentPostings block_postings, std::optional<PositionReader> position_reader)
      : block_postings_(std::move(block_postings)), position_reader_(std::move(position_reader)) {}

  DocId doc() const { return block_postings_.doc(cursor_); }
  DocId advance() {
    if (cursor_ == kBlockLen - 1) {
      cursor_ = 0;
      block_postings_.advance();
    } else {
      ++cursor_;
    }
    return doc();
  }
  // The first document at or after `target`; never moves backwards. A
  // target past TERMINATED counts as TERMINATED.
  DocId seek(DocId target) {
    target = std::min(target, TERMINATED);
    if (doc() >= target) return doc();
    const uint32_t* docs = block_postings_.full_docs();
    if (block_postings_.block_is_loaded() && block_postings_.skip_reader_last_doc_in_block() >= target) {
      // Within the current block: seeks of an intersection mostly land a few
      // slots on, so look there before halving.
      const size_t near_end = std::min(cursor_ + 9, kBlockLen);
      for (size_t slot = cursor_ + 1; slot < near_end; ++slot) {
        if (docs[slot] >= target) {
          cursor_ = slot;
          return docs[slot];
        }
      }
    }
    block_postings_.shallow_seek(target);
    block_postings_.load_block();
    // Fixed seven steps over all 128 slots (TERMINATED past the valid ones).
    size_t start = 0;
    for (size_t half = 64; half > 0; half /= 2) start += docs[start + half - 1] < target ? half : 0;
    cursor_ = start;
    return doc();
  }

  // 1 when the term keeps no frequencies or they were not requested.
  uint32_t term_freq() const { return block_postings_.freq(cursor_); }
  uint32_t doc_freq() const { return block_postings_.doc_freq(); }
  uint32_t size_hint() const { return doc_freq(); }

  // The current document's positions plus `offset`, into `output` (emptied
  // first; left empty without positions). Damaged position data is invalid
  // data.
  IoResult<void> positions_with_offset(uint32_t offset, std::vector<uint32_t>& output);
  IoResult<void> positions(std::vector<uint32_t>& output) { return positions_with_offset(0, output); }
  // The same as stored: the first position, then the gap from each to the
  // next (wrapping), as a postings writer takes them.
  IoResult<void> position_deltas(std::vector<uint32_t>& output);
  bool has_positions() const { return position_reader_.has_value(); }
  // The term's whole position stream, for a merge that copies it as it is;
  // null without positions.
  PositionReader* position_reader() { return position_reader_ ? &*position_reader_ : nullptr; }

  BlockSegmentPostings& block_postings() { return block_postings_; }
  const BlockSegmentPostings& block_postings() const { return block_postings_; }
  size_t cursor() const { return cursor_; }
  bool corrupted() const { return block_postings_.corrupted(); }

 private:
  friend class InvertedIndexReader;

  // Back on the first document of freshly loaded postings.
  void rewind() {
    cursor_ = 0;
    freq_sum_block_ = UINT64_MAX;
    freq_sum_cursor_ = 0;
    freq_sum_ = 0;
  }

  BlockSegmentPostings block_postings_;
  size_t cursor_ = 0;
  std::optional<PositionReader> position_reader_;
  // Sum of the frequencies before freq_sum_cursor_ in the block that starts
  // at byte freq_sum_block_.
  uint64_t freq_sum_block_ = UINT64_MAX;
  size_t freq_sum_cursor_ = 0;
  uint64_t freq_sum_ = 0;
};

}  // namespace korvane
