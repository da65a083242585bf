#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "common/src/spare_pool.h"
#include "fst/src/fst_bound.h"
#include "sstable/src/block_cache.h"
#include "sstable/src/block_reader.h"
#include "sstable/src/delta_reader.h"
#include "sstable/src/sstable_errors.h"
#include "sstable/src/sstable_index.h"
#include "sstable/src/sstable_vint.h"
#include "sstable/src/sstable_value.h"

namespace korvane {

// What decoding one block's keys reuses from one decode to the next: the
// decompression buffer, the buffers of a block the cache evicted, and the
// key being rebuilt.
struct BlockDecodeScratch {
  BlockReader blocks;
  std::shared_ptr<DecodedBlock> spare;
  std::vector<uint8_t> current;
};

// The value-independent parts of an opened table, shared by its
// dictionaries and streams.
struct SSTableParts {
  SSTableParts(FileSlice data, SSTableIndex index, uint64_t num_terms, std::shared_ptr<DecompressionContexts> contexts)
      : data(std::move(data)), index(std::move(index)), num_terms(num_terms), contexts(std::move(contexts)) {}

  // The blocks and the end marker: [0, index offset) of the table.
  FileSlice data;
  SSTableIndex index;
  uint64_t num_terms;
  // Blocks that key and ordinal lookups decoded last; lookups of nearby keys
  // (string columns, range bounds, ordinals of one aggregation) hit it.
  mutable SSTableBlockCache block_cache;
  // Shared with the block readers made from the table, which may outlive
  // it, and with the other tables of its file when their opener says so.
  const std::shared_ptr<DecompressionContexts> contexts;
  // One scratch per thread decoding a block at the same moment, kept for the
  // next miss of the block cache.
  static constexpr size_t kMaxIdleScratch = 4;
  mutable SparePool<std::unique_ptr<BlockDecodeScratch>> decode_scratch{kMaxIdleScratch};
};

// Reads the footer and the index of a whole table (footer included).
// Versions 2 and 3 are read; another fails with "Unsupported sstable
// version, expected one of [2, 3], found N", a damaged index or footer with
// "SSTable corruption". Read errors of the slice are passed on. The table
// decompresses with `contexts`, or with contexts of its own when none.
IoResult<std::shared_ptr<const SSTableParts>> open_sstable_parts(const FileSlice& table,
                                                                  std::shared_ptr<DecompressionContexts> contexts);

// The 32 bytes of a table without keys.
std::vector<uint8_t> empty_sstable_bytes();

// Where a key stands among the keys of a dictionary.
struct TermOrdHit {
  enum class Kind : uint8_t { Exact, Next };
  Kind kind;
  // Exact: the key's ordinal. Next: the ordinal of the smallest greater key,
  // u64 maximum when every key is smaller.
  uint64_t ordinal;
  static TermOrdHit exact(uint64_t ordinal) { return {Kind::Exact, ordinal}; }
  static TermOrdHit next(uint64_t ordinal) { return {Kind::Next, ordinal}; }
  bool operator==(const TermOrdHit&) const = default;
};

// One entry of a delta walk towards `key`: the entry keeps `keep` bytes of
// the one before and adds `suffix`; `matched` holds the bytes of `key` the
// entry before matched, and becomes this entry's count. Exact when the entry
// is the key, Next when it is the first key above it, none while it lies
// below.
inline std::optional<TermOrdHit::Kind> walk_towards(std::span<const uint8_t> key, size_t keep,
                                                    std::span<const uint8_t> suffix, size_t& matched) {
  if (keep > matched) return std::nullopt;
  if (keep < matched) return TermOrdHit::Kind::Next;
  const std::span<const uint8_t> rest = key.subspan(matched);
  const size_t common = static_cast<size_t>(
      std::mismatch(suffix.begin(), suffix.end(), rest.begin(), rest.end()).first - suffix.begin());
  matched += common;
  if (common < suffix.size() && common < rest.size()) {
    if (suffix[common] > rest[common]) return TermOrdHit::Kind::Next;
    return std::nullopt;
  }
  if (matched == key.size()) return common == suffix.size() ? TermOrdHit::Kind::Exact : TermOrdHit::Kind::Next;
  // The entry is a proper prefix of the key.
  return std::nullopt;
}

template <class Kind, class Automaton>
class SSTableStreamer;
template <class Kind, class Automaton>
class SSTableStreamerBuilder;

// A sorted-string table opened for lookups and streams; a key's ordinal is
// its position in byte order. `Kind` (VoidSSTable, RangeSSTable) names the
// values. Immutable; copies share the table, and it is safe to share between
// threads. Streams and readers made from it are single-threaded.
template <class Kind>
class SSTableDictionary {
 public:
  using ValueReader = typename Kind::ValueReader;
  using Value = typename Kind::Value;

