#include "addon/src/search_engine.h"

#include <utility>

#include "engine/src/collector/top_score_collector.h"

namespace korvane::addon {

// The top collector runs alone so that ranking by score keeps the term
// scorer's block skipping, which a multi-collector's one-by-one feed would
// lose; the count is the query's own, which needs no postings for a term
// query over a segment without deletes. A search ranked by score collects
// and counts with one scoring weight: a query that needs scores
// (more-like-this) cannot be counted without them, and the weight's
// statistics are then gathered once.
Result<SearchOutcome> run_search(const Searcher& searcher, const Query& query, const SearchRequest& request) {
  SearchOutcome outcome;
  if (!request.order_by_field) {
    const TopScoreCollector collector = KV_TRY(TopScoreCollector::create(request.limit, request.offset));
    WeightPtr weight = KV_TRY(query.weight(EnableScoring::enabled(searcher, searcher, searcher.schema())));
    const std::vector<ScoredHit> hits = KV_TRY(collector.top_hits(*weight, searcher.segment_readers()));
    outcome.hits.reserve(hits.size());
    for (const ScoredHit& hit : hits) outcome.hits.push_back(SearchHit{hit.feature, std::nullopt, hit.address});
    if (request.count) {
      size_t count = 0;
      for (const auto& segment : searcher.segment_readers()) count += KV_TRY(weight->count(*segment));
      outcome.count = count;
    }
    return outcome;
  }
  const TopFastFieldCollector collector =
      KV_TRY(TopFastFieldCollector::create(*request.order_by_field, request.order, request.limit, request.offset));
  FruitPtr fruit = KV_TRY(searcher.search(query, collector));
  const uint64_t mask = TopFastFieldCollector::key_mask(request.order);
  for (const FastFieldHit& hit : KV_TRY(fruit_cast<TopFastFieldCollector::FruitType>(std::move(fruit)))) {
    outcome.hits.push_back(SearchHit{std::nullopt, hit.feature ^ mask, hit.address});
  }
  if (request.count) outcome.count = KV_TRY(query.count(searcher));
  return outcome;
}

}  // namespace korvane::addon
