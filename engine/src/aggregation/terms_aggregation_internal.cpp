/*
 * Fills in the defaults of a terms request, so that code using the result need not handle absent
 * options, and cuts order paths at the first dot.
 */
#include "engine/src/aggregation/terms_aggregation_internal.h"

#include <algorithm>
#include <limits>

namespace korvane {

TermsAggregationInternal TermsAggregationInternal::from_req(const TermsAggregation& req) {
  TermsAggregationInternal internal;
  internal.field = req.field;
  internal.size = req.size.value_or(10);
  if (req.segment_size) {
    internal.segment_size = *req.segment_size;
  } else {
    // Ten times the size, held at the largest u32 for sizes that overflow it.
    uint64_t ten_times = static_cast<uint64_t>(internal.size) * 10;
    // The product is formed in 64 bits: size 500000000 gives 5000000000, which is held at
    // 4294967295 instead of wrapping around.
    internal.segment_size = static_cast<uint32_t>(std::min<uint64_t>(ten_times, std::numeric_limits<uint32_t>::max()));
  }
  // Applies to a requested segment_size too: 5 with size 20 becomes 20, so a segment does not cut
  // its list below the size to return.
  internal.segment_size = std::max(internal.segment_size, internal.size);
  internal.order = req.order.value_or(CustomOrder{OrderTarget{OrderTarget::Kind::Count, {}}, OrderDirection::Desc});
  const bool by_count_desc =
      internal.order.target.kind == OrderTarget::Kind::Count && internal.order.order == OrderDirection::Desc;
  internal.show_term_doc_count_error = req.show_term_doc_count_error.value_or(by_count_desc);
  internal.min_doc_count = req.min_doc_count.value_or(1);
  internal.missing = req.missing;
  return internal;
}

OrderPath split_order_path(std::string_view path) {
  size_t dot = path.find('.');
  if (dot == std::string_view::npos) return OrderPath{path, {}};
  return OrderPath{path.substr(0, dot), path.substr(dot + 1)};
}

}  // namespace korvane
