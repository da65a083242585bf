#include "common/src/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "common/src/assert.h"

namespace korvane {

namespace {

constexpr size_t kSmallPageSize = 4096;

}  // namespace

void* map_huge(size_t len) {
  KV_ASSERT(len > 0, "assertion failed: len > 0");
  // Over-map by one huge page, then give back the ends outside the aligned
  // range. One small page more, so that the end past a mapping the system
  // placed on a huge-page boundary still ends in part of a huge page.
  const size_t mapped = len + kHugePageSize + kSmallPageSize;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  const uintptr_t end = aligned + len;
  const uintptr_t mapped_end = start + mapped;
  // The first write to a new mapping cannot be served under the mapping's
  // own lock and takes the process's memory-map lock instead, for the whole
  // fault: a huge page cleared there (milliseconds where the host backs it
  // lazily) held up every other thread's mmap. One byte written in an end
  // given back does that setup instead, where only part of a huge page is
  // mapped and so only a small page can serve it.
  *reinterpret_cast<volatile uint8_t*>(aligned > start ? start : mapped_end - 1) = 0;
  if (aligned > start) ::munmap(raw, aligned - start);
  if (mapped_end > end) ::munmap(reinterpret_cast<void*>(end), mapped_end - end);
  // A hint: without transparent huge pages the mapping still works.
  (void)::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void unmap_huge(void* addr, size_t len) {
  if (addr != nullptr) ::munmap(addr, len);
}

}  // namespace korvane
