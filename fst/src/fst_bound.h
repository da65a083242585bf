#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace korvane {

// Byte-string order: <0, 0, >0.
inline int compare_key_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// A bound on the keys of an ordered stream. Keys compare as byte strings: the
// first differing byte decides, a proper prefix is smaller. A plain value.
class FstBound {
 public:
  enum class Kind : uint8_t { Included = 0, Excluded = 1, Unbounded = 2 };

  FstBound() = default;
  static FstBound included(std::span<const uint8_t> key) { return FstBound(Kind::Included, key); }
  static FstBound excluded(std::span<const uint8_t> key) { return FstBound(Kind::Excluded, key); }
  static FstBound included(std::string_view key) { return included(as_bytes(key)); }
  static FstBound excluded(std::string_view key) { return excluded(as_bytes(key)); }
  static FstBound unbounded() { return FstBound(); }

  Kind kind() const { return kind_; }
  bool is_unbounded() const { return kind_ == Kind::Unbounded; }
  // Empty when unbounded.
  std::span<const uint8_t> key() const { return key_; }

  // As an upper bound: `key` lies beyond it.
  bool exceeded_by(std::span<const uint8_t> key) const {
    switch (kind_) {
      case Kind::Included: return compare(key) > 0;
      case Kind::Excluded: return compare(key) >= 0;
      case Kind::Unbounded: return false;
    }
    return false;
  }
  // As a lower bound: `key` lies below it.
  bool subceeded_by(std::span<const uint8_t> key) const {
    switch (kind_) {
      case Kind::Included: return compare(key) < 0;
      case Kind::Excluded: return compare(key) <= 0;
      case Kind::Unbounded: return false;
    }
    return false;
  }

  bool operator==(const FstBound&) const = default;

 private:
  FstBound(Kind kind, std::span<const uint8_t> key) : kind_(kind), key_(key.begin(), key.end()) {}
  static std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
  }
  // <0, 0, >0 as `key` is below, equal to or above the bound's key.
  int compare(std::span<const uint8_t> key) const { return compare_key_bytes(key, key_); }

  Kind kind_ = Kind::Unbounded;
  std::vector<uint8_t> key_;
};

}  // namespace korvane