  // Tables of one file opened with the same `contexts` share them, so that
  // a table opened for one query finds them made.
  static IoResult<SSTableDictionary> open(const FileSlice& table,
                                          std::shared_ptr<DecompressionContexts> contexts = nullptr) {
    auto parts = KV_TRY(open_sstable_parts(table, std::move(contexts)));
    return SSTableDictionary(std::move(parts));
  }
  static SSTableDictionary empty() {
    auto opened = open(FileSlice::from_bytes(empty_sstable_bytes()));
    KV_ASSERT(opened.has_value(), "assertion failed: the empty table opens");
    return std::move(*opened);
  }

  uint64_t num_terms() const { return parts_->num_terms; }
  const SSTableIndex& sstable_index() const { return parts_->index; }
  const FileSlice& sstable_data() const { return parts_->data; }
  // What the table's block readers decompress with.
  const std::shared_ptr<DecompressionContexts>& decompression_contexts() const { return parts_->contexts; }

  // A reader positioned before the first entry of the block at `addr`.
  // An address outside the data fails with "SSTable corruption".
  IoResult<DeltaReader<ValueReader>> block_reader(const BlockAddr& addr) const {
    const ByteRange& range = addr.byte_range;
    if (range.start > range.end || range.end > parts_->data.len()) return make_error(sstable_corruption());
    OwnedBytes bytes = KV_TRY(parts_->data.read_bytes_slice(static_cast<size_t>(range.start),
                                                            static_cast<size_t>(range.end)));
    return DeltaReader<ValueReader>(BlockReader(std::move(bytes), parts_->contexts));
  }

  IoResult<TermOrdHit> term_ord_or_next(std::span<const uint8_t> key) const {
    const auto addr = KV_TRY(parts_->index.get_block_with_key(key));
    if (!addr) return TermOrdHit::next(UINT64_MAX);
    const auto block = KV_TRY(decoded_block(*addr));
    if (!block) return term_ord_or_next_by_walk(*addr, key);
    // The last restart whose key is at most `key`.
    size_t low = 0;
    size_t high = block->num_restarts();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      const std::span<const uint8_t> probe = block->restart_key(mid);
      if (std::lexicographical_compare(key.begin(), key.end(), probe.begin(), probe.end())) {
        high = mid;
      } else {
        low = mid + 1;
      }
    }
    if (low == 0) return TermOrdHit::next(block->first_ordinal);
    const size_t restart = low - 1;
    const std::span<const uint8_t> restart_key = block->restart_key(restart);
    uint64_t ordinal = block->first_ordinal + restart * DecodedBlock::kRestartInterval;
    // Bytes of `key` that the current entry matches; every entry walked so
    // far is below `key` unless it matched all of it.
    size_t matched = static_cast<size_t>(
        std::mismatch(restart_key.begin(), restart_key.end(), key.begin(), key.end()).first - restart_key.begin());
    if (matched == key.size() && matched == restart_key.size()) return TermOrdHit::exact(ordinal);
    const std::span<const uint8_t> entries(block->entries);
    size_t pos = block->restart_next[restart];
    const uint64_t end_ordinal =
        std::min(block->first_ordinal + block->num_keys, ordinal + DecodedBlock::kRestartInterval);
    for (++ordinal; ordinal < end_ordinal; ++ordinal) {
      const CheckedEntry entry = read_checked_entry(entries, &pos);
      const auto found = walk_towards(key, entry.keep, entries.subspan(entry.suffix_pos, entry.suffix_len), matched);
      if (found) return TermOrdHit{*found, ordinal};
    }
    return TermOrdHit::next(end_ordinal);
  }
  IoResult<TermOrdHit> term_ord_or_next(std::string_view key) const { return term_ord_or_next(as_bytes(key)); }

