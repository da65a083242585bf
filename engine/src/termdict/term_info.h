#pragma once

#include <cstdint>

#include "common/src/byte_range.h"

namespace korvane {

// What the term dictionary keeps per term: how many documents hold it and
// where its postings and positions lie. A plain value.
struct TermInfo {
  uint32_t doc_freq = 0;
  // Ranges of the field's postings or positions term data.
  ByteRange postings_range;
  // (0, 0) when the field keeps no positions.
  ByteRange positions_range;
  bool operator==(const TermInfo&) const = default;
};

}  // namespace korvane
