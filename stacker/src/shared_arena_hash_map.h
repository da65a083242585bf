#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/src/huge_pages.h"
#include "common/src/prefetch.h"
#include "common/src/result.h"
#include "stacker/src/fast_bytes.h"
#include "stacker/src/memory_arena.h"
#include "stacker/src/murmurhash2.h"

namespace korvane {

// An open-addressing hash map from byte keys to fixed-size value records. The
// map holds only its bucket table; keys and values live in a MemoryArena that
// the caller passes to every call (always the same one), so several maps can
// share one arena. Owned by one indexing structure; not safe to share between
// threads.
//
// Record at a bucket's address, never crossing a page:
//   [key length: u16 LE][key bytes][value bytes (sizeof(V), unaligned)]
class SharedArenaHashMap {
 public:
  // Longer keys are cut to their first kMaxKeyLen bytes, and the cut key is
  // what is hashed, stored and compared.
  static constexpr size_t kMaxKeyLen = 65535;

  struct Bucket {
    ArenaAddr addr = kNullArenaAddr;
    uint32_t hash = 0;
    bool is_empty() const { return addr == kNullArenaAddr; }
  };

  // One key of the map: a view into the arena, valid while the arena lives.
  struct Entry {
    std::span<const uint8_t> key;
    ArenaAddr value_addr;
  };

  // Large tables sit on huge pages: every lookup lands at random in them.
  using Table = std::vector<Bucket, HugePageAllocator<Bucket>>;

  // The occupied buckets in table order.
  class Iterator {
   public:
    Iterator(const SharedArenaHashMap& map, const MemoryArena& arena) : map_(&map), arena_(&arena) {}
    // The next occupied bucket, or none at the end.
    std::optional<Entry> iter_next() {
      const Table& table = map_->table_;
      while (bucket_ < table.size()) {
        // Records sit in the arena in insertion order, not table order: the
        // record a few buckets ahead is asked for now, so that it has arrived
        // when its turn comes.
        if (bucket_ + kPrefetchDistance < table.size()) {
          const Bucket& ahead = table[bucket_ + kPrefetchDistance];
          if (!ahead.is_empty()) prefetch_read(arena_->slice(ahead.addr));
        }
        const Bucket& b = table[bucket_++];
        if (!b.is_empty()) return map_->entry_at(*arena_, b.addr);
      }
      return std::nullopt;
    }

   private:
    static constexpr size_t kPrefetchDistance = 32;

    const SharedArenaHashMap* map_;
    const MemoryArena* arena_;
    size_t bucket_ = 0;
  };

  // A table of 4 buckets.
  SharedArenaHashMap() : SharedArenaHashMap(4) {}
  // A table of the largest power of two not above `capacity`.
  // Requires: capacity > 0.
  explicit SharedArenaHashMap(size_t capacity);
  static SharedArenaHashMap with_capacity(size_t capacity) { return SharedArenaHashMap(capacity); }
  // Counts as the table above (counted_buckets, mem_usage) until it grows
  // past it, but starts with at most `first_buckets` buckets and doubles as
  // keys come, so that a map holding few keys touches little memory.
  // Requires: capacity > 0, first_buckets > 0.
  SharedArenaHashMap(size_t capacity, size_t first_buckets);

  // A moved-from map is empty, with no buckets until its next insert.
  SharedArenaHashMap(SharedArenaHashMap&& other) noexcept
      : table_(std::move(other.table_)),
        mask_(other.mask_),
        len_(std::exchange(other.len_, 0)),
        counted_buckets_(std::exchange(other.counted_buckets_, 0)) {
    other.table_.clear();
  }
  SharedArenaHashMap& operator=(SharedArenaHashMap&& other) noexcept {
    table_ = std::move(other.table_);
    mask_ = other.mask_;
    len_ = std::exchange(other.len_, 0);
    counted_buckets_ = std::exchange(other.counted_buckets_, 0);
    other.table_.clear();
    return *this;
  }
  SharedArenaHashMap(const SharedArenaHashMap&) = delete;
  SharedArenaHashMap& operator=(const SharedArenaHashMap&) = delete;

  // Empties the table, keeping its size and memory.
  void clear();
  size_t len() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  size_t num_buckets() const { return table_.size(); }
  // The buckets the map counts as holding: its table's, or more for a map
  // that started smaller than it counts.
  size_t counted_buckets() const { return std::max(table_.size(), counted_buckets_); }
  // The counted bucket table only; the arena counts its own pages.
  size_t mem_usage() const { return counted_buckets() * sizeof(Bucket); }
  const Table& buckets() const { return table_; }

