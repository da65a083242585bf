#include "stacker/src/memory_arena.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/src/huge_pages.h"

namespace korvane {

namespace {

static_assert(MemoryArena::kPageSize * 2 == kHugePageSize, "a huge page holds two arena pages");

// Page 0 is a mapping of its own, made at the first allocation, so that an
// arena never written costs nothing and a small one stays small.
uint8_t* new_zeroed_page() { return static_cast<uint8_t*>(map_huge(MemoryArena::kPageSize)); }

// The pages after page 0 come from huge-page mappings (see map_huge)
// that double in size up to this many pages. Each mapping and each unmapping
// takes the process's memory-map lock for writing, which stalls every other
// thread's page faults: with several writers indexing at once, a mapping per
// two pages made those stalls a large part of their time.
constexpr size_t kMaxPagesPerMapping = 32;

}  // namespace

MemoryArena::MemoryArena() {
  pages_.reserve(16);
  // Page 0 is there from the start, but its memory comes with the first
  // allocation: until then the fast path of allocate_space is never taken.
  pages_.push_back(nullptr);
  last_page_used_ = kNoPageUsed;
}

MemoryArena::~MemoryArena() { release_pages(); }

MemoryArena::MemoryArena(MemoryArena&& other) noexcept
    : pages_(std::move(other.pages_)),
      mappings_(std::move(other.mappings_)),
      reused_pages_(std::move(other.reused_pages_)),
      spare_pages_(std::exchange(other.spare_pages_, nullptr)),
      num_spare_pages_(std::exchange(other.num_spare_pages_, 0)),
      last_page_used_(other.last_page_used_) {
  other.pages_.clear();
  other.mappings_.clear();
  other.reused_pages_.clear();
  other.last_page_used_ = kNoPageUsed;
}

MemoryArena& MemoryArena::operator=(MemoryArena&& other) noexcept {
  if (this != &other) {
    release_pages();
    pages_ = std::move(other.pages_);
    mappings_ = std::move(other.mappings_);
    reused_pages_ = std::move(other.reused_pages_);
    spare_pages_ = std::exchange(other.spare_pages_, nullptr);
    num_spare_pages_ = std::exchange(other.num_spare_pages_, 0);
    last_page_used_ = other.last_page_used_;
    other.pages_.clear();
    other.mappings_.clear();
    other.reused_pages_.clear();
    other.last_page_used_ = kNoPageUsed;
  }
  return *this;
}

void MemoryArena::reset() {
  if (pages_.empty() || pages_[0] == nullptr) {
    // Never written, or moved from: nothing to clear.
    pages_.assign(1, nullptr);
    last_page_used_ = kNoPageUsed;
    return;
  }
  // Every page but the last may be written to its end; the last up to its
  // used length.
  for (size_t page = 0; page + 1 < pages_.size(); ++page) std::memset(pages_[page], 0, kPageSize);
  std::memset(pages_.back(), 0, std::min<size_t>(last_page_used_, kPageSize));
  for (size_t page = pages_.size(); page-- > 1;) reused_pages_.push_back(pages_[page]);
  pages_.resize(1);
  last_page_used_ = 0;
}

void MemoryArena::release_pages() {
  if (!pages_.empty() && pages_[0] != nullptr) unmap_huge(pages_[0], kPageSize);
  for (const Mapping& mapping : mappings_) unmap_huge(mapping.start, mapping.num_pages * kPageSize);
  pages_.clear();
  mappings_.clear();
  reused_pages_.clear();
  spare_pages_ = nullptr;
  num_spare_pages_ = 0;
}

uint8_t* MemoryArena::next_page() {
  if (!reused_pages_.empty()) {
    uint8_t* page = reused_pages_.back();
    reused_pages_.pop_back();
    return page;
  }
  if (num_spare_pages_ == 0) {
    // Twice the pages of the last mapping, an even number, so that each
    // mapping is made of whole huge pages.
    const size_t num_pages =
        mappings_.empty() ? 2 : std::min(2 * mappings_.back().num_pages, kMaxPagesPerMapping);
    auto* start = static_cast<uint8_t*>(map_huge(num_pages * kPageSize));
    if (start == nullptr) return nullptr;
    mappings_.push_back(Mapping{start, num_pages});
    spare_pages_ = start;
    num_spare_pages_ = num_pages;
  }
  --num_spare_pages_;
  return std::exchange(spare_pages_, spare_pages_ + kPageSize);
}

IoResult<ArenaAddr> MemoryArena::allocate_in_new_page(size_t len) {
  KV_ASSERT(len <= kPageSize, "assertion failed: len <= PAGE_SIZE");
  // Page 0 not mapped yet: new, moved from, or its mapping failed before.
  if (pages_.size() <= 1 && (pages_.empty() || pages_[0] == nullptr)) {
    uint8_t* page = new_zeroed_page();
    if (page == nullptr) {
      return make_error(IoError::custom(IoErrorKind::OutOfMemory, "Failed to allocate a memory arena page."));
    }
    if (pages_.empty()) {
      pages_.push_back(page);
    } else {
      pages_[0] = page;
    }
    last_page_used_ = static_cast<uint32_t>(len);
    return ArenaAddr{0};
  }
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
