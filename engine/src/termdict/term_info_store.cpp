/*
 * Packs TermInfos into blocks of 256 and reads them back by ordinal. The writer gathers a block,
 * derives three bit widths from it and appends a meta and packed entries to two separate buffers,
 * which serialize emits behind two u64 counts. Opening checks those counts and every meta once, so
 * a lookup can go straight from an ordinal to one bit address without scanning. An end offset is
 * read from the slot after the entry, so writer and reader must keep the same field order:
 * postings, positions, doc_freq.
 */
#include "engine/src/termdict/term_info_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>

#include "bitpacker/src/bitpacker.h"
#include "common/src/fixed_width.h"

namespace korvane {

namespace {

// Packs values of up to 56 bits least significant bit first into the room
// at `out`, a 64-bit word at a time, as BitPacker does, without a vector
// append per word.
class BlockBitWriter {
 public:
  explicit BlockBitWriter(uint8_t* out) : out_(out) {}

  // Requires: num_bits <= 56 and value < 2^num_bits.
  void write(uint64_t value, uint32_t num_bits) {
    // Bits past the top of the word drop out here and are recovered below: with used_ 60 and
    // num_bits 10, four bits land in buffer_, and value >> 4 starts the next word with used_ 6.
    buffer_ |= value << used_;
    const uint32_t new_used = used_ + num_bits;
    if (new_used < 64) {
      used_ = new_used;
      return;
    }
    store_u64_le(buffer_, out_);
    out_ += 8;
    // used_ >= 8 here, so the shift is 8..56; the bits of `value` that did
    // not fit start the next word.
    buffer_ = value >> (64 - used_);
    used_ = new_used - 64;
  }
  // Writes the pending bits as whole bytes; returns the end of the output.
  uint8_t* finish() {
    // At most 63 bits are pending, so up to 8 bytes follow; 9 bits take 2 bytes, and the next
    // block starts on a byte boundary.
    const uint32_t num_bytes = (used_ + 7) / 8;
    for (uint32_t i = 0; i < num_bytes; ++i) *out_++ = static_cast<uint8_t>(buffer_ >> (8 * i));
    return out_;
  }

 private:
  uint8_t* out_;
  uint64_t buffer_ = 0;
  uint32_t used_ = 0;
};

// The fields stand in the byte order of the stored meta because read_block_meta fills them by
// position; reordering them here alone would mix up their values.
struct BlockMeta {
  uint64_t offset;
  uint32_t doc_freq;
  uint64_t postings_start;
  uint32_t postings_len;
  uint64_t positions_start;
  uint32_t positions_len;
  uint8_t doc_freq_nbits;
  uint8_t postings_offset_nbits;
  uint8_t positions_offset_nbits;

  uint32_t entry_bits() const {
    return uint32_t{doc_freq_nbits} + postings_offset_nbits + positions_offset_nbits;
  }
};

// Requires: 39 readable bytes at `p`.
BlockMeta read_block_meta(const uint8_t* p) {
  return BlockMeta{load_u64_le(p),      load_u32_le(p + 8),  load_u64_le(p + 12), load_u32_le(p + 20),
                   load_u64_le(p + 24), load_u32_le(p + 32), p[36],               p[37],
                   p[38]};
}

// `num_bits` bits at a bit address; bytes past the end read as zero.
// Requires: num_bits <= 56.
uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit_address, uint32_t num_bits) {
  if (num_bits == 0) return 0;
  const uint64_t byte_address = bit_address / 8;
  uint8_t word_bytes[8] = {};
  if (byte_address < data.size()) {
    const size_t available = std::min<uint64_t>(8, data.size() - byte_address);
    std::memcpy(word_bytes, data.data() + byte_address, available);
  }
  const uint64_t word = load_u64_le(word_bytes);
  // The shift is at most 7, and 7 + 56 = 63 bits fit the one loaded word; wider values would lose
  // their top bits.
  return (word >> (bit_address % 8)) & ((uint64_t{1} << num_bits) - 1);
}

IoError corrupted(const char* what) {
  return IoError::invalid_data(std::string("Term info store is corrupted: ") + what);
}

// Returns false when the sum wraps past 2^64; `sum` then holds the wrapped value and must not be
// used.
bool checked_add(uint64_t a, uint64_t b, uint64_t& sum) { return !__builtin_add_overflow(a, b, &sum); }

}  // namespace

TermInfoStoreWriter::TermInfoStoreWriter() : pending_(new TermInfo[kTermInfoBlockLen]) {}

