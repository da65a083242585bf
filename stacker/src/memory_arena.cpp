#include "stacker/src/memory_arena.h"

#include <sys/mman.h>

#include <utility>

#include "common/src/huge_pages.h"

namespace korvane {

namespace {

static_assert(2 * MemoryArena::kPageSize == kHugePageSize, "a huge page holds two arena pages");

// Anonymous mappings come zero-filled and take physical memory only where
// written, so an arena costs what it stores even though it counts whole pages.
// Page 0 is a mapping of its own, so that a small arena stays small; the
// pages after it come two at a time from huge-page mappings (see
// map_huge_zeroed), an odd page starting each.
uint8_t* new_zeroed_page() {
  void* page = ::mmap(nullptr, MemoryArena::kPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? nullptr : static_cast<uint8_t*>(page);
}

}  // namespace

MemoryArena::MemoryArena() {
  pages_.reserve(16);
  // Without memory for page 0 the arena starts with no page, and its first
  // allocation tries again (and reports the failure).
  if (uint8_t* page = new_zeroed_page()) {
    pages_.push_back(page);
  } else {
    last_page_used_ = kNoPageUsed;
  }
}

MemoryArena::~MemoryArena() { release_pages(); }

MemoryArena::MemoryArena(MemoryArena&& other) noexcept
    : pages_(std::move(other.pages_)),
      spare_page_(std::exchange(other.spare_page_, nullptr)),
      last_page_used_(other.last_page_used_) {
  other.pages_.clear();
  other.last_page_used_ = kNoPageUsed;
}

MemoryArena& MemoryArena::operator=(MemoryArena&& other) noexcept {
  if (this != &other) {
    release_pages();
    pages_ = std::move(other.pages_);
    spare_page_ = std::exchange(other.spare_page_, nullptr);
    last_page_used_ = other.last_page_used_;
    other.pages_.clear();
    other.last_page_used_ = kNoPageUsed;
  }
  return *this;
}

void MemoryArena::release_pages() {
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (i == 0) {
      ::munmap(pages_[0], kPageSize);
    } else if (i % 2 == 1) {
      // With its pair, or the spare half when the pair was never taken.
      unmap_huge(pages_[i], kHugePageSize);
    }
  }
  pages_.clear();
  spare_page_ = nullptr;
}

uint8_t* MemoryArena::next_page() {
  if (pages_.empty()) return new_zeroed_page();
  if (spare_page_ != nullptr) return std::exchange(spare_page_, nullptr);
  auto* pair = static_cast<uint8_t*>(map_huge_zeroed(kHugePageSize));
  if (pair == nullptr) return nullptr;
  spare_page_ = pair + kPageSize;
  return pair;
}

IoResult<ArenaAddr> MemoryArena::allocate_in_new_page(size_t len) {
  KV_ASSERT(len <= kPageSize, "assertion failed: len <= PAGE_SIZE");
  if (pages_.size() >= kMaxPages) {
    return make_error(IoError::custom(IoErrorKind::OutOfMemory,
                                      "The memory arena is full: all 4096 pages of 1 MiB are in use."));
  }
  if (pages_.size() == pages_.capacity()) pages_.reserve(2 * pages_.size());
  uint8_t* page = next_page();
  if (page == nullptr) {
    return make_error(IoError::custom(IoErrorKind::OutOfMemory, "Failed to allocate a memory arena page."));
  }
  pages_.push_back(page);
  last_page_used_ = static_cast<uint32_t>(len);
  return static_cast<ArenaAddr>(pages_.size() - 1) << kPageBits;
}

}  // namespace korvane
