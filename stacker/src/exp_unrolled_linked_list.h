#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "stacker/src/fast_bytes.h"
#include "stacker/src/memory_arena.h"

namespace korvane {

// An append-only byte list in an arena, made of blocks of 8, 16, 32, ...
// bytes up to 32 KiB, so rare terms cost little and frequent ones carry one
// link per 32 KiB. The list is the writer state only (a trivially copyable
// record, kept inside the caller's arena records); its blocks live in an arena
// the caller passes to every call (always the same one). Not thread-safe.
//
// Block allocated when num_blocks becomes j (j = 3, 4, ...):
//   [data: 2^min(j, 15) bytes][address of the next block: u32 LE]
// The link of the last block stays unwritten.
class ExpUnrolledLinkedList {
 public:
  static constexpr uint32_t kMaxBlockBits = 15;

  // Appends the bytes. On failure (arena exhausted) a prefix of them may have
  // been appended; the list stays readable.
  IoResult<void> extend_from_slice(MemoryArena& arena, std::span<const uint8_t> bytes) {
    // An empty append must not touch the tail: a new list has none.
    if (bytes.size() <= remaining_cap_ && !bytes.empty()) [[likely]] {
      fast_bytes_copy(arena.slice_mut(tail_), bytes.data(), bytes.size());
      tail_ += static_cast<ArenaAddr>(bytes.size());
      remaining_cap_ = static_cast<uint16_t>(remaining_cap_ - bytes.size());
      return {};
    }
    return extend_across_blocks(arena, bytes);
  }
  // Appends the first `len` bytes of `buffer`. When the block has room for
  // all N, the whole buffer goes in one fixed-size move; the bytes past `len`
  // land in the block's unused room, where the next append overwrites them.
  // Requires: len <= N.
  template <size_t N>
  IoResult<void> extend_from_buffer(MemoryArena& arena, const uint8_t (&buffer)[N], size_t len) {
    if (N <= remaining_cap_ && len != 0) [[likely]] {
      std::memcpy(arena.slice_mut(tail_), buffer, N);
      tail_ += static_cast<ArenaAddr>(len);
      remaining_cap_ = static_cast<uint16_t>(remaining_cap_ - len);
      return {};
    }
    return extend_from_slice(arena, std::span<const uint8_t>(buffer, len));
  }
  // Appends a u32 as a VInt: 7-bit groups, least significant first, bit 7 set
  // on the last byte only.
  IoResult<void> write_u32_vint(MemoryArena& arena, uint32_t value) {
    uint8_t buffer[8] = {};
    size_t len = 0;
    while (value >= 0x80) {
      buffer[len++] = static_cast<uint8_t>(value & 0x7F);
      value >>= 7;
    }
    buffer[len++] = static_cast<uint8_t>(value | 0x80);
    return extend_from_buffer(arena, buffer, len);
  }
  // Appends every byte written so far, in order, to `out`.
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const;

  // Hands out the written bytes of a list block by block, in place, for a
  // reader that would rather not copy them. The list must not grow while a
  // reader walks it; the spans stay valid while the arena lives.
  class BlockReader {
   public:
    BlockReader(const ExpUnrolledLinkedList& list, const MemoryArena& arena)
        : arena_(&arena),
          addr_(list.head_),
          block_number_(list.head_ == kNullArenaAddr ? list.num_blocks_ + 1 : 3),
          num_blocks_(list.num_blocks_),
          last_len_(static_cast<uint32_t>(block_capacity(list.num_blocks_) - list.remaining_cap_)) {}

    // The next block's bytes; empty once every block was handed out. Only
    // the last block can be partly written, so no block before it is empty.
    std::span<const uint8_t> next_block() {
      if (block_number_ > num_blocks_) return {};
      const uint8_t* block = arena_->slice(addr_);
      if (block_number_ == num_blocks_) {
        ++block_number_;
        return {block, last_len_};
      }
      const size_t capacity = block_capacity(block_number_);
      const uint8_t* link = block + capacity;
      addr_ = uint32_t{link[0]} | uint32_t{link[1]} << 8 | uint32_t{link[2]} << 16 | uint32_t{link[3]} << 24;
      ++block_number_;
      return {block, capacity};
    }

   private:
    const MemoryArena* arena_;
    ArenaAddr addr_;
    uint32_t block_number_;
    uint32_t num_blocks_;
    uint32_t last_len_;
  };

  // The address of the list's block `index` (0 for the head), read from the
  // links of the blocks before it; none past the last block.
  ArenaAddr block_addr(const MemoryArena& arena, uint32_t index) const {
    if (head_ == kNullArenaAddr || index + 3 > num_blocks_) return kNullArenaAddr;
    ArenaAddr addr = head_;
    for (uint32_t block_number = 3; block_number < index + 3; ++block_number) {
      const uint8_t* link = arena.slice(addr) + block_capacity(block_number);
      addr = uint32_t{link[0]} | uint32_t{link[1]} << 8 | uint32_t{link[2]} << 16 | uint32_t{link[3]} << 24;
    }
    return addr;
  }

  bool is_empty() const { return head_ == kNullArenaAddr; }
  ArenaAddr head() const { return head_; }
  ArenaAddr tail() const { return tail_; }
  uint16_t remaining_cap() const { return remaining_cap_; }
  uint32_t num_blocks() const { return num_blocks_; }

 private:
  static size_t block_capacity(uint32_t block_number) {
    return size_t{1} << (block_number < kMaxBlockBits ? block_number : kMaxBlockBits);
  }
  IoResult<void> add_block(MemoryArena& arena);
  IoResult<void> extend_across_blocks(MemoryArena& arena, std::span<const uint8_t> bytes);

  ArenaAddr head_ = kNullArenaAddr;
  ArenaAddr tail_ = kNullArenaAddr;
  // 32 bits: a u16 count would wrap on a list of 2 GiB and misplace blocks.
  uint32_t num_blocks_ = 2;
  uint16_t remaining_cap_ = 0;
};

}  // namespace korvane
