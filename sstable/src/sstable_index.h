#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"
#include "fst/src/fst.h"
#include "sstable/src/block_addr_store.h"

namespace korvane {

// Shortens `left`, the last key of a block, toward `right`, the first key of
// the next one: the result r keeps left <= r < right and is often much
// shorter, which is all the index needs to tell the blocks apart.
// Requires: left < right.
void shorten_separator(std::vector<uint8_t>& left, std::span<const uint8_t> right);

// Collects the separator and address of every block as the table writer
// closes them, and writes the index. Owned by one table writer.
//
//   index (fewer than two blocks) := u64 0
//   index                         := fst(separator -> block number),
//                                    block address store, u64 fst length
class SSTableIndexBuilder {
 public:
  // Requires: blocks in order; `last_key` is the last key of the block.
  void add_block(std::span<const uint8_t> last_key, ByteRange byte_range, uint64_t first_ordinal);
  // The last key of the last block added, before any shortening.
  std::span<const uint8_t> last_block_key() const { return last_key_; }
  bool has_blocks() const { return !blocks_.empty(); }
  // Requires: has_blocks() and last_block_key() < next_key.
  void shorten_last_separator(std::span<const uint8_t> next_key);
  IoResult<void> serialize(std::vector<uint8_t>& out) const;

 private:
  std::vector<std::pair<std::vector<uint8_t>, BlockAddr>> blocks_;
  std::vector<uint8_t> last_key_;
};

// Finds the block that can hold a key or an ordinal. Immutable and safe to
// share between threads. The three forms: a list of separators and addresses
// (tables of version 2), a transducer with a block address store (version
// 3), and a single block.
class SSTableIndex {
 public:
  static SSTableIndex single_block(BlockAddr addr);
  // `index_bytes` is the index of a version-2 table; fails with
  // "SSTable corruption".
  static IoResult<SSTableIndex> open_v2(OwnedBytes index_bytes);
  // `index_bytes` is the index of a version-3 table whose data part is
  // `data_len` bytes; fails with "SSTable corruption".
  static IoResult<SSTableIndex> open_v3(OwnedBytes index_bytes, uint64_t data_len);

  // The first block whose separator is at least `key`, none when every
  // separator is smaller.
  IoResult<std::optional<uint64_t>> locate_with_key(std::span<const uint8_t> key) const;
  std::optional<BlockAddr> get_block(uint64_t block_id) const;
  IoResult<std::optional<BlockAddr>> get_block_with_key(std::span<const uint8_t> key) const;
  // The last block whose first ordinal is at most `ordinal`.
  IoResult<uint64_t> locate_with_ord(uint64_t ordinal) const;
  IoResult<BlockAddr> get_block_with_ord(uint64_t ordinal) const;

 private:
  struct V2 {
    std::vector<std::vector<uint8_t>> separators;
    std::vector<BlockAddr> addrs;
  };
  struct V3 {
    Fst fst;
    BlockAddrStore store;
  };
  using Form = std::variant<BlockAddr, V2, V3>;
  template <class T>
  explicit SSTableIndex(std::in_place_type_t<T>, T form) : form_(std::in_place_type<T>, std::move(form)) {}

  Form form_;
};

}  // namespace korvane
