#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "common/src/prefetch.h"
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
  // Counted as `capacity` buckets, starting with `first_buckets` (see
  // SharedArenaHashMap). Requires: both > 0.
  ArenaHashMap(size_t capacity, size_t first_buckets) : map_(capacity, first_buckets) {}

  template <class V, class F>
  IoResult<ArenaAddr> mutate_or_create(std::span<const uint8_t> key, F&& updater) {
    return map_.mutate_or_create<V>(arena_, key, std::forward<F>(updater));
  }
  template <class V>
  [[gnu::always_inline]] IoResult<ArenaAddr> value_addr_or_insert(std::span<const uint8_t> key, uint32_t hash,
                                                                  const V& initial, bool& is_new) {
    return map_.value_addr_or_insert<V>(arena_, key, hash, initial, is_new);
  }
  template <class V>
  void write(ArenaAddr value_addr, const V& value) {
    arena_.write_at(value_addr, value);
  }
  void prefetch(uint32_t hash) const { map_.prefetch(hash); }
  // Once the bucket of `hash` is in cache (after prefetch): asks for the
  // record the bucket points to, key length, key and a value of `value_len`
  // bytes. A hint only.
  void prefetch_record(uint32_t hash, size_t key_len, size_t value_len) const {
    if (std::optional<ArenaAddr> value = map_.probable_value_addr(hash, key_len, value_len)) {
      const uint8_t* at = arena_.slice(*value);
      prefetch_read(at - 2 - key_len);
      prefetch_read(at + value_len - 1);
    }
  }
  // Once the record is in cache (after prefetch_record): the value it most
  // likely holds for the key, which may be another key's; for prefetching
  // what the value points to, never as the key's value.
  template <class V>
  std::optional<V> probable_value(uint32_t hash, size_t key_len) const {
    std::optional<ArenaAddr> value = map_.probable_value_addr(hash, key_len, sizeof(V));
    if (!value) return std::nullopt;
    return arena_.read<V>(*value);
  }
  template <class V>
  std::optional<V> get(std::span<const uint8_t> key) const {
    return map_.get<V>(arena_, key);
  }
  SharedArenaHashMap::Iterator iter() const { return map_.iter(arena_); }

  template <class V>
  V read(ArenaAddr value_addr) const {
    return arena_.read<V>(value_addr);
  }

  // Empties the map, keeping its table and its arena's memory.
  void clear() {
    map_.clear();
    arena_.reset();
  }
  size_t len() const { return map_.len(); }
  bool is_empty() const { return map_.is_empty(); }
  size_t num_buckets() const { return map_.num_buckets(); }
  size_t counted_buckets() const { return map_.counted_buckets(); }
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
