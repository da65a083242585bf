#pragma once

#include <cstdint>
#include <optional>

#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/index_option.h"
#include "engine/src/schema/term.h"
#include "engine/src/termdict/term_dictionary.h"

namespace korvane {

// The inverted index of one field of a segment: its term dictionary, its
// postings and positions sub-files, and its token count. Immutable; copies
// share the bytes; safe to share between threads (the cursors it opens are
// not).
class InvertedIndexReader {
 public:
  // A field without terms.
  InvertedIndexReader() = default;
  // A field without postings: no terms, no tokens.
  static InvertedIndexReader empty(IndexOption record_option);
  // Reads total_num_tokens from the first 8 bytes of the postings sub-file
  // (an empty sub-file counts as 0 tokens). `max_doc` bounds the ids the
  // postings may hold.
  static IoResult<InvertedIndexReader> open(TermDictionary terms, FileSlice postings_file, FileSlice positions_file,
                                            IndexOption record_option, DocId max_doc);

  // A copy whose postings and positions bytes have an owner of its own:
  // the cursors of copies on different threads then count their shares of
  // the bytes apart, not all on the one count of the file.
  IoResult<InvertedIndexReader> with_own_bytes() const;

  const TermDictionary& terms() const { return terms_; }
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  IndexOption index_option() const { return record_option_; }

  // The term's cursor on its first document, with positions when the
  // requested option, lowered to the field's, asks for them. Ranges outside
  // the sub-files are invalid data.
  IoResult<SegmentPostings> read_postings(const TermInfo& term_info, IndexOption requested_option) const;
  // read_postings into `postings`, reusing its buffers: for walks over
  // many terms. After a failure `postings` must be read into again before
  // use.
  IoResult<void> read_postings_into(const TermInfo& term_info, IndexOption requested_option,
                                    SegmentPostings& postings) const;
  // None when the term is not in the field.
  IoResult<std::optional<SegmentPostings>> read_postings_of_term(const Term& term,
                                                                IndexOption requested_option) const;
  // The term's block reader with its first block loaded.
  IoResult<BlockSegmentPostings> read_block_postings(const TermInfo& term_info, IndexOption requested_option) const;
  // 0 when the term is not in the field.
  IoResult<uint32_t> doc_freq(const Term& term) const;

 private:
  IoResult<OwnedBytes> read_range(const FileSlice& file, const ByteRange& range) const;

  TermDictionary terms_ = TermDictionary::empty();
  FileSlice postings_term_data_;
  FileSlice positions_file_;
  IndexOption record_option_ = IndexOption::Basic;
  uint64_t total_num_tokens_ = 0;
  DocId max_doc_ = TERMINATED;
};

}  // namespace korvane
