#pragma once

#include <cstddef>
#include <new>

namespace korvane {

// Memory for large structures reached at random (hash tables, arenas): with
// 4 KiB pages nearly every such reach misses the TLB, so the mapping is
// aligned to 2 MiB and the kernel asked to back it with huge pages where it
// can. Physical memory is taken only where written, and given back to the
// system as soon as the mapping is.
inline constexpr size_t kHugePageSize = size_t{2} << 20;

// `len` zero-filled bytes starting on a 2 MiB boundary, or null when the
// system has no memory for the mapping. Requires: len > 0.
void* map_huge(size_t len);
// Gives back a mapping. Requires: `addr` and `len` are those of a map_huge
// call.
void unmap_huge(void* addr, size_t len);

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
