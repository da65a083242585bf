#pragma once

#include <cstdint>

namespace korvane {

// Exact unsigned 64-bit division by a divisor fixed in advance: a multiply by
// a precomputed 128-bit reciprocal, ceil(2^128 / d), then a shift. Hot loops
// divide by a column's gcd once per value. Plain value.
class U64Divider {
 public:
  // Requires: divisor != 0.
  explicit U64Divider(uint64_t divisor) : divisor_(divisor) {
    if (divisor > 1) reciprocal_ = ~static_cast<unsigned __int128>(0) / divisor + 1;
  }

  uint64_t divisor() const { return divisor_; }

  uint64_t divide(uint64_t n) const {
    if (divisor_ == 1) return n;
    using u128 = unsigned __int128;
    uint64_t m_hi = static_cast<uint64_t>(reciprocal_ >> 64);
    uint64_t m_lo = static_cast<uint64_t>(reciprocal_);
    u128 low_part = (static_cast<u128>(m_lo) * n) >> 64;
    u128 sum = static_cast<u128>(m_hi) * n + low_part;
    return static_cast<uint64_t>(sum >> 64);
  }

 private:
  uint64_t divisor_;
  unsigned __int128 reciprocal_ = 0;
};

}  // namespace korvane
