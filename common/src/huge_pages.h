#pragma once

#include <cstddef>
#include <new>

namespace korvane {

// Memory for large structures reached at random (hash tables, arenas): with
// 4 KiB pages nearly every such reach misses the TLB, so the mapping is
// aligned to 2 MiB and the kernel asked to back it with huge pages where it
// can. Physical memory is taken only where written.
//
// Given back mappings are kept a few seconds for the next request of the same
// length (up to a bound on their total), then returned to the system. Every
// indexing segment maps tens of megabytes: fresh, each mapping and unmapping
// waited for every other thread's memory-map calls, and each huge page was
// zeroed at its first touch on the indexing thread.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

// `len` bytes starting on a 2 MiB boundary, contents unspecified, or null
// when the system has no memory for the mapping. Requires: len > 0.
void* map_huge(size_t len);
// The same, zero-filled.
void* map_huge_zeroed(size_t len);
// Gives back a mapping. Requires: `addr` and `len` are those of a map_huge or
// map_huge_zeroed call.
void unmap_huge(void* addr, size_t len);
// The same, for a mapping whose bytes are all zero again: it can serve a
// later map_huge_zeroed without being cleared there.
void unmap_huge_zeroed(void* addr, size_t len);
// Gives back a mapping after clearing the pages written to, if it is kept,
// so that it can serve a later map_huge_zeroed as it is. Pages never written
// are left alone: clearing them would only make them take memory.
void unmap_huge_clearing(void* addr, size_t len);
// Returns every kept mapping to the system now.
void release_kept_mappings();
// The bytes of the mappings kept now.
size_t kept_mapping_bytes();

// A std allocator that takes blocks of a huge page or more from map_huge,
// smaller ones from the heap: for the tables of large hash maps, whose
// elements are constructed in place anyway.
template <class T>
struct HugePageAllocator {
  using value_type = T;

  HugePageAllocator() = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    const size_t len = n * sizeof(T);
    if (len < kHugePageSize) return static_cast<T*>(::operator new(len));
    void* block = map_huge(rounded(len));
    if (block == nullptr) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* block, size_t n) noexcept {
    const size_t len = n * sizeof(T);
    if (len < kHugePageSize) {
      ::operator delete(block);
    } else {
      unmap_huge(block, rounded(len));
    }
  }

  template <class U>
  bool operator==(const HugePageAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static size_t rounded(size_t len) { return (len + kHugePageSize - 1) & ~(kHugePageSize - 1); }
};

}  // namespace korvane
