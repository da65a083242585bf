#pragma once

#include <cstdint>
#include <vector>

namespace korvane {

// The UTF-8 encodings of a range of scalar values as a sequence of byte
// ranges, one per byte position: [C2-DF][80-BF] stands for every two-byte
// encoding. A plain value.
struct Utf8Sequence {
  struct ByteRange {
    uint8_t lo;
    uint8_t hi;
  };
  uint8_t len = 0;
  ByteRange bytes[4] = {};
};

// The sequences whose encodings together are exactly those of the scalar
// values in [first, last] (surrogates excluded), in ascending byte order,
// each of one length and a product of byte ranges.
// Requires: first <= last <= 0x10FFFF.
std::vector<Utf8Sequence> utf8_sequences(char32_t first, char32_t last);

}  // namespace korvane
