#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <unordered_map>
#include <utility>

#include "common/src/assert.h"

namespace korvane {

// A map of at most `capacity` entries that forgets the least recently used
// one to make room. Not synchronized: callers that share one guard it.
template <class K, class V, class Hash = std::hash<K>>
class LruCache {
 public:
  // Requires: capacity > 0.
  explicit LruCache(size_t capacity) : capacity_(capacity) {
    KV_ASSERT(capacity > 0, "assertion failed: capacity > 0");
    index_.reserve(capacity);
  }

  // A copy of the value, which becomes the most recent entry.
  std::optional<V> get(const K& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->second;
  }

  // Inserts or replaces the entry as the most recent one.
  void put(K key, V value) {
    auto found = index_.find(key);
    if (found != index_.end()) {
      found->second->second = std::move(value);
      entries_.splice(entries_.begin(), entries_, found->second);
      return;
    }
    if (entries_.size() == capacity_) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    entries_.emplace_front(key, std::move(value));
    index_.emplace(std::move(key), entries_.begin());
  }

  size_t len() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }

 private:
  using Entries = std::list<std::pair<K, V>>;
  size_t capacity_;
  Entries entries_;  // most recent first
  std::unordered_map<K, typename Entries::iterator, Hash> index_;
};

}  // namespace korvane