  // Stores updater(stored value or none) under the (cut) key and returns the
  // address of the stored value. `updater` is called exactly once. Fails only
  // when the arena cannot take a new record; the entries are then unchanged.
  // Requires: `arena` is the arena of every earlier call on this map.
  template <class V, class F>
  IoResult<ArenaAddr> mutate_or_create(MemoryArena& arena, std::span<const uint8_t> key, F&& updater) {
    return mutate_or_create_hashed<V>(arena, key, key_hash(key), std::forward<F>(updater));
  }
  // The same with the key's hash computed ahead (key_hash), so that a
  // caller can prefetch the buckets of several keys before it looks any up.
  template <class V, class F>
  IoResult<ArenaAddr> mutate_or_create_hashed(MemoryArena& arena, std::span<const uint8_t> key, uint32_t hash,
                                              F&& updater);

  // The address of the (cut) key's value, storing `initial` as the value of
  // a new key; `is_new` says which. The caller updates the value in place.
  // Fails only when the arena cannot take a new record.
  template <class V>
  [[gnu::always_inline]] IoResult<ArenaAddr> value_addr_or_insert(MemoryArena& arena, std::span<const uint8_t> key,
                                                                  uint32_t hash, const V& initial, bool& is_new);

  static uint32_t key_hash(std::span<const uint8_t> key) {
    key = cut_key(key);
    return murmurhash2(key.data(), key.size());
  }
  // A hint only: the table may still grow before the key is looked up.
  void prefetch(uint32_t hash) const {
    if (!table_.empty()) prefetch_read(&table_[first_probe(hash)]);
  }

  // Where the value of a key hashing to `hash` most likely is: the record of
  // the key's first probe bucket when that bucket holds the same hash, taken
  // to have a key of `key_len` bytes. None when the bucket says otherwise or
  // a value of `value_len` bytes would leave the record's page. A guess for
  // prefetching: its bytes may belong to another key.
  std::optional<ArenaAddr> probable_value_addr(uint32_t hash, size_t key_len, size_t value_len) const {
    if (table_.empty()) return std::nullopt;
    const Bucket& b = table_[first_probe(hash)];
    if (b.is_empty() || b.hash != hash) return std::nullopt;
    if ((b.addr & MemoryArena::kOffsetMask) + 2 + key_len + value_len > MemoryArena::kPageSize) return std::nullopt;
    return b.addr + 2 + static_cast<ArenaAddr>(key_len);
  }

  // The stored value of a key, if present.
  template <class V>
  std::optional<V> get(const MemoryArena& arena, std::span<const uint8_t> key) const;
  std::optional<ArenaAddr> value_addr(const MemoryArena& arena, std::span<const uint8_t> key) const;

  Iterator iter(const MemoryArena& arena) const { return Iterator(*this, arena); }

  static std::span<const uint8_t> cut_key(std::span<const uint8_t> key) {
    return key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key;
  }
  // The entry of the record at an occupied bucket's address, for a caller
  // that walks buckets() itself.
  static Entry entry_at(const MemoryArena& arena, ArenaAddr addr) {
    uint16_t key_len = stored_key_len(arena, addr);
    return Entry{arena.slice(addr + 2, key_len), addr + 2 + key_len};
  }

 private:
  static uint16_t stored_key_len(const MemoryArena& arena, ArenaAddr addr) {
    const uint8_t* p = arena.slice(addr);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
  }
  bool key_matches(const MemoryArena& arena, ArenaAddr addr, std::span<const uint8_t> key) const {
    return stored_key_len(arena, addr) == key.size() && fast_bytes_equal(arena.slice(addr + 2), key.data(), key.size());
  }
  size_t first_probe(uint32_t hash) const { return (size_t{hash} + 1) & mask_; }
  void resize();
  // The bucket holding the (already cut) key, or the empty one it goes to,
  // after growing the table if it is half full.
  [[gnu::always_inline]] Bucket& bucket_of(const MemoryArena& arena, std::span<const uint8_t> key, uint32_t hash);
  // Stores a new key's record, holding `value`, for the empty bucket `b`.
  template <class V>
  [[gnu::noinline]] IoResult<ArenaAddr> insert_new(MemoryArena& arena, std::span<const uint8_t> key, uint32_t hash,
                                                   Bucket& b, const V& value);

