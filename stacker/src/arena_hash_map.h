#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "stacker/src/memory_arena.h"
#include "stacker/src/shared_arena_hash_map.h"

namespace korvane {

// A SharedArenaHashMap that owns the arena of its keys and values (one per
// column kind of the columnar writer, the term index of a segment). Not safe
// to share between threads.
class ArenaHashMap {
 public:
  ArenaHashMap() = default;
  // Requires: capacity > 0.
  explicit ArenaHashMap(size_t capacity) : map_(capacity) {}

  template <class V, class F>
  IoResult<ArenaAddr> mutate_or_create(std::span<const uint8_t> key, F&& updater) {
    return map_.mutate_or_create<V>(arena_, key, std::forward<F>(updater));
  }
  template <class V, class F>
  IoResult<ArenaAddr> mutate_or_create_hashed(std::span<const uint8_t> key, uint32_t hash, F&& updater) {
    return map_.mutate_or_create_hashed<V>(arena_, key, hash, std::forward<F>(updater));
  }
  void prefetch(uint32_t hash) const { map_.prefetch(hash); }
  template <class V>
  std::optional<V> get(std::span<const uint8_t> key) const {
    return map_.get<V>(arena_, key);
  }
  SharedArenaHashMap::Iterator iter() const { return map_.iter(arena_); }

  template <class V>
  V read(ArenaAddr value_addr) const {
    return arena_.read<V>(value_addr);
  }

  size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  size_t num_buckets() const { return map_.num_buckets(); }
  // Bucket table plus the arena's pages.
  size_t mem_usage() const { return map_.mem_usage() + arena_.mem_usage(); }

  const MemoryArena& arena() const { return arena_; }
  MemoryArena& arena() { return arena_; }
  const SharedArenaHashMap& map() const { return map_; }

 private:
  SharedArenaHashMap map_;
  MemoryArena arena_;
};

}  // namespace korvane
