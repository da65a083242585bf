#pragma once

#include <cstdint>
#include <span>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// A line through a run of codes: `slope` is signed 32.32 fixed point in two's
// complement (change per row times 2^32), everything modulo 2^64. Plain value.
//
//   value_at(x) = intercept + ((int64)(x * slope) >> 32)   (arithmetic shift)
//
// Serialized as VInt slope, VInt intercept.
struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  uint64_t value_at(uint32_t x) const {
    uint64_t product = static_cast<uint64_t>(x) * slope;
    return intercept + static_cast<uint64_t>(static_cast<int64_t>(product) >> 32);
  }

  // The line through the first and last codes, lowered onto the code that
  // lies furthest below it (so every residual stays small and unsigned).
  // Requires: !codes.empty().
  static Line fit(std::span<const uint64_t> codes);

  size_t encoded_len() const;
  void serialize_into(std::vector<uint8_t>& out) const;
  static IoResult<Line> deserialize(OwnedBytes& source);

  bool operator==(const Line&) const = default;
};

}  // namespace korvane
