#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "sstable/src/sstable_value.h"

namespace korvane {

// Where a block lies in the data part and the ordinal of its first key.
struct BlockAddr {
  ByteRange byte_range;
  uint64_t first_ordinal = 0;
  bool operator==(const BlockAddr&) const = default;
};

// The addresses of all blocks, 128 to a store block: one reference address per
// store block and, for the others, residuals of a linear fit in as few bits as
// they need.
//
//   store := u64 metas_len, metas (36 bytes per store block), packed data
//   meta  := u64 packed offset, u64 ref byte start, u64 ref first ordinal,
//            u32 range slope, u32 ordinal slope, u8 ordinal bits Q,
//            u8 range bits R, u16 addresses - 1
//   packed store block of addresses A0..A(a-1), each field offset by 2^(bits-1):
//     for i in 1..a-1:  Si - range_slope*i  (R bits), Oi - ordinal_slope*i (Q bits)
//     then              E - range_slope*a   (R bits)
//   with Si, Oi the start and first ordinal of Ai relative to A0 and E the end
//   of A(a-1) relative to A0's start.
class BlockAddrStoreWriter {
 public:
  static constexpr size_t kStoreBlockLen = 128;
  static constexpr size_t kMetaLen = 36;

  // Requires: addresses in block order, each starting where the last ended.
  void push(const BlockAddr& addr);
  // Appends the whole store to `out`.
  void serialize(std::vector<uint8_t>& out);

 private:
  void flush_store_block();

  std::vector<BlockAddr> pending_;
  std::vector<uint8_t> metas_;
  std::vector<uint8_t> packed_;
};

// Reader of the store above; immutable and safe to share between threads.
// Lookups into damaged bytes give none, never a read out of bounds.
class BlockAddrStore {
 public:
  BlockAddrStore() = default;
  // `bytes` is the whole store; fails with "SSTable corruption" when its
  // framing does not add up.
  static IoResult<BlockAddrStore> open(OwnedBytes bytes);

  std::optional<BlockAddr> get(uint64_t block_id) const;
  // The last block whose first ordinal is at most `ordinal`.
  std::optional<uint64_t> locate_with_ord(uint64_t ordinal) const;
  size_t num_store_blocks() const { return metas_.len() / BlockAddrStoreWriter::kMetaLen; }

 private:
  struct Meta {
    uint64_t offset;
    uint64_t ref_start;
    uint64_t ref_ordinal;
    uint32_t range_slope;
    uint32_t ordinal_slope;
    uint8_t ordinal_bits;
    uint8_t range_bits;
    uint16_t block_len;
  };
  std::optional<Meta> meta(size_t store_block) const;
  // The packed data of a store block, none when its offset lies outside.
  std::optional<std::span<const uint8_t>> packed_of(const Meta& meta) const;

  OwnedBytes metas_;
  OwnedBytes packed_;
};

}  // namespace korvane
