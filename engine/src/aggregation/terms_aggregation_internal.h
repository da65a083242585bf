#pragma once

// The terms request with its defaults filled in, as the collectors and the
// final results use it, and the split of an order path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/src/aggregation/bucket_requests.h"

namespace korvane {

// Plain value.
struct TermsAggregationInternal {
  std::string field;
  // Buckets returned.
  uint32_t size = 10;
  bool show_term_doc_count_error = true;
  // Buckets kept per segment; never less than `size`.
  uint32_t segment_size = 100;
  uint64_t min_doc_count = 1;
  CustomOrder order;
  std::optional<Key> missing;

  // Defaults: size 10, segment_size size x 10 (saturating), min_doc_count 1,
  // order by count descending, show_term_doc_count_error exactly when the
  // order is by count descending. Cannot fail.
  static TermsAggregationInternal from_req(const TermsAggregation& req);

  bool operator==(const TermsAggregationInternal&) const = default;
};

// An order path cut at its first ".": "stats.avg" is ("stats", "avg"),
// "p.99.9" is ("p", "99.9"), "max_price" is ("max_price", ""). The views
// point into the path.
struct OrderPath {
  std::string_view name;
  std::string_view property;
  bool operator==(const OrderPath&) const = default;
};
OrderPath split_order_path(std::string_view path);

}  // namespace korvane
