#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace korvane {

// One document of a searcher: the segment's position in the searcher and
// the document id within that segment. Ordered by segment, then document.
struct DocAddress {
  uint32_t segment_ord = 0;
  uint32_t doc_id = 0;

  auto operator<=>(const DocAddress&) const = default;

  // "DocAddress { segment_ord: 0, doc_id: 3 }".
  std::string debug_text() const {
    return "DocAddress { segment_ord: " + std::to_string(segment_ord) + ", doc_id: " + std::to_string(doc_id) + " }";
  }
};

}  // namespace korvane
