#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "common/src/assert.h"
#include "common/src/prefetch.h"
#include "common/src/result.h"

namespace korvane {

// A 32-bit arena address: page number in the upper 12 bits, byte offset in
// the page in the lower 20.
using ArenaAddr = uint32_t;

// Marks "no address" in the structures stored in an arena; never the address
// of stored data.
inline constexpr ArenaAddr kNullArenaAddr = 0xFFFFFFFF;

// A bump allocator over zero-filled pages of 1 MiB that hands out 32-bit
// addresses. Nothing is freed before the arena is dropped, and nothing
// allocated crosses a page boundary. Owned by one indexing structure; not safe
// to share between threads, but may move between them with its owner.
class MemoryArena {
 public:
  static constexpr uint32_t kPageBits = 20;
  static constexpr size_t kPageSize = size_t{1} << kPageBits;
  static constexpr uint32_t kOffsetMask = (uint32_t{1} << kPageBits) - 1;
  static constexpr size_t kMaxPages = 4096;

  // Holds page 0, empty; its memory is mapped at the first allocation. A
  // moved-from arena holds no page until its next allocation, which starts
  // again at page 0.
  MemoryArena();
  ~MemoryArena();
  MemoryArena(MemoryArena&& other) noexcept;
  MemoryArena& operator=(MemoryArena&& other) noexcept;
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // Reserves `len` bytes and returns their address. Fails once all 4096
  // pages are taken, or when the system has no memory left for a new page.
  // Requires: 0 < len <= kPageSize (an empty allocation in a full page would
  // name an offset past its end).
  IoResult<ArenaAddr> allocate_space(size_t len) {
    if (last_page_used_ + len <= kPageSize) [[likely]] {
      ArenaAddr addr = (static_cast<uint32_t>(pages_.size() - 1) << kPageBits) | last_page_used_;
      last_page_used_ += static_cast<uint32_t>(len);
      return addr;
    }
    return allocate_in_new_page(len);
  }

  // The bytes at an address, valid while the arena lives (pages never move).
  // Requires: `addr` came from this arena and [addr, addr + len) lies in its page.
  uint8_t* slice_mut(ArenaAddr addr) { return pages_[addr >> kPageBits] + (addr & kOffsetMask); }
  const uint8_t* slice(ArenaAddr addr) const { return pages_[addr >> kPageBits] + (addr & kOffsetMask); }
  std::span<const uint8_t> slice(ArenaAddr addr, size_t len) const { return {slice(addr), len}; }
  std::span<uint8_t> slice_mut(ArenaAddr addr, size_t len) { return {slice_mut(addr), len}; }
  // From the address to the end of its page.
  std::span<const uint8_t> slice_from(ArenaAddr addr) const {
    return {slice(addr), kPageSize - (addr & kOffsetMask)};
  }
  std::span<uint8_t> slice_from_mut(ArenaAddr addr) { return {slice_mut(addr), kPageSize - (addr & kOffsetMask)}; }

  // Copies a fixed-size record to / from an address; records are stored
  // bytewise, without alignment.
  template <class T>
  void write_at(ArenaAddr addr, const T& record) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(slice_mut(addr), &record, sizeof(T));
  }
  template <class T>
  T read(ArenaAddr addr) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T record;
    std::memcpy(&record, slice(addr), sizeof(T));
    return record;
  }

  // Ask the cache for the line at `addr` ahead of a read or a write there.
  // Hints only: an address outside the arena's pages is ignored, so guesses
  // are safe.
  void prefetch(ArenaAddr addr) const {
    const size_t page = addr >> kPageBits;
    if (page < pages_.size()) prefetch_read(page_byte(page, addr));
  }
  void prefetch_for_write(ArenaAddr addr) const {
    const size_t page = addr >> kPageBits;
    if (page < pages_.size()) prefetch_write(page_byte(page, addr));
  }

  // Empties the arena as if new, but keeps its memory: the bytes written are
  // cleared and the pages serve the next allocations.
  void reset();

  size_t num_pages() const { return pages_.size(); }
  // Whole pages count, used or not.
  size_t mem_usage() const { return pages_.size() * kPageSize; }

 private:
  // For hints only: page 0 may be unmapped (null), which the integer sum
  // leaves harmless.
  const void* page_byte(size_t page, ArenaAddr addr) const {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(pages_[page]) + (addr & kOffsetMask));
  }
  IoResult<ArenaAddr> allocate_in_new_page(size_t len);
  // The memory of the next page (page pages_.size()), or null.
  uint8_t* next_page();
  void release_pages();

  // A mapping that pages after page 0 come from.
  struct Mapping {
    uint8_t* start;
    size_t num_pages;
  };

  // Page i has page number i. Only the last page takes new allocations, so
  // only its used length is kept. Page 0 is null until its first allocation.
  std::vector<uint8_t*> pages_;
  std::vector<Mapping> mappings_;
  // Pages of earlier mappings, cleared by reset, to be used again: the last
  // is used first.
  std::vector<uint8_t*> reused_pages_;
  // The pages of the last mapping that no page uses yet.
  uint8_t* spare_pages_ = nullptr;
  size_t num_spare_pages_ = 0;
  uint32_t last_page_used_ = 0;
  // Above any page length, so that an arena without memory for its last page
  // (new, moved from, or out of memory) never takes the fast path of
  // allocate_space.
  static constexpr uint32_t kNoPageUsed = static_cast<uint32_t>(kPageSize) + 1;
};

}  // namespace korvane
