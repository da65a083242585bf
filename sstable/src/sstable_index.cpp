/*
 * Writes and reads the index that leads from a key or an ordinal to the block holding it. The
 * builder collects one separator and address per block, in table order, and serializes them as
 * version 3. An opened index has one of three forms: a single address, version-2 lists held in
 * memory, or a version-3 transducer with an address store. Lookups first find a block number in
 * whichever form is present, then turn it into an address, so both parts must number the blocks
 * alike.
 */
#include "sstable/src/sstable_index.h"

#include <algorithm>
#include <cstring>

#include "fst/src/fst_builder.h"
#include "sstable/src/delta_reader.h"
#include "sstable/src/separator_fst.h"
#include "sstable/src/sstable_errors.h"

namespace korvane {

// Replaces `left` by a key that is at least `left` and still below `right`, shorter where
// possible. `left` must be below `right`. For "blue" and "cat" nothing is common, "b" stays and
// "l" grows to "m", giving "bm". If every byte after the first difference is 0xFF, `left` stays as
// it is, which is still a valid separator.
void shorten_separator(std::vector<uint8_t>& left, std::span<const uint8_t> right) {
  const size_t common = static_cast<size_t>(
      std::mismatch(left.begin(), left.end(), right.begin(), right.end()).first - left.begin());
  // `left` is a prefix of `right` here, so any other key between them would be longer.
  if (common == left.size()) return;
  // The byte at `common` is below right's and stays; the first byte after it
  // that can grow makes the key larger than left yet still below right.
  for (size_t j = common + 1; j < left.size(); ++j) {
    if (left[j] != 0xFF) {
      ++left[j];
      left.resize(j + 1);
      return;
    }
  }
}

void SSTableIndexBuilder::add_block(std::span<const uint8_t> last_key, ByteRange byte_range,
                                    uint64_t first_ordinal) {
  last_key_.assign(last_key.begin(), last_key.end());
  // The entry gets its own copy of the key, so shortening the separator later leaves `last_key_`
  // whole.
  blocks_.emplace_back(last_key_, BlockAddr{byte_range, first_ordinal});
}

// Needs an earlier add_block, since it changes the newest entry, and a `next_key` above that
// block's last key. Keys of the block then stay at or below the separator, and `next_key` stays
// above it.
void SSTableIndexBuilder::shorten_last_separator(std::span<const uint8_t> next_key) {
  shorten_separator(blocks_.back().first, next_key);
}

IoResult<void> SSTableIndexBuilder::serialize(std::vector<uint8_t>& out) const {
  auto put_u64 = [&out](uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // A zero transducer length stands for the whole index here; open_v3 reads it as one block
  // covering all the data from ordinal 0.
  if (blocks_.size() < 2) {
    put_u64(0);
    return {};
  }
  std::vector<std::span<const uint8_t>> separators;
  separators.reserve(blocks_.size());
  for (const auto& [separator, addr] : blocks_) separators.emplace_back(separator);
  // `out` may already hold bytes, so the length is measured from here.
  const size_t fst_start = out.size();
  KV_CHECK(build_separator_fst(separators, out));
  const uint64_t fst_len = out.size() - fst_start;
  BlockAddrStoreWriter store;
  // Pushed in the order in which the separators were numbered, so output i of the transducer
  // selects address i.
  for (const auto& [separator, addr] : blocks_) store.push(addr);
  store.serialize(out);
  // The length goes last because open_v3 finds it from the end and uses it to split the transducer
  // from the store.
  put_u64(fst_len);
  return {};
}

namespace {

// The values of a version-2 index block: the addresses of the blocks its
// keys separate.
//
//   values := vint n, vint start, n * (vint block length, vint ordinal delta)
//   (ordinals are running sums of the deltas from 0 within the index block)
class BlockAddrListReader {
 public:
  using Value = BlockAddr;
  // Returns the number of bytes the values take. The blocks lie back to back, so only the first
  // start is stored: n = 2, start 100 and the pairs (50, 0), (30, 7) give [100, 150) from ordinal
  // 0 and [150, 180) from ordinal 7.
  IoResult<size_t> load(std::span<const uint8_t> block) {
    addrs_.clear();
    size_t pos = 0;
    const auto count = sstable_vint::read(block, &pos);
    auto start = sstable_vint::read(block, &pos);
    // Each address takes more than one byte, so a count above the block size cannot be genuine.
    if (!count || !start || *count > block.size()) return make_error(sstable_corruption());
    uint64_t ordinal = 0;
    for (uint64_t i = 0; i < *count; ++i) {
      const auto len = sstable_vint::read(block, &pos);
      const auto delta = sstable_vint::read(block, &pos);
      // Unsigned sums wrap around, so a sum below its first operand reveals an overflow.
      if (!len || !delta || *start + *len < *start || ordinal + *delta < ordinal) {
        return make_error(sstable_corruption());
      }
      ordinal += *delta;
      addrs_.push_back(BlockAddr{ByteRange{*start, *start + *len}, ordinal});
      *start += *len;
    }
    return pos;
  }
  bool has_value(size_t index) const { return index < addrs_.size(); }
  Value value(size_t index) const { return addrs_[index]; }

 private:
  std::vector<BlockAddr> addrs_;
};

uint64_t read_u64_le(const uint8_t* p) {
  uint64_t v;
  // Copied because the eight bytes may lie at any alignment.
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

SSTableIndex SSTableIndex::single_block(BlockAddr addr) { return SSTableIndex(std::in_place_type<BlockAddr>, addr); }

IoResult<SSTableIndex> SSTableIndex::open_v2(OwnedBytes index_bytes) {
  V2 v2;
  DeltaReader<BlockAddrListReader> reader{BlockReader(std::move(index_bytes))};
  std::vector<uint8_t> key;
  for (;;) {
    auto advanced = reader.advance();
    if (!advanced) return make_error(sstable_corruption());
    if (!*advanced) break;
    // An entry stores only what differs from the key before it, so `key` must carry over between
    // rounds.
    key.resize(reader.common_prefix_len());
    key.insert(key.end(), reader.suffix().begin(), reader.suffix().end());
    v2.separators.push_back(key);
    v2.addrs.push_back(reader.value());
  }
  return SSTableIndex(std::in_place_type<V2>, std::move(v2));
}

IoResult<SSTableIndex> SSTableIndex::open_v3(OwnedBytes index_bytes, uint64_t data_len) {
  if (index_bytes.len() < 8) return make_error(sstable_corruption());
  const uint64_t fst_len = read_u64_le(index_bytes.data() + index_bytes.len() - 8);
  if (fst_len == 0) return single_block(BlockAddr{ByteRange{0, data_len}, 0});
  // Checked before the splits below, which rely on the transducer fitting in front of the length.
  if (fst_len > index_bytes.len() - 8) return make_error(sstable_corruption());
  auto [without_len, len_bytes] = std::move(index_bytes).rsplit(8);
  auto [fst_bytes, store_bytes] = std::move(without_len).split(static_cast<size_t>(fst_len));
  auto fst = open_separator_fst(std::move(fst_bytes));
  if (!fst) return make_error(sstable_corruption());
  BlockAddrStore store = KV_TRY(BlockAddrStore::open(std::move(store_bytes)));
  V3 v3{std::move(*fst), std::move(store)};
  return SSTableIndex(std::in_place_type<V3>, std::move(v3));
}

// Gives the first block whose separator is at or after `key`, none when `key` is above them all.
// With separators "bm" and "f", "c" gives block 1. This does not show that the key exists, only
// which block could hold it; a single-block index answers 0 for every key.
IoResult<std::optional<uint64_t>> SSTableIndex::locate_with_key(std::span<const uint8_t> key) const {
  if (const auto* v2 = std::get_if<V2>(&form_)) {
    const auto it = std::lower_bound(v2->separators.begin(), v2->separators.end(), key,
                                     [](const std::vector<uint8_t>& separator, std::span<const uint8_t> k) {
                                       return std::lexicographical_compare(separator.begin(), separator.end(),
                                                                           k.begin(), k.end());
                                     });
    if (it == v2->separators.end()) return std::optional<uint64_t>();
    return std::optional<uint64_t>(static_cast<uint64_t>(it - v2->separators.begin()));
  }
  if (const auto* v3 = std::get_if<V3>(&form_)) return first_separator_at_or_after(v3->fst, key);
  return std::optional<uint64_t>(0);
}

std::optional<BlockAddr> SSTableIndex::get_block(uint64_t block_id) const {
  if (const auto* v2 = std::get_if<V2>(&form_)) {
    if (block_id >= v2->addrs.size()) return std::nullopt;
    return v2->addrs[static_cast<size_t>(block_id)];
  }
  if (const auto* v3 = std::get_if<V3>(&form_)) return v3->store.get(block_id);
  // The only block is returned whatever `block_id` is.
  return std::get<BlockAddr>(form_);
}

IoResult<std::optional<BlockAddr>> SSTableIndex::get_block_with_key(std::span<const uint8_t> key) const {
  const auto block_id = KV_TRY(locate_with_key(key));
  if (!block_id) return std::optional<BlockAddr>();
  const auto addr = get_block(*block_id);
  // The number came from the separators, so a lack of an address means that the two parts of the
  // index disagree.
  if (!addr) return make_error(sstable_corruption());
  return addr;
}

// Finds the last block whose first ordinal is at most `ordinal`: with first ordinals 0 and 7,
// ordinal 6 gives block 0 and 7 gives block 1. The version-2 and single-block forms know no upper
// end, so an ordinal past the last key still gives the last block, and callers must compare it
// with the number of terms.
IoResult<uint64_t> SSTableIndex::locate_with_ord(uint64_t ordinal) const {
  if (const auto* v2 = std::get_if<V2>(&form_)) {
    const auto it = std::upper_bound(v2->addrs.begin(), v2->addrs.end(), ordinal,
                                     [](uint64_t o, const BlockAddr& addr) { return o < addr.first_ordinal; });
    // No block starts at or before `ordinal`, and stepping back from the beginning would leave the
    // list.
    if (it == v2->addrs.begin()) return make_error(sstable_corruption());
    return static_cast<uint64_t>(it - v2->addrs.begin() - 1);
  }
  if (const auto* v3 = std::get_if<V3>(&form_)) {
    const auto block_id = v3->store.locate_with_ord(ordinal);
    if (!block_id) return make_error(sstable_corruption());
    return *block_id;
  }
  return uint64_t{0};
}

IoResult<BlockAddr> SSTableIndex::get_block_with_ord(uint64_t ordinal) const {
  const uint64_t block_id = KV_TRY(locate_with_ord(ordinal));
  const auto addr = get_block(block_id);
  if (!addr) return make_error(sstable_corruption());
  return *addr;
}

}  // namespace korvane
