/*
 * Opens cursors over one field's postings and positions. A term is looked up in the dictionary,
 * its TermInfo gives byte ranges, read_range checks and reads them, and the block and position
 * readers are reset on those bytes. read_postings and read_postings_of_term both end in
 * read_postings_into, so the choice of whether to read positions is made in one place. Every
 * method that reads is const and keeps its state in the cursor it fills.
 */
#include "engine/src/postings/inverted_index_reader.h"

#include <string>

#include "common/src/fixed_width.h"

namespace korvane {

// With max_doc_ at 0 no document id is valid, so postings read through this reader could not yield
// one.
InvertedIndexReader InvertedIndexReader::empty(IndexOption record_option) {
  InvertedIndexReader reader;
  reader.record_option_ = record_option;
  reader.max_doc_ = 0;
  return reader;
}

IoResult<InvertedIndexReader> InvertedIndexReader::open(TermDictionary terms, FileSlice postings_file,
                                                        FileSlice positions_file, IndexOption record_option,
                                                        DocId max_doc) {
  InvertedIndexReader reader;
  if (!postings_file.is_empty()) {
    if (postings_file.len() < 8) return make_error(IoError::unexpected_eof());
    // Postings ranges count from after the header: a range starting at 0 begins at byte 8 of the
    // sub-file.
    auto [header, term_data] = postings_file.split(8);
    OwnedBytes header_bytes = KV_TRY(header.read_bytes());
    reader.total_num_tokens_ = KV_TRY(read_u64_le(header_bytes));
    reader.postings_term_data_ = std::move(term_data);
  }
  reader.terms_ = std::move(terms);
  reader.positions_file_ = std::move(positions_file);
  reader.record_option_ = record_option;
  reader.max_doc_ = max_doc;
  return reader;
}

namespace {

// Another view's bytes under an owner of its own.
class ViewOwner final : public BytesOwner {
 public:
  // Holds the original view as a member, so the bytes behind region() stay alive as long as this
  // owner does.
  explicit ViewOwner(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  std::span<const uint8_t> region() const override { return bytes_.as_span(); }

 private:
  OwnedBytes bytes_;
};

// The new shared owner has a reference count of its own; the original count is touched only when
// the ViewOwner is created or destroyed, not by each cursor.
IoResult<FileSlice> with_own_owner(const FileSlice& slice) {
  OwnedBytes bytes = KV_TRY(slice.read_bytes());
  return FileSlice::from_owned_bytes(OwnedBytes::from_owner(std::make_shared<const ViewOwner>(std::move(bytes))));
}

}  // namespace

// Reads both sub-files in full, unlike the cursors, which read a term's range at a time. The
// dictionary is copied as it is, and this reader does not change.
IoResult<InvertedIndexReader> InvertedIndexReader::with_own_bytes() const {
  InvertedIndexReader copy = *this;
  copy.postings_term_data_ = KV_TRY(with_own_owner(postings_term_data_));
  copy.positions_file_ = KV_TRY(with_own_owner(positions_file_));
  return copy;
}

// Checks the range before the read, so a damaged TermInfo gives an error that names the bounds.
// The message tells the two files apart by address, so callers must pass the member itself, not a
// copy of the slice.
IoResult<OwnedBytes> InvertedIndexReader::read_range(const FileSlice& file, const ByteRange& range) const {
  if (range.start > range.end || range.end > file.len()) {
    return make_error(IoError::invalid_data("Term range " + std::to_string(range.start) + ".." +
                                            std::to_string(range.end) + " lies outside the field's " +
                                            (&file == &positions_file_ ? "positions" : "postings") +
                                            " (len=" + std::to_string(file.len()) + ")"));
  }
  return file.read_bytes_slice(range.start, range.end);
}

IoResult<BlockSegmentPostings> InvertedIndexReader::read_block_postings(const TermInfo& term_info,
                                                                        IndexOption requested_option) const {
  OwnedBytes bytes = KV_TRY(read_range(postings_term_data_, term_info.postings_range));
  return BlockSegmentPostings::open(term_info.doc_freq, std::move(bytes), record_option_,
                                    std::min(requested_option, record_option_), max_doc_);
}

IoResult<SegmentPostings> InvertedIndexReader::read_postings(const TermInfo& term_info,
                                                             IndexOption requested_option) const {
  SegmentPostings postings;
  KV_CHECK(read_postings_into(term_info, requested_option, postings));
  return postings;
}

// Lets a walk over many terms reuse one SegmentPostings. The block reader is reset first, then the
// positions, and the cursor is rewound last; an error on the way returns early and leaves a mix of
// two terms.
IoResult<void> InvertedIndexReader::read_postings_into(const TermInfo& term_info, IndexOption requested_option,
                                                       SegmentPostings& postings) const {
  const IndexOption option = std::min(requested_option, record_option_);
  OwnedBytes bytes = KV_TRY(read_range(postings_term_data_, term_info.postings_range));
  // Needs both options: the field's tells how the bytes are laid out, the lowered one what to
  // decode.
  KV_CHECK(postings.block_postings_.reset(term_info.doc_freq, std::move(bytes), record_option_, option, max_doc_));
  if (option == IndexOption::WithFreqsAndPositions) {
    OwnedBytes positions = KV_TRY(read_range(positions_file_, term_info.positions_range));
    // Created once and then reset for each term, which keeps its block buffer in place.
    if (!postings.position_reader_) postings.position_reader_.emplace();
    KV_CHECK(postings.position_reader_->reset(std::move(positions)));
  } else {
    // Drops the position reader of an earlier term, so a cursor read without positions cannot
    // return that term's values.
    postings.position_reader_.reset();
  }
  postings.rewind();
  return {};
}

IoResult<std::optional<SegmentPostings>> InvertedIndexReader::read_postings_of_term(
    const Term& term, IndexOption requested_option) const {
  std::optional<TermInfo> info = KV_TRY(terms_.get(term.serialized_value_bytes()));
  // A term that is not in the dictionary is an empty result, not an error; errors are kept for
  // failed reads and damaged data.
  if (!info) return std::optional<SegmentPostings>();
  SegmentPostings postings = KV_TRY(read_postings(*info, requested_option));
  return std::optional<SegmentPostings>(std::move(postings));
}

// Answered from the dictionary alone, without reading postings bytes.
IoResult<uint32_t> InvertedIndexReader::doc_freq(const Term& term) const {
  std::optional<TermInfo> info = KV_TRY(terms_.get(term.serialized_value_bytes()));
  return info ? info->doc_freq : 0u;
}

}  // namespace korvane
