/*
 * Reads the postings of one term of one field in one segment. A lookup goes from the term's value
 * bytes through the dictionary to a TermInfo, whose byte ranges are checked against the field's
 * sub-files before they are read, and ends in a block reader or a document cursor.
 */
#include "engine/src/segment/inverted_index_reader.h"

#include <algorithm>
#include <string>

namespace korvane {

namespace {

// The bytes of `range` within `slice`, or invalid data naming what lies outside.
IoResult<OwnedBytes> read_range(const FileSlice& slice, const ByteRange& range, const char* what) {
  // Checked before the casts and the read below. The end may equal the slice's length, and an
  // empty range passes.
  if (range.start > range.end || range.end > slice.len()) {
    return make_error(IoError::invalid_data(std::string("Term ") + what + " range " + std::to_string(range.start) +
                                            ".." + std::to_string(range.end) + " lies outside the field's " + what +
                                            " (len=" + std::to_string(slice.len()) + ")"));
  }
  return slice.read_bytes_slice(static_cast<size_t>(range.start), static_cast<size_t>(range.end));
}

}  // namespace

InvertedIndexReader InvertedIndexReader::empty(IndexOption index_option) {
  return InvertedIndexReader(TermDictionary::empty(), FileSlice::empty(), FileSlice::empty(), index_option, 0, 0);
}

IoResult<BlockSegmentPostings> InvertedIndexReader::read_block_postings(const TermInfo& term_info,
                                                                        IndexOption requested) const {
  auto bytes = KV_TRY(read_range(postings_, term_info.postings_range, "postings"));
  return BlockSegmentPostings::open(term_info.doc_freq, std::move(bytes), index_option_, requested, max_doc_);
}

IoResult<SegmentPostings> InvertedIndexReader::read_postings(const TermInfo& term_info, IndexOption requested) const {
  // The lower of request and field: asking for positions on a field indexed without them yields a
  // cursor with no position reader instead of an error, and the positions sub-file is not touched.
  const IndexOption option = std::min(requested, index_option_);
  auto block_postings = KV_TRY(read_block_postings(term_info, option));
  std::optional<PositionReader> position_reader;
  if (index_option_has_positions(option)) {
    auto positions = KV_TRY(read_range(positions_, term_info.positions_range, "positions"));
    position_reader = KV_TRY(PositionReader::open(std::move(positions)));
  }
  return SegmentPostings(std::move(block_postings), std::move(position_reader));
}

IoResult<std::optional<SegmentPostings>> InvertedIndexReader::read_postings_of_term(const Term& term,
                                                                                    IndexOption requested) const {
  // The term's field is not compared with this reader's, so the caller must ask the reader of the
  // term's own field.
  auto term_info = KV_TRY(terms_.get(term.serialized_value_bytes()));
  if (!term_info) return std::optional<SegmentPostings>();
  auto postings = KV_TRY(read_postings(*term_info, requested));
  return std::optional<SegmentPostings>(std::move(postings));
}

}  // namespace korvane
