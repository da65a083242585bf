#include "engine/src/query/query.h"

#include "engine/src/core/searcher.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

Result<Explanation> Query::explain(const Searcher& searcher, DocAddress address) const {
  WeightPtr weight = KV_TRY(this->weight(EnableScoring::enabled(searcher, searcher, searcher.schema())));
  const SegmentReader* segment = KV_TRY(searcher.segment_reader(address.segment_ord));
  return weight->explain(*segment, address.doc_id);
}

Result<size_t> Query::count(const Searcher& searcher) const {
  WeightPtr weight = KV_TRY(this->weight(EnableScoring::disabled_from_searcher(searcher, searcher.schema())));
  size_t count = 0;
  for (const auto& segment : searcher.segment_readers()) count += KV_TRY(weight->count(*segment));
  return count;
}

void Query::query_terms(FunctionRef<void(const Term&, bool)>) const {}

}  // namespace korvane
