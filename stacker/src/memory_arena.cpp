#include "stacker/src/memory_arena.h"

#include <sys/mman.h>

#include <utility>

namespace korvane {

namespace {

// Anonymous mappings come zero-filled and take physical memory only where
// written, so an arena costs what it stores even though it counts whole pages.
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
    : pages_(std::move(other.pages_)), last_page_used_(other.last_page_used_) {
  other.pages_.clear();
  other.last_page_used_ = kNoPageUsed;
}

MemoryArena& MemoryArena::operator=(MemoryArena&& other) noexcept {
  if (this != &other) {
    release_pages();
    pages_ = std::move(other.pages_);
    last_page_used_ = other.last_page_used_;
    other.pages_.clear();
    other.last_page_used_ = kNoPageUsed;
  }
  return *this;
}

void MemoryArena::release_pages() {
  for (uint8_t* page : pages_) ::munmap(page, kPageSize);
  pages_.clear();
}

IoResult<ArenaAddr> MemoryArena::allocate_in_new_page(size_t len) {
  KV_ASSERT(len <= kPageSize, "assertion failed: len <= PAGE_SIZE");
  if (pages_.size() >= kMaxPages) {
    return make_error(IoError::custom(IoErrorKind::OutOfMemory,
                                      "The memory arena is full: all 4096 pages of 1 MiB are in use."));
  }
  if (pages_.size() == pages_.capacity()) pages_.reserve(2 * pages_.size());
  uint8_t* page = new_zeroed_page();
  if (page == nullptr) {
    return make_error(IoError::custom(IoErrorKind::OutOfMemory, "Failed to allocate a memory arena page."));
  }
  pages_.push_back(page);
  last_page_used_ = static_cast<uint32_t>(len);
  return static_cast<ArenaAddr>(pages_.size() - 1) << kPageBits;
}

}  // namespace korvane