// Requires at least one pending term, since len - 1 indexes the last one; both callers ensure it.
// The checks come before the first append, so a refused block leaves both buffers as they were.
IoResult<void> TermInfoStoreWriter::flush_block() {
  // Emptied first: after a refused block the store is dropped, but must
  // stay safe to write to.
  const size_t len = std::exchange(pending_len_, 0);
  const TermInfo* pending = pending_.get();
  const TermInfo& reference = pending[0];
  const TermInfo& last = pending[len - 1];
  // An offset below the base becomes 0 instead of wrapping round to a huge number that would ruin
  // the width.
  auto relative = [](uint64_t offset, uint64_t base) { return offset > base ? offset - base : 0; };
  uint32_t max_doc_freq = 0;
  for (size_t j = 1; j < len; ++j) max_doc_freq = std::max(max_doc_freq, pending[j].doc_freq);
  // The last end stands in for the largest offset of the block, so terms must arrive with
  // ascending ranges for every start to fit the width. A reference start of 1000 and a last end of
  // 1300 give 300, which needs 9 bits.
  const uint64_t postings_end_rel = relative(last.postings_range.end, reference.postings_range.start);
  const uint64_t positions_end_rel = relative(last.positions_range.end, reference.positions_range.start);
  const uint8_t doc_freq_nbits = bit_width_for(max_doc_freq);
  const uint8_t postings_nbits = bit_width_for(postings_end_rel);
  const uint8_t positions_nbits = bit_width_for(positions_end_rel);
  if (postings_nbits > 56 || positions_nbits > 56) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "term offsets of one block span 2^56 bytes or more"));
  }
  if (reference.postings_range.len() > UINT32_MAX || reference.positions_range.len() > UINT32_MAX) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "assertion failed: num_bytes <= u32::MAX as usize"));
  }

  uint8_t meta[kTermInfoBlockMetaLen];
  store_u64_le(term_info_bytes_.size(), meta);
  store_u32_le(reference.doc_freq, meta + 8);
  store_u64_le(reference.postings_range.start, meta + 12);
  store_u32_le(static_cast<uint32_t>(reference.postings_range.len()), meta + 20);
  store_u64_le(reference.positions_range.start, meta + 24);
  store_u32_le(static_cast<uint32_t>(reference.positions_range.len()), meta + 32);
  meta[36] = doc_freq_nbits;
  meta[37] = postings_nbits;
  meta[38] = positions_nbits;
  block_metas_.insert(block_metas_.end(), meta, meta + kTermInfoBlockMetaLen);

  // Room for every entry and the half entry, and for the whole last word
  // the writer stores.
  const size_t entry_bits = size_t{doc_freq_nbits} + postings_nbits + positions_nbits;
  // Three terms with widths 10, 6 and 4 give (2 * 20 + 16) / 8 + 16 = 23 bytes for 7 bytes of
  // data; the surplus is cut off after finish.
  const size_t max_len = ((len - 1) * entry_bits + postings_nbits + positions_nbits) / 8 + 16;
  const size_t at = term_info_bytes_.size();
  term_info_bytes_.resize(at + max_len);
  // The bit writer keeps a raw pointer into the vector, which must not be resized until finish has
  // returned.
  BlockBitWriter bits(term_info_bytes_.data() + at);
  for (size_t j = 1; j < len; ++j) {
    const TermInfo& info = pending[j];
    bits.write(relative(info.postings_range.start, reference.postings_range.start), postings_nbits);
    bits.write(relative(info.positions_range.start, reference.positions_range.start), positions_nbits);
    bits.write(info.doc_freq, doc_freq_nbits);
  }
  // These two fields lie where a further entry would hold its starts, so get() finds the last
  // term's ends like any other's.
  bits.write(postings_end_rel, postings_nbits);
  bits.write(positions_end_rel, positions_nbits);
  const uint8_t* end = bits.finish();
  term_info_bytes_.resize(static_cast<size_t>(end - term_info_bytes_.data()));
  return {};
}

IoResult<void> TermInfoStoreWriter::serialize(Write& writer) {
  // The flush must precede the length below, because it adds the last block's meta to
  // block_metas_.
  if (pending_len_ > 0) KV_CHECK(flush_block());
  KV_CHECK(write_u64_le(block_metas_.size(), writer));
  KV_CHECK(write_u64_le(num_terms_, writer));
  KV_CHECK(writer.write_all(block_metas_));
  return writer.write_all(term_info_bytes_);
}