  // The ordinal of `key`, none when it is absent.
  IoResult<std::optional<uint64_t>> term_ord(std::span<const uint8_t> key) const {
    const TermOrdHit hit = KV_TRY(term_ord_or_next(key));
    if (hit.kind == TermOrdHit::Kind::Exact) return std::optional<uint64_t>(hit.ordinal);
    return std::optional<uint64_t>();
  }

  // Writes the key of `ordinal` into `out`, replacing its content; false
  // when the ordinal is not below num_terms().
  IoResult<bool> ord_to_term(uint64_t ordinal, std::vector<uint8_t>& out) const {
    if (ordinal >= num_terms()) return false;
    const BlockAddr addr = KV_TRY(parts_->index.get_block_with_ord(ordinal));
    const auto block = KV_TRY(decoded_block(addr));
    if (!block) return ord_to_term_by_walk(addr, ordinal, out);
    if (ordinal < block->first_ordinal || ordinal - block->first_ordinal >= block->num_keys) return false;
    const uint64_t in_block = ordinal - block->first_ordinal;
    const size_t restart = static_cast<size_t>(in_block / DecodedBlock::kRestartInterval);
    const std::span<const uint8_t> restart_key = block->restart_key(restart);
    out.assign(restart_key.begin(), restart_key.end());
    const std::span<const uint8_t> entries(block->entries);
    size_t pos = block->restart_next[restart];
    for (uint64_t steps = in_block % DecodedBlock::kRestartInterval; steps > 0; --steps) {
      const CheckedEntry entry = read_checked_entry(entries, &pos);
      out.resize(entry.keep);
      out.insert(out.end(), entries.begin() + entry.suffix_pos, entries.begin() + entry.suffix_pos + entry.suffix_len);
    }
    return true;
  }

  // Calls `callback(std::span<const uint8_t>)` with the key of each ordinal
  // of `ordinals`, in one forward pass that opens each block at most once.
  // An ordinal below its predecessor fails with "Ordinals were not sorted:
  // received X after Y" before any later callback. Returns false, after the
  // keys before it, when an ordinal is not below num_terms().
  template <class Callback>
  IoResult<bool> sorted_ords_to_term_cb(std::span<const uint64_t> ordinals, Callback&& callback) const {
    std::optional<uint64_t> open_block;
    DeltaReader<ValueReader> reader;
    std::vector<uint8_t> key;
    // Ordinal of the key in `key`; none before the block's first entry.
    std::optional<uint64_t> current;
    uint64_t next_in_block = 0;
    std::optional<uint64_t> previous;
    for (const uint64_t ordinal : ordinals) {
      if (previous && ordinal < *previous) return make_error(sstable_ordinals_not_sorted(ordinal, *previous));
      previous = ordinal;
      if (ordinal >= num_terms()) return false;
      if (!current || *current != ordinal) {
        const uint64_t block_id = KV_TRY(parts_->index.locate_with_ord(ordinal));
        if (!open_block || *open_block != block_id) {
          if (open_block && block_id < *open_block) return make_error(sstable_corruption());
          const auto addr = parts_->index.get_block(block_id);
          if (!addr) return make_error(sstable_corruption());
          reader = KV_TRY(block_reader(*addr));
          open_block = block_id;
          current.reset();
          next_in_block = addr->first_ordinal;
        }
        while (!current || *current < ordinal) {
          if (!KV_TRY(reader.advance())) return make_error(sstable_corruption());
          key.resize(reader.common_prefix_len());
          key.insert(key.end(), reader.suffix().begin(), reader.suffix().end());
          current = next_in_block++;
        }
        if (*current != ordinal) return make_error(sstable_corruption());
      }
      callback(std::span<const uint8_t>(key));
    }
    return true;
  }

