#pragma once

// The TermInfos of a field in blocks of 256 ordinals. Each block has a
// 39-byte meta (little-endian, back to back) holding its first TermInfo
// whole; the other 255 are bit-packed relative to it.
//
//   meta:   offset u64 | doc_freq u32 | postings start u64 | postings len u32 |
//           positions start u64 | positions len u32 | doc_freq bits u8 |
//           postings bits u8 | positions bits u8
//   entry j (1..k-1) at bit (j-1)·W: postings start − ref, positions start − ref, doc_freq
//   then a half entry: postings end − ref, positions end − ref of the last term
//
// W is the sum of the three widths. The end of term j is read from the
// starts of entry j + 1, or from the half entry.
//
//   store: block-meta length B u64 | num_terms u64 | B bytes of metas | packed bytes

#include <cstdint>
#include <memory>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"
#include "engine/src/termdict/term_info.h"

namespace korvane {

inline constexpr size_t kTermInfoBlockLen = 256;
inline constexpr size_t kTermInfoBlockMetaLen = 39;

// Writes the store of one field. Owned by the field's dictionary builder;
// not safe to share between threads.
class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter();

  // A reference TermInfo whose lengths do not fit u32, or offsets of one
  // block spread over 2^56 bytes or more, are refused as invalid input;
  // the store must then be dropped. Inline: it runs once per term.
  IoResult<void> write_term_info(const TermInfo& term_info) {
    pending_[pending_len_++] = term_info;
    ++num_terms_;
    if (pending_len_ == kTermInfoBlockLen) return flush_block();
    return {};
  }
  uint64_t num_terms() const { return num_terms_; }

  // Flushes the pending block and writes the store.
  IoResult<void> serialize(Write& writer);
  // The number of bytes serialize writes, once the pending block is flushed.
  uint64_t serialized_len() const { return 16 + block_metas_.size() + term_info_bytes_.size(); }

 private:
  IoResult<void> flush_block();

  std::vector<uint8_t> block_metas_;
  std::vector<uint8_t> term_info_bytes_;
  // The block's TermInfos so far, room for kTermInfoBlockLen.
  std::unique_ptr<TermInfo[]> pending_;
  size_t pending_len_ = 0;
  uint64_t num_terms_ = 0;
};

// Reads TermInfos by ordinal. Immutable; copies share the bytes; safe to
// share between threads.
class TermInfoStore {
 public:
  TermInfoStore() = default;
  // Checks the header, the meta length against num_terms, and every
  // block's widths and offset, so that get() never reads outside the bytes.
  static IoResult<TermInfoStore> open(OwnedBytes bytes);

  uint64_t num_terms() const { return num_terms_; }
  // An ordinal at or past num_terms, or offsets that overflow or run
  // backwards, are invalid data.
  IoResult<TermInfo> get(uint64_t term_ord) const;

 private:
  uint64_t num_terms_ = 0;
  OwnedBytes block_metas_;
  OwnedBytes term_info_bytes_;
};

}  // namespace korvane
