#pragma once

#include <cstdint>

namespace korvane {

// A half-open byte range [start, end) within some file or buffer. A plain
// value; every format that addresses bytes by range uses this one type.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  // Requires: start <= end.
  uint64_t len() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

}  // namespace korvane
