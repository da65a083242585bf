#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

// A flat open-addressing hash map from u64 keys to values, with linear
// probing and a load of at most one half. capacity() reports what it holds
// plus what it takes before growing, which the aggregation memory estimates
// are made from. V must be default-constructible and movable. Owned by one
// collector; not safe to share between threads.
template <class V>
class U64Map {
 public:
  U64Map() = default;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Entries held plus entries that fit before the table grows.
  size_t capacity() const { return max_load(); }

  // The value of `key`, default-constructed when it is new.
  V& get_or_insert(uint64_t key) {
    if (key == kEmptyKey) {
      if (!empty_key_value_) {
        empty_key_value_.emplace();
        ++size_;
      }
      return *empty_key_value_;
    }
    if (size_ + 1 > max_load()) grow();
    size_t slot = slot_of(key);
    while (true) {
      Slot& candidate = slots_[slot];
      if (candidate.key == key) return candidate.value;
      if (candidate.key == kEmptyKey) {
        candidate.key = key;
        ++size_;
        return candidate.value;
      }
      slot = (slot + 1) & mask_;
    }
  }

  // Asks for the cache line of `key`'s slot ahead of a lookup.
  void prefetch(uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key)]);
  }

  V* find(uint64_t key) {
    if (key == kEmptyKey) return empty_key_value_ ? &*empty_key_value_ : nullptr;
    if (slots_.empty()) return nullptr;
    size_t slot = slot_of(key);
    while (true) {
      Slot& candidate = slots_[slot];
      if (candidate.key == key) return &candidate.value;
      if (candidate.key == kEmptyKey) return nullptr;
      slot = (slot + 1) & mask_;
    }
  }

  // Calls fn(key, value&) for every entry, in table order.
  template <class Fn>
  void for_each(Fn&& fn) {
    for (Slot& slot : slots_) {
      if (slot.key != kEmptyKey) fn(slot.key, slot.value);
    }
    if (empty_key_value_) fn(kEmptyKey, *empty_key_value_);
  }

  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const Slot& slot : slots_) {
      if (slot.key != kEmptyKey) fn(slot.key, slot.value);
    }
    if (empty_key_value_) fn(kEmptyKey, *empty_key_value_);
  }

  // Moves every entry out, in table order; the map is empty afterwards.
  std::vector<std::pair<uint64_t, V>> take_entries() {
    std::vector<std::pair<uint64_t, V>> entries;
    entries.reserve(size_);
    for_each([&](uint64_t key, V& value) { entries.emplace_back(key, std::move(value)); });
    clear();
    return entries;
  }

  void clear() {
    slots_.clear();
    mask_ = 0;
    size_ = 0;
    empty_key_value_.reset();
  }

 private:
  // A key no one picks on purpose; it is kept outside the table.
  static constexpr uint64_t kEmptyKey = 0x6b6f7276616e6545ULL;
  static constexpr size_t kInitialSlots = 16;

  struct Slot {
    uint64_t key = kEmptyKey;
    // Takes no room for an empty V, so a map of std::monostate is a set.
    [[no_unique_address]] V value{};
  };

  size_t max_load() const { return slots_.size() / 2 + (empty_key_value_ ? 1 : 0); }

  size_t slot_of(uint64_t key) const {
    // Fibonacci hashing: the high bits of the product mix every key bit.
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ULL) >> shift_) & mask_;
  }

  void grow() {
    const size_t slots = slots_.empty() ? kInitialSlots : slots_.size() * 2;
    std::vector<Slot> old = std::move(slots_);
    slots_ = std::vector<Slot>(slots);
    mask_ = slots - 1;
    shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
    for (Slot& slot : old) {
      if (slot.key == kEmptyKey) continue;
      size_t position = slot_of(slot.key);
      while (slots_[position].key != kEmptyKey) position = (position + 1) & mask_;
      slots_[position].key = slot.key;
      slots_[position].value = std::move(slot.value);
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t size_ = 0;
  std::optional<V> empty_key_value_;
};

}  // namespace korvane
