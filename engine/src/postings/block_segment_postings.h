#pragma once

// Postings of one term in the field's term data (little-endian; VInts as in
// common/src/vint.h):
//
//   [skip length: VInt | skip entries, one per full block]   only when doc_freq >= 128
//   full blocks: doc block (four-lane, strict gaps) [| freq block (tf − 1)]
//   tail: VInt doc gaps from the last full block's last doc (or 0) [| VInt freqs]

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

#include "bitpacker/src/block_packer.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "engine/src/postings/skip_reader.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/index_option.h"

namespace korvane {

// What bounds a block's scores: the field-norm id of a document...
template <class F>
concept FieldNormIds = requires(const F& fieldnorms, DocId doc) {
  { fieldnorms.fieldnorm_id(doc) } -> std::convertible_to<uint8_t>;
};
// ...and the score of (field-norm id, term frequency), such as a BM25 weight.
template <class S>
concept BlockScorer = requires(const S& scorer, uint8_t fieldnorm_id, uint32_t term_freq) {
  { scorer.score(fieldnorm_id, term_freq) } -> std::convertible_to<float>;
};

enum class FreqReadingOption : uint8_t { NoFreq, SkipFreq, ReadFreq };

// Decodes one term's postings a block of up to 128 documents at a time and
// skips whole blocks by their skip entries alone. A plain value owned by
// one cursor; holds shares of the term's bytes.
//
// Damaged bytes (blocks running past the term's bytes, doc ids that do not
// increase, ids at or past max_doc) end the term early: the reader then
// stands on TERMINATED and corrupted() is set.
class BlockSegmentPostings {
 public:
  // The postings of no document.
  BlockSegmentPostings();

  // `bytes` is the term's postings range. `requested_option` is lowered to
  // the field's. A damaged skip length or skip data shorter than its
  // entries is invalid data.
  static IoResult<BlockSegmentPostings> open(uint32_t doc_freq, OwnedBytes bytes, IndexOption field_option,
                                             IndexOption requested_option, DocId max_doc = TERMINATED);
  // open, in place: the decoders are reused, for walks over many terms.
  // After a failure the reader must be reset again before use.
  IoResult<void> reset(uint32_t doc_freq, OwnedBytes bytes, IndexOption field_option, IndexOption requested_option,
                       DocId max_doc = TERMINATED);

  uint32_t doc_freq() const { return doc_freq_; }
  // The valid documents and frequencies of the current block.
  std::span<const uint32_t> docs() const { return {doc_decoder_, doc_len_}; }
  std::span<const uint32_t> freqs() const { return {freq_decoder_, freq_len_}; }
  DocId doc(size_t index) const { return doc_decoder_[index]; }
  uint32_t freq(size_t index) const { return freq_decoder_[index]; }
  // All 128 doc slots, TERMINATED past the valid ones.
  const uint32_t* full_docs() const { return doc_decoder_; }
  size_t block_len() const { return doc_len_; }

  void advance();
  // Moves to the block that may hold `target`, decoding nothing.
  void shallow_seek(DocId target);
  void load_block();
  bool block_is_loaded() const { return block_loaded_; }

  DocId skip_reader_last_doc_in_block() const { return skip_reader_.last_doc_in_block(); }
  const SkipReader& skip_reader() const { return skip_reader_; }
  FreqReadingOption freq_reading_option() const { return freq_reading_option_; }
  bool corrupted() const { return skip_reader_.corrupted(); }

  // The bound of the current block's scores, cached until the block changes.
  template <FieldNormIds F, BlockScorer S>
  float block_max_score(const F& fieldnorms, const S& scorer) {
    if (block_max_score_cache_) return *block_max_score_cache_;
    const BlockInfo& info = skip_reader_.block_info();
    float bound = 0.0f;
    if (info.bit_packed) {
      bound = scorer.score(info.block_max_fieldnorm_id, info.block_max_term_freq);
    } else if (!block_loaded_) {
      bound = scorer.score(255, FIELD_NORMS_TABLE[255]);
    } else {
      const size_t len = std::min(doc_len_, freq_len_);
      for (size_t i = 0; i < len; ++i) {
        bound = std::max(bound, static_cast<float>(scorer.score(fieldnorms.fieldnorm_id(doc_decoder_[i]),
                                                                freq_decoder_[i])));
      }
    }
    block_max_score_cache_ = bound;
    return bound;
  }

 private:
  void load_bit_packed(const BlockInfo& info);
  void load_tail(const BlockInfo& info);
  void fail();

  alignas(16) uint32_t doc_decoder_[kBlockLen];
  alignas(16) uint32_t freq_decoder_[kBlockLen];
  size_t doc_len_ = 0;
  size_t freq_len_ = 0;
  bool block_loaded_ = false;
  FreqReadingOption freq_reading_option_ = FreqReadingOption::NoFreq;
  std::optional<float> block_max_score_cache_;
  uint32_t doc_freq_ = 0;
  DocId max_doc_ = TERMINATED;
  OwnedBytes data_;
  SkipReader skip_reader_;
};

}  // namespace korvane
