/*
 * Walks a term's postings block by block, with the skip reader deciding which block is current and
 * the decoders holding its ids and frequencies. reset parses the skip data and loads the first
 * block; advance moves on and loads, while shallow_seek only moves, so load_block must follow
 * before ids are read. block_loaded_ ties the two halves together: it is cleared on each move and
 * makes repeated loads free. Damage found while decoding goes through fail, which turns the rest
 * of the term into TERMINATED.
 */
#include "engine/src/postings/block_segment_postings.h"

#include "common/src/vint.h"

namespace korvane {

namespace {

// Below this width 128 gaps cannot add up past 2^32, so ids cannot wrap
// and the block's last id alone shows that the block is sound.
constexpr uint32_t kWidthThatMayWrap = 25;

// Ids rise strictly within the block and from the previous block's last.
bool strictly_increasing(const uint32_t* docs, bool first_block, DocId previous) {
  if (!first_block && docs[0] <= previous) return false;
  for (size_t i = 1; i < kBlockLen; ++i) {
    if (docs[i] <= docs[i - 1]) return false;
  }
  return true;
}

}  // namespace

// The decoder arrays have no initialisers in the class, so both are filled here before anything
// can read them.
BlockSegmentPostings::BlockSegmentPostings() : skip_reader_(OwnedBytes(), 0, IndexOption::Basic, TERMINATED) {
  std::fill_n(doc_decoder_, kBlockLen, TERMINATED);
  std::fill_n(freq_decoder_, kBlockLen, 1u);
  load_block();
}

IoResult<BlockSegmentPostings> BlockSegmentPostings::open(uint32_t doc_freq, OwnedBytes bytes,
                                                          IndexOption field_option, IndexOption requested_option,
                                                          DocId max_doc) {
  BlockSegmentPostings postings;
  KV_CHECK(postings.reset(doc_freq, std::move(bytes), field_option, requested_option, max_doc));
  return postings;
}

IoResult<void> BlockSegmentPostings::reset(uint32_t doc_freq, OwnedBytes bytes, IndexOption field_option,
                                           IndexOption requested_option, DocId max_doc) {
  // Options are ordered from least to most stored data, so the minimum never asks for more than
  // the field has.
  const IndexOption requested = std::min(requested_option, field_option);
  OwnedBytes skip_data;
  IndexOption skip_option = field_option;
  // A term with fewer than 128 documents has no full block and no skip length; its bytes are the
  // tail from the start.
  if (doc_freq >= kBlockLen) {
    const uint64_t skip_len = KV_TRY(vint_deserialize(bytes));
    if (skip_len > bytes.len()) return make_error(IoError::invalid_data("Postings skip data runs past the term"));
    auto [skip, rest] = std::move(bytes).split(skip_len);
    skip_data = std::move(skip);
    bytes = std::move(rest);
    const uint64_t num_full_blocks = doc_freq / kBlockLen;
    // Terms of a JSON field that keep only doc ids carry 5-byte entries
    // whatever the field's option.
    if (skip_len < num_full_blocks * 8) skip_option = IndexOption::Basic;
    // For 300 documents there are 2 full blocks. Skip data of 10 bytes is below 2 * 8, so the
    // entries are taken as 5 bytes each, and 10 bytes are just enough.
    if (skip_len < num_full_blocks * skip_entry_len(skip_option)) {
      return make_error(IoError::invalid_data("Postings skip data is shorter than its entries"));
    }
  }
  const FreqReadingOption previous_option = freq_reading_option_;
  // The width of the skip entries decides NoFreq, whatever was requested. SkipFreq means the
  // frequencies are stored but left undecoded.
  freq_reading_option_ = skip_option == IndexOption::Basic   ? FreqReadingOption::NoFreq
                         : index_option_has_freq(requested) ? FreqReadingOption::ReadFreq
                                                             : FreqReadingOption::SkipFreq;
  // Frequencies not read are 1, as in a new reader; only reading them
  // overwrites the 1s.
  if (previous_option == FreqReadingOption::ReadFreq) std::fill_n(freq_decoder_, kBlockLen, 1u);
  doc_freq_ = doc_freq;
  max_doc_ = max_doc;
  data_ = std::move(bytes);
  skip_reader_ = SkipReader(std::move(skip_data), doc_freq, skip_option, max_doc);
  block_max_score_cache_.reset();
  // Without this, load_block would return at once and leave the previous term's ids in place.
  block_loaded_ = false;
  doc_len_ = 0;
  freq_len_ = 0;
  load_block();
  return {};
}

// Marks the block as loaded so that a later load_block does not decode the damaged bytes again;
// callers see an empty block whose slots are all TERMINATED.
void BlockSegmentPostings::fail() {
  skip_reader_.mark_corrupted();
  std::fill_n(doc_decoder_, kBlockLen, TERMINATED);
  doc_len_ = 0;
  freq_len_ = 0;
  block_loaded_ = true;
}

void BlockSegmentPostings::advance() {
  skip_reader_.advance();
  block_loaded_ = false;
  block_max_score_cache_.reset();
  load_block();
}

// The decoders keep the old block's ids until load_block runs. When the current block already
// reaches the target, nothing changes and a loaded block stays loaded.
void BlockSegmentPostings::shallow_seek(DocId target) {
  // Every walk ends on the tail's TERMINATED; a larger target would not.
  target = std::min(target, TERMINATED);
  if (skip_reader_.last_doc_in_block() >= target) return;
  while (skip_reader_.last_doc_in_block() < target) skip_reader_.advance();
  block_loaded_ = false;
  block_max_score_cache_.reset();
}

void BlockSegmentPostings::load_block() {
  if (block_loaded_) return;
  const BlockInfo& info = skip_reader_.block_info();
  if (info.bit_packed) {
    load_bit_packed(info);
  } else {
    load_tail(info);
  }
}

void BlockSegmentPostings::load_bit_packed(const BlockInfo& info) {
  const uint64_t offset = skip_reader_.byte_offset();
  const size_t doc_bytes = block_num_bytes(info.doc_num_bits);
  const size_t freq_bytes = block_num_bytes(info.tf_num_bits);
  // Subtracting after the offset check avoids a sum that could overflow with a damaged offset.
  if (offset > data_.len() || data_.len() - offset < doc_bytes + freq_bytes) return fail();
  const uint8_t* block = data_.data() + offset;
  const DocId previous = skip_reader_.previous_last_doc();
  // A strict gap is stored less one, so after id 99 a packed 0 means 100. The first block starts
  // from 0xFFFFFFFF, which wraps so that a packed 0 means id 0. A previous id of 0 can only mean
  // the first block, because 128 rising ids end at 127 or higher.
  if (info.strict_delta) {
    unpack_block(block, info.doc_num_bits, BlockTransform::StrictDeltas, previous == 0 ? 0xFFFFFFFF : previous,
                 doc_decoder_);
  } else {
    unpack_block(block, info.doc_num_bits, BlockTransform::Deltas, previous, doc_decoder_);
  }
  doc_len_ = kBlockLen;
  // The skip entry and the decoded block must agree on the last id, or skipping and reading would
  // see different postings.
  if (doc_decoder_[kBlockLen - 1] != skip_reader_.last_doc_in_block()) return fail();
  // Plain gaps may be 0, which no sound block holds; strict gaps only go
  // wrong by wrapping.
  if ((!info.strict_delta || info.doc_num_bits >= kWidthThatMayWrap) &&
      !strictly_increasing(doc_decoder_, previous == 0, previous)) {
    return fail();
  }
  if (freq_reading_option_ == FreqReadingOption::ReadFreq) {
    // Blocks with strict gaps also store each frequency less one; the others store it as it is.
    unpack_block(block + doc_bytes, info.tf_num_bits, info.strict_delta ? BlockTransform::AddOne : BlockTransform::None,
                 0, freq_decoder_);
    freq_len_ = kBlockLen;
  }
  block_loaded_ = true;
}

void BlockSegmentPostings::load_tail(const BlockInfo& info) {
  // Slots past the tail's documents must read TERMINATED, since full_docs exposes all 128.
  std::fill_n(doc_decoder_, kBlockLen, TERMINATED);
  const uint32_t num_docs = info.tail_num_docs;
  const uint64_t offset = skip_reader_.byte_offset();
  doc_len_ = 0;
  // A tail of no documents is a normal end of the postings, so corrupted is not set here.
  if (num_docs == 0) {
    block_loaded_ = true;
    return;
  }
  if (offset > data_.len()) return fail();
  std::span<const uint8_t> bytes(data_.data() + offset, data_.len() - offset);
  const bool after_full_block = doc_freq_ >= kBlockLen;
  // Summed in 64 bits so that a large gap cannot wrap: 4000000000 plus 400000000 stays 4400000000
  // and is refused below, where 32 bits would give a small, plausible id.
  uint64_t doc = skip_reader_.previous_last_doc();
  for (uint32_t i = 0; i < num_docs; ++i) {
    IoResult<uint32_t> gap = read_u32_vint(bytes);
    if (!gap) return fail();
    // Only the term's very first document may repeat the starting id 0.
    if (*gap == 0 && (i > 0 || after_full_block)) return fail();
    doc += *gap;
    if (doc >= max_doc_ || doc >= TERMINATED) return fail();
    doc_decoder_[i] = static_cast<uint32_t>(doc);
  }
  doc_len_ = num_docs;
  if (freq_reading_option_ == FreqReadingOption::ReadFreq && !bytes.empty()) {
    // Clears out the frequencies of an earlier full block from the slots past the tail.
    std::fill_n(freq_decoder_, kBlockLen, TERMINATED);
    for (uint32_t i = 0; i < num_docs; ++i) {
      IoResult<uint32_t> freq = read_u32_vint(bytes);
      if (!freq) return fail();
      freq_decoder_[i] = *freq;
    }
    freq_len_ = num_docs;
  }
  block_loaded_ = true;
}

}  // namespace korvane
