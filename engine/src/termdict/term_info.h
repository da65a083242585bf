#pragma once

#include <cstdint>

namespace korvane {

// A byte range [start, end) of a field's postings or positions term data.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t len() const { return end - start; }
  bool operator==(const ByteRange&) const = default;
};

// What the term dictionary keeps per term: how many documents hold it and
// where its postings and positions lie. A plain value.
struct TermInfo {
  uint32_t doc_freq = 0;
  ByteRange postings_range;
  // (0, 0) when the field keeps no positions.
  ByteRange positions_range;
  bool operator==(const TermInfo&) const = default;
};

}  // namespace korvane
