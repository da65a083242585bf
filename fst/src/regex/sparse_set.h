#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane {

// A set of instruction indexes below a fixed capacity that remembers the
// order of insertion and clears in constant time. Membership cross-checks
// the dense and sparse arrays, so stale entries never count. Single-threaded.
class SparseSet {
 public:
  explicit SparseSet(size_t capacity) : dense_(capacity), sparse_(capacity) {}

  size_t len() const { return len_; }
  // The value inserted i-th. Requires: i < len().
  uint32_t at(size_t i) const { return dense_[i]; }

  // Requires: value < capacity.
  bool contains(uint32_t value) const {
    const uint32_t i = sparse_[value];
    return i < len_ && dense_[i] == value;
  }

  // Requires: value < capacity and not yet a member.
  void insert(uint32_t value) {
    dense_[len_] = value;
    sparse_[value] = static_cast<uint32_t>(len_);
    ++len_;
  }

  void clear() { len_ = 0; }

 private:
  std::vector<uint32_t> dense_;
  std::vector<uint32_t> sparse_;
  size_t len_ = 0;
};

}  // namespace korvane
