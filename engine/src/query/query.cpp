/*
 * Holds the behaviour query nodes share: explaining one document and counting matches through a
 * weight, reporting trees nested too deep, and freeing trees without deep recursion. Explaining
 * builds a scoring weight while counting builds one without scoring, and both pass on the first
 * failure they meet. Releasing relies on a per-thread list that the outermost release call owns
 * and nested calls fill.
 */
#include "engine/src/query/query.h"

#include <cstdint>
#include <vector>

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

KorvaneError query_too_deep_error(size_t depth) {
  return KorvaneError::invalid_argument("Query nested " + std::to_string(depth) + " levels deep, more than the " +
                                        std::to_string(kMaxQueryDepth) + " allowed");
}

std::string query_too_deep_debug_text(std::string_view kind, size_t depth) {
  return std::string(kind) + "(nested " + std::to_string(depth) + " levels deep)";
}

size_t depth_above(size_t deepest_child) {
  // Adding 1 to SIZE_MAX would wrap to 0 and make the deepest tree look shallow.
  return deepest_child == SIZE_MAX ? SIZE_MAX : deepest_child + 1;
}

namespace {
// The sub-queries waiting to be dropped by the release loop running on this
// thread; null when none runs.
thread_local std::vector<SharedQuery>* pending_releases = nullptr;
}  // namespace

void release_subquery(SharedQuery query) {
  if (pending_releases != nullptr) {
    pending_releases->push_back(std::move(query));
    return;
  }
  std::vector<SharedQuery> pending;
  pending.push_back(std::move(query));
  pending_releases = &pending;
  while (!pending.empty()) {
    // Moved out before the reset, because the destructor may push to `pending` and reallocate it.
    SharedQuery next = std::move(pending.back());
    pending.pop_back();
    // Its destructor hands its own children to `pending`.
    next.reset();
  }
  // `pending` dies on return, so a pointer left set would dangle at the next release.
  pending_releases = nullptr;
}

}  // namespace korvane
