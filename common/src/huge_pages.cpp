#include "common/src/huge_pages.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/src/assert.h"
#include "common/src/thread_cache.h"
#include "common/src/thread_name.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// How long a given-back mapping waits for a taker, and how much is kept at
// most: a few writers' worth of segments between two commits.
constexpr std::chrono::seconds kKeepFor{5};
constexpr size_t kMaxKeptBytes = size_t{1} << 30;

void* map_fresh(size_t len) {
  KV_ASSERT(len > 0, "assertion failed: len > 0");
  // Over-map by one huge page, then give back the ends outside the aligned
  // range.
  const size_t mapped = len + kHugePageSize;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageSize - 1) & ~(uintptr_t{kHugePageSize} - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = aligned + len;
  const uintptr_t mapped_end = start + mapped;
  if (mapped_end > end) ::munmap(reinterpret_cast<void*>(end), mapped_end - end);
  // A hint: without transparent huge pages the mapping still works.
  (void)::madvise(reinterpret_cast<void*>(aligned), len, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

struct Kept {
  void* addr;
  size_t len;
  bool zeroed;
  Clock::time_point since;
};

class KeptMappings {
 public:
  // A kept mapping of `len` bytes, zeroed if asked. Newest first, as its
  // pages are the likeliest still in cache; one that needs no zeros takes a
  // zeroed mapping only when no other is left.
  void* take(size_t len, bool zeroed) {
    std::lock_guard lock(mutex_);
    for (const bool want_zeroed : {zeroed, true}) {
      for (size_t i = kept_.size(); i-- > 0;) {
        if (kept_[i].len != len || kept_[i].zeroed != want_zeroed) continue;
        void* addr = kept_[i].addr;
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        bytes_ -= len;
        return addr;
      }
      if (zeroed) break;
    }
    return nullptr;
  }

  // Whether a mapping of `len` bytes would be kept now.
  bool has_room_for(size_t len) {
    std::lock_guard lock(mutex_);
    return bytes_ + len <= kMaxKeptBytes;
  }

  // False when the mapping is not kept and must be unmapped by the caller.
  bool keep(void* addr, size_t len, bool zeroed) {
    std::lock_guard lock(mutex_);
    if (bytes_ + len > kMaxKeptBytes) return false;
    if (!releaser_running_) {
      // The releaser holds one cached thread while anything is kept.
      IoResult<CachedThread> thread = spawn_cached_thread("memory-release", [this] {
        mark_current_thread_as_batch_work();
        release_expired();
      });
      if (!thread) return false;
      thread->detach();
      releaser_running_ = true;
    }
    // In order of time: the front is always the oldest.
    kept_.push_back(Kept{addr, len, zeroed, Clock::now()});
    bytes_ += len;
    return true;
  }

  void release_all() {
    std::vector<Kept> released;
    {
      std::lock_guard lock(mutex_);
      released.swap(kept_);
      bytes_ = 0;
    }
    for (const Kept& kept : released) ::munmap(kept.addr, kept.len);
  }

  size_t bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }

 private:
  // Unmaps each mapping once it has been kept for kKeepFor; ends when none
  // is left.
  void release_expired() {
    std::unique_lock lock(mutex_);
    while (!kept_.empty()) {
      const Clock::time_point due = kept_.front().since + kKeepFor;
      if (Clock::now() < due) {
        // Nobody wakes this wait: a mapping kept later is due later.
        expired_.wait_until(lock, due);
        continue;
      }
      const Kept oldest = kept_.front();
      kept_.erase(kept_.begin());
      bytes_ -= oldest.len;
      lock.unlock();
      ::munmap(oldest.addr, oldest.len);
      lock.lock();
    }
    releaser_running_ = false;
  }

  std::mutex mutex_;
  std::condition_variable expired_;
  std::vector<Kept> kept_;
  size_t bytes_ = 0;
  bool releaser_running_ = false;
};

// Never destroyed: the releaser may still wait on it as the process ends.
KeptMappings& kept_mappings() {
  static KeptMappings* const instance = new KeptMappings();
  return *instance;
}

}  // namespace

void* map_huge(size_t len) {
  if (void* addr = kept_mappings().take(len, false)) return addr;
  return map_fresh(len);
}

void* map_huge_zeroed(size_t len) {
  if (void* addr = kept_mappings().take(len, true)) return addr;
  return map_fresh(len);
}

void unmap_huge(void* addr, size_t len) {
  if (addr == nullptr) return;
  if (!kept_mappings().keep(addr, len, false)) ::munmap(addr, len);
}

void unmap_huge_zeroed(void* addr, size_t len) {
  if (addr == nullptr) return;
  if (!kept_mappings().keep(addr, len, true)) ::munmap(addr, len);
}

void unmap_huge_clearing(void* addr, size_t len) {
  if (addr == nullptr) return;
  if (!kept_mappings().has_room_for(len)) {
    ::munmap(addr, len);
    return;
  }
  // The pages in memory are those written to (or read, which leaves them
  // zero): they are cleared a huge page's worth of entries at a time.
  constexpr size_t kSmallPage = 4096;
  constexpr size_t kStep = kHugePageSize / kSmallPage;
  unsigned char resident[kStep];
  auto* bytes = static_cast<uint8_t*>(addr);
  for (size_t offset = 0; offset < len; offset += kHugePageSize) {
    const size_t chunk = std::min(kHugePageSize, len - offset);
    if (::mincore(bytes + offset, chunk, resident) != 0) {
      // Unknown: the mapping goes back to the system instead.
      ::munmap(addr, len);
      return;
    }
    const size_t pages = (chunk + kSmallPage - 1) / kSmallPage;
    for (size_t page = 0; page < pages;) {
      if (!(resident[page] & 1)) {
        ++page;
        continue;
      }
      size_t end = page;
      while (end < pages && (resident[end] & 1)) ++end;
      std::memset(bytes + offset + page * kSmallPage, 0, std::min(end * kSmallPage, chunk) - page * kSmallPage);
      page = end;
    }
  }
  unmap_huge_zeroed(addr, len);
}

void release_kept_mappings() { kept_mappings().release_all(); }

size_t kept_mapping_bytes() { return kept_mappings().bytes(); }

}  // namespace korvane
