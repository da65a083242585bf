/*
 * Writes and reads a set of documents in blocks of 65536, held as sorted offsets or as a bit set
 * depending on the member count. Opening turns the stored block table into one entry per block,
 * with the members before it and its byte offset. A rank is then that running count plus a count
 * inside the block. SelectWalker goes from rank back to document and keeps its place between
 * calls, so its ranks must ascend.
 */
#include "columnar/src/optional_index.h"

#include <algorithm>
#include <bit>

#include "common/src/fixed_width.h"
#include "common/src/vint.h"

namespace korvane {

namespace {

IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

uint16_t load_u16_le(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Without a popcnt target, std::popcount is a library call; this stays inline.
inline uint32_t count_ones(uint64_t word) {
  // Counts bits in pairs, then in fours and eights. For 0b1011 this step leaves the pair counts 01
  // and 10, and the next one adds them to 3.
  word = word - ((word >> 1) & 0x5555555555555555ull);
  word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
  word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  // The multiplication sums the eight byte counts into the top byte; the sum is at most 64, so it
  // fits.
  return static_cast<uint32_t>((word * 0x0101010101010101ull) >> 56);
}

uint32_t num_blocks_for(uint32_t num_rows) {
  // Widened because num_rows + 65535 can pass 32 bits. 65537 rows give 2 blocks, 0 rows give none.
  return static_cast<uint32_t>((uint64_t{num_rows} + kOptionalBlockLen - 1) / kOptionalBlockLen);
}

// Sparse block: position of `offset` among the sorted u16 members, and
// whether it is one of them.
inline std::pair<uint32_t, bool> sparse_search(std::span<const uint8_t> data, uint16_t offset) {
  // Lower bound by halving: among 3, 9, 20 the offset 10 ends at position 2, not found.
  uint32_t lo = 0;
  uint32_t hi = static_cast<uint32_t>(data.size() / 2);
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    uint16_t value = load_u16_le(data.data() + 2 * mid);
    if (value < offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // When every member is below `offset`, lo equals the member count and must not be read.
  bool found = lo < data.size() / 2 && load_u16_le(data.data() + 2 * lo) == offset;
  return {lo, found};
}

// Dense block: members below `offset` and whether `offset` is one.
inline std::pair<uint32_t, bool> dense_search(std::span<const uint8_t> data, uint16_t offset) {
  // Ten bytes cover 64 documents: offset 130 is bit 2 of the word at byte 20.
  const uint8_t* entry = data.data() + 10 * (offset >> 6);
  uint64_t word = load_u64_le(entry);
  uint32_t bit = offset & 63;
  uint32_t below = count_ones(word & ((uint64_t{1} << bit) - 1));
  return {load_u16_le(entry + 8) + below, ((word >> bit) & 1) != 0};
}

}  // namespace

// Parses from both ends: the block count is last, num_rows first, the table ends where the count
// begins, and what remains between is block data.
IoResult<OptionalIndex> OptionalIndex::open(OwnedBytes bytes) {
  if (bytes.len() < 2) return make_error(invalid_data());
  uint32_t num_blocks_with_members = load_u16_le(bytes.data() + bytes.len() - 2);
  OwnedBytes rest = bytes.slice(0, bytes.len() - 2);
  uint64_t num_rows = KV_TRY(vint_deserialize(rest));
  if (num_rows > UINT32_MAX) return make_error(invalid_data());
  uint64_t table_len = uint64_t{4} * num_blocks_with_members;
  if (table_len > rest.len()) return make_error(invalid_data());
  OwnedBytes data = rest.slice(0, rest.len() - table_len);
  const uint8_t* table = rest.data() + data.len();

  uint32_t num_blocks = num_blocks_for(static_cast<uint32_t>(num_rows));
  auto entries = std::make_shared<std::vector<OptionalBlockEntry>>();
  entries->reserve(num_blocks);
  uint64_t members = 0;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < num_blocks_with_members; ++i) {
    // The high half holds members - 1, since 65536 does not fit in 16 bits: 0x13FF0002 is block 2
    // with 5120 members.
    uint32_t m = load_u32_le(table + 4 * i);
    uint32_t block = m & 0xFFFF;
    uint32_t n = (m >> 16) + 1;
    // entries->size() is one past the last block added, so this refuses repeated and descending
    // blocks.
    if (block < entries->size() || block >= num_blocks) return make_error(invalid_data());
    // Blocks without members get entries too, so that a block number indexes the vector directly.
    while (entries->size() < block) {
      entries->push_back(OptionalBlockEntry{false, 0, static_cast<uint32_t>(members), static_cast<uint32_t>(offset)});
    }
    // The form is not stored; it follows from n, so this test must match the one in
    // serialize_optional_index.
    bool dense = n >= kDenseBlockThreshold;
    uint64_t len = dense ? kDenseBlockBytes : uint64_t{2} * n;
    if (offset + len > data.len()) return make_error(invalid_data());
    entries->push_back(OptionalBlockEntry{dense, static_cast<uint16_t>(dense ? 0 : n), static_cast<uint32_t>(members),
                                          static_cast<uint32_t>(offset)});
    members += n;
    offset += len;
  }
  if (members > UINT32_MAX) return make_error(invalid_data());
  while (entries->size() < num_blocks) {
    entries->push_back(OptionalBlockEntry{false, 0, static_cast<uint32_t>(members), static_cast<uint32_t>(offset)});
  }
  OptionalIndex index;
  index.data_ = std::move(data);
  index.entries_ = std::move(entries);
  index.num_rows_ = static_cast<uint32_t>(num_rows);
  index.num_non_null_rows_ = static_cast<uint32_t>(members);
  return index;
}

std::optional<uint32_t> OptionalIndex::position_of(uint32_t doc) const {
  uint32_t block = doc / kOptionalBlockLen;
  // A default-constructed index has no entry table.
  if (!entries_ || block >= entries_->size()) return std::nullopt;
  const OptionalBlockEntry& entry = (*entries_)[block];
  uint16_t offset = static_cast<uint16_t>(doc % kOptionalBlockLen);
  auto [below, found] = entry.dense ? dense_search(block_data(entry), offset) : sparse_search(block_data(entry), offset);
  if (!found) return std::nullopt;
  return entry.rank_start + below;
}

uint32_t OptionalIndex::rank(uint32_t doc) const {
  // Also covers the default-constructed index, whose num_rows_ is 0, before entries_ is
  // dereferenced.
  if (doc >= num_rows_) return num_non_null_rows_;
  uint32_t block = doc / kOptionalBlockLen;
  const OptionalBlockEntry& entry = (*entries_)[block];
  uint16_t offset = static_cast<uint16_t>(doc % kOptionalBlockLen);
  auto [below, found] = entry.dense ? dense_search(block_data(entry), offset) : sparse_search(block_data(entry), offset);
  return entry.rank_start + below;
}

size_t OptionalIndex::members_of(std::span<const uint32_t> docs, uint32_t* member_docs, uint32_t* ranks) const {
  size_t kept = 0;
  size_t num_entries = entries_ ? entries_->size() : 0;
  size_t i = 0;
  while (i < docs.size()) {
    uint32_t block = docs[i] / kOptionalBlockLen;
    // The docs ascend, so the remaining ones lie past the last block as well.
    if (block >= num_entries) break;
    const OptionalBlockEntry& entry = (*entries_)[block];
    std::span<const uint8_t> data = block_data(entry);
    // 64 bits, because the last possible block ends at 2^32.
    uint64_t block_end = (uint64_t{block} + 1) * kOptionalBlockLen;
    if (entry.dense) {
      for (; i < docs.size() && docs[i] < block_end; ++i) {
        auto [below, found] = dense_search(data, static_cast<uint16_t>(docs[i] % kOptionalBlockLen));
        // Written whether or not the doc is a member; `kept` moves only for members, so the next
        // doc overwrites a miss.
        member_docs[kept] = docs[i];
        ranks[kept] = entry.rank_start + below;
        kept += found;
      }
      continue;
    }
    // Members of this block already passed. The search restarts there and counts from there: with
    // members 3, 9, 20 and docs 9, 20, `from` goes to 1, then 2. It stays on a found member, so a
    // repeated doc is found again.
    uint32_t from = 0;
    for (; i < docs.size() && docs[i] < block_end; ++i) {
      auto [below, found] = sparse_search(data.subspan(2 * size_t{from}), static_cast<uint16_t>(docs[i] % kOptionalBlockLen));
      from += below;
      member_docs[kept] = docs[i];
      ranks[kept] = entry.rank_start + from;
      kept += found;
    }
  }
  return kept;
}

SelectWalker::SelectWalker(const OptionalIndex& index) : index_(&index) {
  if (!index.entries().empty()) enter_block(0);
}

void SelectWalker::enter_block(size_t block) {
  std::span<const OptionalBlockEntry> entries = index_->entries();
  const OptionalBlockEntry& entry = entries[block];
  block_ = block;
  block_first_doc_ = static_cast<uint32_t>(block * kOptionalBlockLen);
  rank_start_ = entry.rank_start;
  // The last block has no successor; select() has already turned away ranks that would reach this
  // bound.
  next_rank_start_ = block + 1 < entries.size() ? entries[block + 1].rank_start : UINT32_MAX;
  data_ = index_->block_data(entry);
  dense_ = entry.dense;
  word_ = 0;
}

uint32_t SelectWalker::select(uint32_t rank) {
  if (rank >= index_->num_non_null_rows()) return index_->num_rows();
  if (rank >= next_rank_start_) {
    std::span<const OptionalBlockEntry> entries = index_->entries();
    // Stops at the last block starting at or below `rank`. A block without members shares its
    // start with the next one and is passed over: member counts 0, 3, 0, 2 start at 0, 0, 3, 3, so
    // rank 3 lands in block 3.
    size_t block = block_;
    while (block + 1 < entries.size() && entries[block + 1].rank_start <= rank) ++block;
    enter_block(block);
  }
  // A rank below the current block's start would wrap here, hence the ascending order.
  uint32_t k = rank - rank_start_;
  if (!dense_) {
    if (2 * size_t{k} + 2 > data_.size()) return index_->num_rows();
    return block_first_doc_ + load_u16_le(data_.data() + 2 * k);
  }
  while (word_ + 1 < 1024 && load_u16_le(data_.data() + 10 * (word_ + 1) + 8) <= k) ++word_;
  const uint8_t* entry = data_.data() + 10 * word_;
  uint64_t word = load_u64_le(entry);
  // Members to drop within the word, lowest first: for 0b10110 and skip 1, clearing the lowest bit
  // leaves 0b10100, so bit 2 is the answer.
  uint32_t skip = k - std::min<uint32_t>(k, load_u16_le(entry + 8));
  for (uint32_t i = 0; i < skip && word != 0; ++i) word &= word - 1;
  uint32_t bit = word == 0 ? 64 : static_cast<uint32_t>(std::countr_zero(word));
  return block_first_doc_ + word_ * 64 + bit;
}

IoResult<void> serialize_optional_index(std::span<const uint32_t> members, uint32_t num_rows, Write& out) {
  std::vector<uint8_t> bytes;
  vint_serialize_into_vec(num_rows, bytes);
  std::vector<uint32_t> table;
  std::vector<uint64_t> words;
  size_t i = 0;
  while (i < members.size()) {
    uint32_t block = members[i] / kOptionalBlockLen;
    size_t end = i;
    while (end < members.size() && members[end] / kOptionalBlockLen == block) ++end;
    uint32_t n = static_cast<uint32_t>(end - i);
    // 5119 members take 10238 bytes as a list; from 5120 on a list would be no shorter than the
    // fixed 10240 bytes.
    if (n < kDenseBlockThreshold) {
      for (size_t j = i; j < end; ++j) {
        uint16_t offset = static_cast<uint16_t>(members[j] % kOptionalBlockLen);
        bytes.push_back(static_cast<uint8_t>(offset));
        bytes.push_back(static_cast<uint8_t>(offset >> 8));
      }
    } else {
      words.assign(1024, 0);
      for (size_t j = i; j < end; ++j) {
        uint32_t offset = members[j] % kOptionalBlockLen;
        words[offset / 64] |= uint64_t{1} << (offset % 64);
      }
      // Stored before the word's own bits are added, so it is at most 1023 * 64 = 65472. A full
      // block wraps it only after the last store.
      uint16_t rank = 0;
      for (uint64_t word : words) {
        write_u64_le(word, bytes);
        bytes.push_back(static_cast<uint8_t>(rank));
        bytes.push_back(static_cast<uint8_t>(rank >> 8));
        rank = static_cast<uint16_t>(rank + count_ones(word));
      }
    }
    table.push_back(block | ((n - 1) << 16));
    i = end;
    // Block data can leave early, but the table has to wait in memory because it follows the last
    // block.
    if (bytes.size() >= (1 << 16)) {
      KV_CHECK(out.write_all(bytes));
      bytes.clear();
    }
  }
  if (table.size() > UINT16_MAX) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Too many blocks in an optional index"));
  }
  for (uint32_t entry : table) write_u32_le(entry, bytes);
  bytes.push_back(static_cast<uint8_t>(table.size()));
  bytes.push_back(static_cast<uint8_t>(table.size() >> 8));
  return out.write_all(bytes);
}

}  // namespace korvane
