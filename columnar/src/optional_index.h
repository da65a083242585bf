#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

inline constexpr uint32_t kOptionalBlockLen = 65536;
// From this many members on, a block is a bit set instead of a list.
inline constexpr uint32_t kDenseBlockThreshold = 5120;
inline constexpr uint32_t kDenseBlockBytes = 10240;

// Where one block of 65536 documents lives in the block data. A block
// without members is sparse with 0 members.
struct OptionalBlockEntry {
  bool dense = false;
  uint16_t num_members = 0;  // sparse blocks only
  uint32_t rank_start = 0;   // members in all earlier blocks
  uint32_t offset = 0;       // into the block data
};

class SelectWalker;

// The set of documents (below num_rows) that have a value, with rank and
// select. Immutable; copies share the bytes and the entry table; safe to
// share between threads.
//
//   VInt num_rows | block data | block table: u32 LE per block with members
//   (block | (members - 1) << 16), ascending | u16 LE number of such blocks
//
// Block data, by its n members: n < 5120: sparse, the u16 LE offsets within
// the block, ascending; otherwise dense, 1024 × (u64 LE bit word, u16 LE
// set bits in all earlier words of the block).
class OptionalIndex {
 public:
  // Fails on a truncated VInt, a table longer than the bytes, blocks out of
  // order or past num_rows, and block data past its end.
  static IoResult<OptionalIndex> open(OwnedBytes bytes);
  // No documents, no members.
  OptionalIndex() = default;

  uint32_t num_rows() const { return num_rows_; }
  uint32_t num_non_null_rows() const { return num_non_null_rows_; }

  // The rank of `doc` when it is a member.
  std::optional<uint32_t> position_of(uint32_t doc) const;
  // Members below `doc`; num_non_null_rows() for doc >= num_rows().
  uint32_t rank(uint32_t doc) const;
  bool contains(uint32_t doc) const { return position_of(doc).has_value(); }

  // For ascending `docs`: writes each member among them to member_docs and
  // its rank to ranks (both hold docs.size() entries) and returns how many.
  // One pass: a block is looked up once, a sparse block searched onward
  // from the previous member.
  size_t members_of(std::span<const uint32_t> docs, uint32_t* member_docs, uint32_t* ranks) const;

  // For ascending selects, one pass over the blocks and words.
  SelectWalker select_walker() const;

  std::span<const OptionalBlockEntry> entries() const {
    return entries_ ? std::span<const OptionalBlockEntry>(*entries_) : std::span<const OptionalBlockEntry>();
  }

 private:
  friend class SelectWalker;
  std::span<const uint8_t> block_data(const OptionalBlockEntry& entry) const {
    size_t len = entry.dense ? kDenseBlockBytes : size_t{2} * entry.num_members;
    return data_.as_span().subspan(entry.offset, len);
  }

  OwnedBytes data_;
  std::shared_ptr<const std::vector<OptionalBlockEntry>> entries_;
  uint32_t num_rows_ = 0;
  uint32_t num_non_null_rows_ = 0;
};

// Answers select (the member of a given rank) for ascending ranks, keeping
// its block and word between calls. Borrows the index, which must outlive
// it; one thread.
class SelectWalker {
 public:
  explicit SelectWalker(const OptionalIndex& index);
  // Requires: ranks ascending across calls. A rank at or beyond
  // num_non_null_rows() gives num_rows().
  uint32_t select(uint32_t rank);

 private:
  void enter_block(size_t block);

  const OptionalIndex* index_;
  size_t block_ = 0;
  uint32_t block_first_doc_ = 0;
  uint32_t rank_start_ = 0;
  uint32_t next_rank_start_ = 0;
  std::span<const uint8_t> data_;
  bool dense_ = false;
  uint32_t word_ = 0;
};

inline SelectWalker OptionalIndex::select_walker() const { return SelectWalker(*this); }

// Writes the OptionalIndex of `members` over `num_rows` documents.
// Requires: members ascending and below num_rows. Fails with the sink's
// error, or invalid input when all 65536 possible blocks have members.
IoResult<void> serialize_optional_index(std::span<const uint32_t> members, uint32_t num_rows, Write& out);

}  // namespace korvane
