#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvane {

// One block of a table, decompressed once and kept with a whole key at every
// kRestartInterval-th entry, so that a lookup inside it is a binary search
// over those keys and a short delta walk. Its entries were checked when it
// was built. Immutable once built; shared between threads.
struct DecodedBlock {
  static constexpr size_t kRestartInterval = 16;
  // A block is not kept when its restart keys would take more than this or
  // four times its entries: keys that share long prefixes cost little
  // delta-encoded but a lot written out.
  static constexpr size_t kMinRestartKeyBudget = size_t{16} << 10;
  static size_t restart_key_budget(size_t entries_len) { return std::max(kMinRestartKeyBudget, 4 * entries_len); }

  uint64_t first_ordinal = 0;
  uint64_t num_keys = 0;
  // The block's key entries as stored (see delta_reader.h).
  std::vector<uint8_t> entries;
  // Restart r is entry r * kRestartInterval: its whole key is
  // restart_keys[restart_key_ends[r - 1] (0 for r = 0), restart_key_ends[r]),
  // and the entry after it starts at entries[restart_next[r]].
  std::vector<uint8_t> restart_keys;
  std::vector<uint32_t> restart_key_ends;
  std::vector<uint32_t> restart_next;

  size_t num_restarts() const { return restart_key_ends.size(); }
  // Requires: r < num_restarts().
  std::span<const uint8_t> restart_key(size_t r) const {
    const uint32_t start = r == 0 ? 0 : restart_key_ends[r - 1];
    return {restart_keys.data() + start, restart_key_ends[r] - start};
  }
};

// The few blocks of one dictionary decoded last, replaced least recently used
// first. Owned by the dictionary's shared parts; safe to share between
// threads (one short lock per lookup).
class SSTableBlockCache {
 public:
  static constexpr size_t kCapacity = 8;

  // The block that starts at `block_start` in the table's data, if kept.
  std::shared_ptr<const DecodedBlock> get(uint64_t block_start) {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
      if (slot.block && slot.block_start == block_start) {
        slot.last_use = ++clock_;
        return slot.block;
      }
    }
    return nullptr;
  }

  // Keeps `block` in place of the least recently used one and hands back the
  // evicted block when nobody else holds it, so its buffers can be reused.
  std::shared_ptr<DecodedBlock> put(uint64_t block_start, std::shared_ptr<const DecodedBlock> block) {
    std::shared_ptr<const DecodedBlock> evicted;
    {
      std::lock_guard lock(mutex_);
      Slot* victim = &slots_[0];
      for (Slot& slot : slots_) {
        if (slot.block && slot.block_start == block_start) {
          victim = &slot;
          break;
        }
        if (!slot.block || (victim->block && slot.last_use < victim->last_use)) victim = &slot;
      }
      evicted = std::move(victim->block);
      *victim = Slot{block_start, ++clock_, std::move(block)};
    }
    // Nobody can take a new share of a block the cache no longer holds.
    if (!evicted || evicted.use_count() != 1) return nullptr;
    return std::const_pointer_cast<DecodedBlock>(std::move(evicted));
  }

 private:
  struct Slot {
    uint64_t block_start = 0;
    uint64_t last_use = 0;
    std::shared_ptr<const DecodedBlock> block;
  };
  std::mutex mutex_;
  uint64_t clock_ = 0;
  std::array<Slot, kCapacity> slots_;
};

// The keep and suffix of the checked entry at entries[*pos]; moves *pos past it.
struct CheckedEntry {
  size_t keep;
  size_t suffix_pos;
  size_t suffix_len;
};
inline CheckedEntry read_checked_entry(std::span<const uint8_t> entries, size_t* pos) {
  const uint8_t header = entries[(*pos)++];
  size_t keep = header & 0x0F;
  size_t add = header >> 4;
  if (header == 0x01) {
    auto read = [&] {
      uint64_t value = 0;
      for (int shift = 0;; shift += 7) {
        const uint8_t b = entries[(*pos)++];
        value |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return static_cast<size_t>(value);
      }
    };
    keep = read();
    add = read();
  }
  const CheckedEntry entry{keep, *pos, add};
  *pos += add;
  return entry;
}

}  // namespace korvane