IoResult<TermInfoStore> TermInfoStore::open(OwnedBytes bytes) {
  const uint64_t block_metas_len = KV_TRY(read_u64_le(bytes));
  const uint64_t num_terms = KV_TRY(read_u64_le(bytes));
  if (block_metas_len > bytes.len()) return make_error(IoError::unexpected_eof());
  // Rounds up without adding 255 first, which could wrap for a damaged count: 257 terms give 1 + 1
  // = 2 blocks.
  const uint64_t num_blocks = num_terms / kTermInfoBlockLen + (num_terms % kTermInfoBlockLen != 0);
  // Dividing the length avoids multiplying num_blocks by 39, which could overflow.
  if (block_metas_len % kTermInfoBlockMetaLen != 0 || block_metas_len / kTermInfoBlockMetaLen != num_blocks) {
    return make_error(corrupted("block metas do not match the number of terms"));
  }
  TermInfoStore store;
  store.num_terms_ = num_terms;
  auto [metas, packed] = std::move(bytes).split(block_metas_len);
  for (uint64_t block = 0; block < num_blocks; ++block) {
    const BlockMeta meta = read_block_meta(metas.data() + block * kTermInfoBlockMetaLen);
    if (meta.doc_freq_nbits > 32 || meta.postings_offset_nbits > 56 || meta.positions_offset_nbits > 56) {
      return make_error(corrupted("bit width out of range"));
    }
    // An offset equal to the length is allowed, since a block whose widths are all 0 packs no
    // bytes.
    if (meta.offset > packed.len()) return make_error(corrupted("block offset past the packed bytes"));
  }
  store.block_metas_ = std::move(metas);
  store.term_info_bytes_ = std::move(packed);
  return store;
}

IoResult<TermInfo> TermInfoStore::get(uint64_t term_ord) const {
  if (term_ord >= num_terms_) return make_error(corrupted("term ordinal out of range"));
  // Ordinal 600 falls in block 2 with inner 88; its entry starts at 87 times the entry width,
  // because the block's first term has no packed entry.
  const uint64_t block = term_ord / kTermInfoBlockLen;
  const uint64_t inner = term_ord % kTermInfoBlockLen;
  const BlockMeta meta = read_block_meta(block_metas_.data() + block * kTermInfoBlockMetaLen);
  TermInfo info;
  if (inner == 0) {
    info.doc_freq = meta.doc_freq;
    info.postings_range.start = meta.postings_start;
    info.positions_range.start = meta.positions_start;
    if (!checked_add(meta.postings_start, meta.postings_len, info.postings_range.end) ||
        !checked_add(meta.positions_start, meta.positions_len, info.positions_range.end)) {
      return make_error(corrupted("offsets overflow"));
    }
    return info;
  }
  // A view, not a slice: a slice takes a share of the bytes, whose count
  // every thread reading the dictionary (a merge's runs) would fight over.
  const std::span<const uint8_t> data = term_info_bytes_.as_span().subspan(meta.offset);
  const uint64_t entry_bits = meta.entry_bits();
  const uint64_t start_bit = (inner - 1) * entry_bits;
  const uint64_t end_bit = inner * entry_bits;
  const uint64_t postings_start = read_bits(data, start_bit, meta.postings_offset_nbits);
  const uint64_t positions_start =
      read_bits(data, start_bit + meta.postings_offset_nbits, meta.positions_offset_nbits);
  info.doc_freq = static_cast<uint32_t>(
      read_bits(data, start_bit + meta.postings_offset_nbits + meta.positions_offset_nbits, meta.doc_freq_nbits));
  const uint64_t postings_end = read_bits(data, end_bit, meta.postings_offset_nbits);
  const uint64_t positions_end = read_bits(data, end_bit + meta.postings_offset_nbits, meta.positions_offset_nbits);
  // Both sides are still relative to the block's first term, so damaged bits are caught before the
  // bases are added.
  if (postings_start > postings_end || positions_start > positions_end) {
    return make_error(corrupted("term ends before it starts"));
  }
  if (!checked_add(meta.postings_start, postings_start, info.postings_range.start) ||
      !checked_add(meta.postings_start, postings_end, info.postings_range.end) ||
      !checked_add(meta.positions_start, positions_start, info.positions_range.start) ||
      !checked_add(meta.positions_start, positions_end, info.positions_range.end)) {
    return make_error(corrupted("offsets overflow"));
  }
  return info;
}

}  // namespace korvane
