/*
 * Builds, empties and doubles the bucket table of the hash map, whose mask is the table length
 * minus one and so needs power-of-two lengths.
 */
#include "stacker/src/shared_arena_hash_map.h"

#include <algorithm>
#include <bit>

#include "common/src/assert.h"

namespace korvane {

SharedArenaHashMap::SharedArenaHashMap(size_t capacity) {
  KV_ASSERT(capacity > 0, "assertion failed: n > 0");
  size_t table_len = std::bit_floor(capacity);
  table_.assign(table_len, Bucket{});
  mask_ = table_len - 1;
}

SharedArenaHashMap::SharedArenaHashMap(size_t capacity, size_t first_buckets)
    : SharedArenaHashMap(std::min(capacity, first_buckets)) {
  counted_buckets_ = std::bit_floor(capacity);
}

void SharedArenaHashMap::clear() {
  std::fill(table_.begin(), table_.end(), Bucket{});
  len_ = 0;
}

void SharedArenaHashMap::resize() {
  // The minimum of 8 also serves a moved-from map, whose empty table would stay empty when
  // doubled.
  size_t new_len = table_.size() * 2 < 8 ? 8 : table_.size() * 2;
  Table old = std::move(table_);
  table_.assign(new_len, Bucket{});
  mask_ = new_len - 1;
  // Stored hashes are reused; records stay where they are in the arena.
  for (const Bucket& b : old) {
    if (b.is_empty()) continue;
    // Keys in the old table are distinct, so the first empty bucket will do without comparing
    // keys.
    size_t bucket = first_probe(b.hash);
    while (!table_[bucket].is_empty()) bucket = (bucket + 1) & mask_;
    table_[bucket] = b;
  }
}

}  // namespace korvane