  // Every key in order, or the keys between bounds.
  IoResult<SSTableStreamer<Kind, AlwaysMatch>> stream() const;
  IoResult<SSTableStreamer<Kind, AlwaysMatch>> stream_all() const { return stream(); }
  SSTableStreamerBuilder<Kind, AlwaysMatch> range() const;
  // The keys `automaton` accepts, in order.
  template <class Automaton>
  SSTableStreamerBuilder<Kind, Automaton> search(Automaton automaton) const;

 private:
  explicit SSTableDictionary(std::shared_ptr<const SSTableParts> parts) : parts_(std::move(parts)) {}

  static constexpr size_t kMaxKeptBuffer = size_t{1} << 20;

  // The keys of the block at `addr`, from the cache or decoded into it; null
  // when the block's whole keys are too large to keep.
  IoResult<std::shared_ptr<const DecodedBlock>> decoded_block(const BlockAddr& addr) const {
    if (auto cached = parts_->block_cache.get(addr.byte_range.start)) return cached;
    const ByteRange& range = addr.byte_range;
    if (range.start > range.end || range.end > parts_->data.len()) return make_error(sstable_corruption());
    OwnedBytes bytes = KV_TRY(parts_->data.read_bytes_slice(static_cast<size_t>(range.start),
                                                            static_cast<size_t>(range.end)));
    std::unique_ptr<BlockDecodeScratch> scratch = parts_->decode_scratch.take().value_or(nullptr);
    if (!scratch) scratch.reset(new BlockDecodeScratch{BlockReader(OwnedBytes(), parts_->contexts), nullptr, {}});
    struct Release {
      // Drops the table bytes, and buffers a freak block made huge, before
      // the scratch waits for the next miss.
      ~Release() {
        if (scratch->blocks.buffer_capacity() > kMaxKeptBuffer) scratch->blocks = BlockReader(OwnedBytes(), contexts);
        scratch->blocks.reset(OwnedBytes());
        if (scratch->current.size() > kMaxKeptBuffer) scratch->current = std::vector<uint8_t>();
        pool.give(std::move(scratch));
      }
      SparePool<std::unique_ptr<BlockDecodeScratch>>& pool;
      std::unique_ptr<BlockDecodeScratch>& scratch;
      const std::shared_ptr<DecompressionContexts>& contexts;
    } release{parts_->decode_scratch, scratch, parts_->contexts};
    scratch->blocks.reset(std::move(bytes));
    std::shared_ptr<DecodedBlock> block =
        scratch->spare ? std::move(scratch->spare) : std::make_shared<DecodedBlock>();
    block->first_ordinal = addr.first_ordinal;
    auto decoded = decode_block_keys(*scratch, *block);
    if (!decoded || !*decoded) {
      scratch->spare = std::move(block);
      if (!decoded) return make_error(std::move(decoded).error());
      return std::shared_ptr<const DecodedBlock>();
    }
    std::shared_ptr<const DecodedBlock> shared = block;
    scratch->spare = parts_->block_cache.put(range.start, shared);
    return shared;
  }

