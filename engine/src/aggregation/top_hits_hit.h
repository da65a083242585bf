#pragma once

// What a top_hits aggregation keeps per hit: the sort values, the doc values
// read at the end of a segment and the address.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/aggregation/metric_requests.h"
#include "engine/src/collector/top_n_computer.h"
#include "engine/src/core/doc_address.h"
#include "engine/src/schema/value.h"

namespace korvane {

// One sort value of a hit: the code of the document's first value in the
// sort column (none when it has none) and the key's direction.
struct DocValueAndOrder {
  std::optional<uint64_t> value;
  OrderDirection order = OrderDirection::Desc;
  bool operator==(const DocValueAndOrder&) const = default;
};

// -1, 0, 1: a hit sorting before another is less. An absent value is less
// than any present one whatever the direction; Desc reverses the codes.
inline int compare_sort_values(const std::vector<DocValueAndOrder>& a, const std::vector<DocValueAndOrder>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const std::optional<uint64_t>& left = a[i].value;
    const std::optional<uint64_t>& right = b[i].value;
    if (!left || !right) {
      if (left.has_value() != right.has_value()) return left ? 1 : -1;
      continue;
    }
    if (*left == *right) continue;
    const int by_code = *left < *right ? -1 : 1;
    return a[i].order == OrderDirection::Desc ? -by_code : by_code;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The order TopNComputer keeps hits by: the first in sort order is best.
struct TopHitsFeatureOrder {
  int compare(const std::vector<DocValueAndOrder>& a, const std::vector<DocValueAndOrder>& b) const {
    return -compare_sort_values(a, b);
  }
  bool rejects(const std::vector<DocValueAndOrder>& threshold, const std::vector<DocValueAndOrder>& values) const {
    return compare_sort_values(values, threshold) > 0;
  }
};

// A hit's address and, once read, its doc values by field name. Ordered by
// address only, the tie breaker among equal sort values.
struct TopHitDoc {
  DocAddress address;
  std::map<std::string, std::vector<OwnedValue>> doc_values;
  bool operator<(const TopHitDoc& other) const { return address < other.address; }
};

using TopHitsComputer = TopNComputer<std::vector<DocValueAndOrder>, TopHitDoc, TopHitsFeatureOrder>;

// size + from, saturating: a huge request is an ordinary one.
inline size_t top_hits_top_n(const TopHitsAggregationReq& request) {
  uint64_t top_n;
  if (__builtin_add_overflow(request.size, request.from.value_or(0), &top_n)) {
    top_n = std::numeric_limits<uint64_t>::max();
  }
  return static_cast<size_t>(std::min<uint64_t>(top_n, std::numeric_limits<size_t>::max()));
}

// The intermediate result of top_hits: the request and the best hits so far.
// The buffer grows as hits come; nothing is reserved for top_n up front.
struct TopHitsTopNComputer {
  TopHitsAggregationReq request;
  TopHitsComputer computer;

  explicit TopHitsTopNComputer(TopHitsAggregationReq req)
      : request(std::move(req)), computer(top_hits_top_n(request), 0) {}
};

}  // namespace korvane
