/*
 * Handles appends that do not fit the current block, and copies a list out. The inline append in
 * the header falls back to extend_across_blocks, which fills the current block and calls add_block
 * whenever no room is left.
 */
#include "stacker/src/exp_unrolled_linked_list.h"

#include <cstring>


namespace korvane {

IoResult<void> ExpUnrolledLinkedList::add_block(MemoryArena& arena) {
  uint32_t block_number = num_blocks_ + 1;
  size_t capacity = block_capacity(block_number);
  ArenaAddr addr = KV_TRY(arena.allocate_space(capacity + sizeof(uint32_t)));
  if (head_ == kNullArenaAddr) {
    head_ = addr;
  } else {
    // tail_ stands just past the full block's data, exactly where its link belongs, because
    // add_block runs only when remaining_cap_ is 0.
    uint8_t link[4] = {static_cast<uint8_t>(addr), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr >> 16),
                       static_cast<uint8_t>(addr >> 24)};
    std::memcpy(arena.slice_mut(tail_), link, 4);
  }
  num_blocks_ = block_number;
  tail_ = addr;
  remaining_cap_ = static_cast<uint16_t>(capacity);
  return {};
}

IoResult<void> ExpUnrolledLinkedList::extend_across_blocks(MemoryArena& arena, std::span<const uint8_t> bytes) {
  const uint8_t* src = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    if (remaining_cap_ == 0) KV_CHECK(add_block(arena));
    // On a new list, 20 bytes split into 8 and 12, leaving 4 free in the 16-byte block.
    size_t n = left < remaining_cap_ ? left : remaining_cap_;
    fast_bytes_copy(arena.slice_mut(tail_), src, n);
    src += n;
    left -= n;
    tail_ += static_cast<ArenaAddr>(n);
    remaining_cap_ = static_cast<uint16_t>(remaining_cap_ - n);
  }
  return {};
}

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  BlockReader blocks(*this, arena);
  for (std::span<const uint8_t> block = blocks.next_block(); !block.empty(); block = blocks.next_block()) {
    out.insert(out.end(), block.begin(), block.end());
  }
}

}  // namespace korvane