  // Checks every entry of the one block in `scratch.blocks` and keeps the
  // entries with their restart keys in `out`; false when the restart keys
  // would exceed DecodedBlock::restart_key_budget. Damage fails with
  // "SSTable corruption", as a delta walk over the block would.
  static IoResult<bool> decode_block_keys(BlockDecodeScratch& scratch, DecodedBlock& out) {
    BlockReader& blocks = scratch.blocks;
    out.num_keys = 0;
    out.entries.clear();
    out.restart_keys.clear();
    out.restart_key_ends.clear();
    out.restart_next.clear();
    if (!KV_TRY(blocks.read_block())) return true;
    const std::span<const uint8_t> content = blocks.block();
    ValueReader values;
    const size_t values_len = KV_TRY(values.load(content));
    const std::span<const uint8_t> keys = content.subspan(values_len);
    if (keys.size() >= UINT32_MAX) return false;
    const size_t budget = DecodedBlock::restart_key_budget(keys.size());
    // The key being rebuilt: each entry overwrites it from its kept prefix on.
    std::vector<uint8_t>& current = scratch.current;
    size_t current_len = 0;
    size_t pos = 0;
    while (pos < keys.size()) {
      const uint8_t header = keys[pos++];
      uint64_t keep = header & 0x0F;
      uint64_t add = header >> 4;
      if (header == 0x01) {
        const auto long_keep = sstable_vint::read(keys, &pos);
        const auto long_add = sstable_vint::read(keys, &pos);
        if (!long_keep || !long_add) return make_error(sstable_corruption());
        keep = *long_keep;
        add = *long_add;
      }
      if (keep > current_len || add > keys.size() - pos || !values.has_value(out.num_keys)) {
        return make_error(sstable_corruption());
      }
      current_len = static_cast<size_t>(keep + add);
      if (current.size() < current_len) current.resize(std::max(current_len, current.size() * 2));
      // memcpy may not be given the null data of an empty key, even for 0 bytes.
      if (add > 0) std::memcpy(current.data() + keep, keys.data() + pos, static_cast<size_t>(add));
      pos += static_cast<size_t>(add);
      if (out.num_keys % DecodedBlock::kRestartInterval == 0) {
        if (out.restart_keys.size() + current_len > budget) return false;
        out.restart_keys.insert(out.restart_keys.end(), current.begin(), current.begin() + current_len);
        out.restart_key_ends.push_back(static_cast<uint32_t>(out.restart_keys.size()));
        out.restart_next.push_back(static_cast<uint32_t>(pos));
      }
      ++out.num_keys;
    }
    out.entries.assign(keys.begin(), keys.end());
    return true;
  }

  // Lookups in a block too large to keep: one delta walk each.
  IoResult<TermOrdHit> term_ord_or_next_by_walk(const BlockAddr& addr, std::span<const uint8_t> key) const {
    auto reader = KV_TRY(block_reader(addr));
    uint64_t ordinal = addr.first_ordinal;
    // Bytes of `key` that the previous entry matched.
    size_t matched = 0;
    while (KV_TRY(reader.advance())) {
      const auto found = walk_towards(key, reader.common_prefix_len(), reader.suffix(), matched);
      if (found) return TermOrdHit{*found, ordinal};
      ++ordinal;
    }
    return TermOrdHit::next(ordinal);
  }

  IoResult<bool> ord_to_term_by_walk(const BlockAddr& addr, uint64_t ordinal, std::vector<uint8_t>& out) const {
    auto reader = KV_TRY(block_reader(addr));
    out.clear();
    uint64_t current = addr.first_ordinal;
    while (KV_TRY(reader.advance())) {
      out.resize(reader.common_prefix_len());
      out.insert(out.end(), reader.suffix().begin(), reader.suffix().end());
      if (current == ordinal) return true;
      ++current;
    }
    return false;
  }
  static std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }

  std::shared_ptr<const SSTableParts> parts_;
};

using VoidSSTableDictionary = SSTableDictionary<VoidSSTable>;
using RangeSSTableDictionary = SSTableDictionary<RangeSSTable>;

}  // namespace korvane

#include "sstable/src/sstable_streamer.h"