  Table table_;
  size_t mask_;
  size_t len_ = 0;
  size_t counted_buckets_ = 0;
};

template <class V, class F>
IoResult<ArenaAddr> SharedArenaHashMap::mutate_or_create_hashed(MemoryArena& arena, std::span<const uint8_t> key,
                                                                uint32_t hash, F&& updater) {
  static_assert(std::is_trivially_copyable_v<V>, "values are copied bytewise");
  static_assert(sizeof(V) <= 1024, "a record must fit a page with the longest key");
  key = cut_key(key);
  Bucket& b = bucket_of(arena, key, hash);
  if (b.is_empty()) return insert_new<V>(arena, key, hash, b, updater(std::optional<V>()));
  ArenaAddr value_addr = b.addr + 2 + static_cast<ArenaAddr>(key.size());
  V value = updater(std::optional<V>(arena.read<V>(value_addr)));
  arena.write_at(value_addr, value);
  return value_addr;
}

// Inlined into the indexing loops: the hit path is a handful of
// instructions, and a call per token would cost as much again.
template <class V>
inline IoResult<ArenaAddr> SharedArenaHashMap::value_addr_or_insert(MemoryArena& arena, std::span<const uint8_t> key,
                                                                    uint32_t hash, const V& initial, bool& is_new) {
  static_assert(std::is_trivially_copyable_v<V>, "values are copied bytewise");
  static_assert(sizeof(V) <= 1024, "a record must fit a page with the longest key");
  // Its own probe loop: through bucket_of the indexing loop takes about 250
  // more instructions per document.
  if (len_ * 2 >= table_.size()) [[unlikely]]
    resize();
  key = cut_key(key);
  for (size_t bucket = first_probe(hash);; bucket = (bucket + 1) & mask_) {
    Bucket& b = table_[bucket];
    if (b.is_empty()) {
      is_new = true;
      return insert_new<V>(arena, key, hash, b, initial);
    }
    if (b.hash == hash && key_matches(arena, b.addr, key)) {
      is_new = false;
      return b.addr + 2 + static_cast<ArenaAddr>(key.size());
    }
  }
}

inline SharedArenaHashMap::Bucket& SharedArenaHashMap::bucket_of(const MemoryArena& arena,
                                                                 std::span<const uint8_t> key, uint32_t hash) {
  // Doubling before probing keeps the table at most half full, so probing ends.
  if (len_ * 2 >= table_.size()) [[unlikely]]
    resize();
  for (size_t bucket = first_probe(hash);; bucket = (bucket + 1) & mask_) {
    Bucket& b = table_[bucket];
    if (b.is_empty() || (b.hash == hash && key_matches(arena, b.addr, key))) return b;
  }
}

template <class V>
IoResult<ArenaAddr> SharedArenaHashMap::insert_new(MemoryArena& arena, std::span<const uint8_t> key, uint32_t hash,
                                                   Bucket& b, const V& value) {
  ArenaAddr addr = KV_TRY(arena.allocate_space(2 + key.size() + sizeof(V)));
  uint8_t* record = arena.slice_mut(addr);
  record[0] = static_cast<uint8_t>(key.size());
  record[1] = static_cast<uint8_t>(key.size() >> 8);
  fast_bytes_copy(record + 2, key.data(), key.size());
  std::memcpy(record + 2 + key.size(), &value, sizeof(V));
  b.addr = addr;
  b.hash = hash;
  ++len_;
  return addr + 2 + static_cast<ArenaAddr>(key.size());
}

template <class V>
std::optional<V> SharedArenaHashMap::get(const MemoryArena& arena, std::span<const uint8_t> key) const {
  std::optional<ArenaAddr> addr = value_addr(arena, key);
  if (!addr) return std::nullopt;
  return arena.read<V>(*addr);
}

inline std::optional<ArenaAddr> SharedArenaHashMap::value_addr(const MemoryArena& arena,
                                                               std::span<const uint8_t> key) const {
  if (table_.empty()) return std::nullopt;
  key = cut_key(key);
  uint32_t hash = murmurhash2(key.data(), key.size());
  // Every probe sequence meets an empty bucket: the table is never full.
  for (size_t bucket = first_probe(hash);; bucket = (bucket + 1) & mask_) {
    const Bucket& b = table_[bucket];
    if (b.is_empty()) return std::nullopt;
    if (b.hash == hash && key_matches(arena, b.addr, key)) return b.addr + 2 + static_cast<ArenaAddr>(key.size());
  }
}

}  // namespace korvane
