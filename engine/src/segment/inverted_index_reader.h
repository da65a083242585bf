#pragma once

#include <cstdint>
#include <optional>

#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/schema/index_option.h"
#include "engine/src/schema/term.h"
#include "engine/src/termdict/term_dictionary.h"
#include "engine/src/termdict/term_info.h"

namespace korvane {

// Everything needed to read one field's postings in one segment: its term
// dictionary, its postings and positions sub-files and the number of tokens
// it was indexed with. Immutable; shared between threads by the segment
// reader's cache.
class InvertedIndexReader {
 public:
  // `postings` is the field's postings sub-file without its leading
  // token count.
  InvertedIndexReader(TermDictionary terms, FileSlice postings, FileSlice positions, IndexOption index_option,
                      uint64_t total_num_tokens, uint32_t max_doc)
      : terms_(std::move(terms)),
        postings_(std::move(postings)),
        positions_(std::move(positions)),
        index_option_(index_option),
        total_num_tokens_(total_num_tokens),
        max_doc_(max_doc) {}

  // A field without postings: no terms, no tokens.
  static InvertedIndexReader empty(IndexOption index_option);

  const TermDictionary& terms() const { return terms_; }
  IndexOption index_option() const { return index_option_; }
  uint64_t total_num_tokens() const { return total_num_tokens_; }

  // The block-wise postings of a term, its first block loaded. A range
  // outside the field's postings is invalid data.
  IoResult<BlockSegmentPostings> read_block_postings(const TermInfo& term_info, IndexOption requested) const;
  // The document cursor of a term, on its first document; with positions
  // when both the request and the field have them.
  IoResult<SegmentPostings> read_postings(const TermInfo& term_info, IndexOption requested) const;
  // The cursor of `term`'s value bytes; none when the field lacks the term.
  IoResult<std::optional<SegmentPostings>> read_postings_of_term(const Term& term, IndexOption requested) const;

 private:
  TermDictionary terms_;
  FileSlice postings_;
  FileSlice positions_;
  IndexOption index_option_;
  uint64_t total_num_tokens_;
  uint32_t max_doc_;
};

}  // namespace korvane
