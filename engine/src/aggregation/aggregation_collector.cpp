/*
 * Runs an aggregation request over the matches of a query and writes the outcome as JSON. One
 * weight serves all segments: each segment yields an intermediate tree, the trees are merged, and
 * the merged tree is finalized and checked against the bucket limit. Within a segment, documents
 * go down the collector tree in blocks, then the tree is flushed, and only then is its result
 * taken. Deletions and the kind of weight decide which of three feeding paths is used.
 */
#include "engine/src/aggregation/aggregation_collector.h"

#include <algorithm>
#include <array>
#include <vector>

#include "engine/src/aggregation/final_results.h"
#include "engine/src/aggregation/segment_collector.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/enable_scoring.h"

namespace korvane {

namespace {

constexpr size_t kStagingSize = 64;
constexpr size_t kGatheredSize = 4096;

}  // namespace

Result<IntermediateAggregationResults> AggregationCollector::collect_segment(const Weight& weight,
                                                                             uint32_t segment_ordinal,
                                                                             const SegmentReader& segment) const {
  AggregationsWithAccessor level = KV_TRY(AggregationsWithAccessor::build(*request_, segment, segment_ordinal, limits_));
  SegmentCollectorBox root = KV_TRY(build_segment_agg_collector(level));
  // The block callbacks return nothing, so a collector's error is parked here. Later documents are
  // then passed over, and the error is returned once the walk has ended.
  std::optional<KorvaneError> failure;
  std::array<uint32_t, kStagingSize> staged;
  size_t num_staged = 0;
  std::vector<uint32_t> gathered;
  size_t num_gathered = 0;
  // Only the paths without deletions gather into this buffer; with deletions the live ids go
  // through staged instead.
  if (!segment.alive_bitset()) gathered.resize(kGatheredSize);
  const std::optional<AliveBitSet>& alive = segment.alive_bitset();
  Result<void> run;
  if (alive) {
    run = weight.for_each_no_score(segment, [&](std::span<const DocId> docs) {
      for (DocId doc : docs) {
        if (failure || !alive->is_alive(doc)) continue;
        staged[num_staged++] = doc;
        if (num_staged == kStagingSize) {
          if (Result<void> collected = root->collect_block(staged, level); !collected) failure = collected.error();
          num_staged = 0;
        }
      }
    });
  } else if (dynamic_cast<const AllWeight*>(&weight) != nullptr) {
    // Every document: the blocks the weight's would be gathered into are
    // made here, with no scorer to walk and no ids to copy.
    DocId* ids = gathered.data();
    for (DocId first = 0; first < segment.max_doc() && !failure; first += kGatheredSize) {
#pragma GCC unroll 16
      // The block is filled whole even at the end of the segment, which keeps the loop count
      // fixed, and only the first count ids are handed on. With max_doc 5000 the second block
      // holds 4096 to 8191, of which 904 are passed.
      for (DocId i = 0; i < kGatheredSize; ++i) ids[i] = first + i;
      const size_t count = std::min<size_t>(kGatheredSize, segment.max_doc() - first);
      if (Result<void> collected = root->collect_block(std::span(gathered.data(), count), level); !collected) {
        failure = collected.error();
      }
    }
  } else {
    // The weight's blocks are gathered into larger ones: fewer calls down the
    // collector tree, and runs of consecutive documents decode in bulk.
    run = weight.for_each_no_score(segment, [&](std::span<const DocId> docs) {
      if (failure) return;
      // Makes room before the copy below: with 4000 ids gathered and 128 arriving, 4128 exceeds
      // 4096, so the 4000 are collected first.
      if (num_gathered + docs.size() > gathered.size()) {
        if (Result<void> collected = root->collect_block(std::span(gathered.data(), num_gathered), level); !collected) {
          failure = collected.error();
          return;
        }
        num_gathered = 0;
      }
      // A block that exceeds the whole buffer is collected directly. Anything gathered earlier was
      // handed on just above, so the order of documents is kept.
      if (docs.size() > gathered.size()) {
        if (Result<void> collected = root->collect_block(docs, level); !collected) failure = collected.error();
        return;
      }
      std::copy(docs.begin(), docs.end(), gathered.begin() + static_cast<std::ptrdiff_t>(num_gathered));
      num_gathered += docs.size();
    });
  }
  // An error of the walk itself is returned in preference to a parked collector error.
  KV_CHECK(std::move(run));
  if (failure) return make_error(std::move(*failure));
  if (num_gathered > 0) KV_CHECK(root->collect_block(std::span(gathered.data(), num_gathered), level));
  // Hands on the rest of the deletion path, fewer than 64 ids. On the other paths this block is
  // empty.
  KV_CHECK(root->collect_block(std::span<const uint32_t>(staged.data(), num_staged), level));
  KV_CHECK(root->flush(level));
  IntermediateAggregationResults results;
  KV_CHECK(root->add_intermediate_aggregation_result(level, results));
  return results;
}

Result<IntermediateAggregationResults> AggregationCollector::collect(const Searcher& searcher,
                                                                     const Query& query) const {
  WeightPtr weight = KV_TRY(query.weight(EnableScoring::disabled_from_searcher(searcher, searcher.schema())));
  std::vector<IntermediateAggregationResults> trees;
  trees.reserve(searcher.num_segments());
  for (uint32_t ordinal = 0; ordinal < searcher.num_segments(); ++ordinal) {
    trees.push_back(KV_TRY(collect_segment(*weight, ordinal, *searcher.segment_readers()[ordinal])));
  }
  if (trees.empty()) return IntermediateAggregationResults();
  // With three segments, tree 2 takes in tree 0 and then tree 1.
  IntermediateAggregationResults merged = std::move(trees.back());
  trees.pop_back();
  for (IntermediateAggregationResults& tree : trees) KV_CHECK(merged.merge_fruits(std::move(tree)));
  return merged;
}

Result<std::string> aggregate_to_json(const Searcher& searcher, const Query& query, const Aggregations& request,
                                      AggregationLimits limits) {
  const AggregationCollector collector(request, limits);
  IntermediateAggregationResults merged = KV_TRY(collector.collect(searcher, query));
  // A copy starts its own account on the shared counter, so memory charged to it is given back
  // when this function returns.
  AggregationLimits final_limits(limits);
  const AggregationResults results = KV_TRY(into_final_results(std::move(merged), request, final_limits));
  KV_CHECK(limits.validate_bucket_count(results.bucket_count()));
  return results.to_json();
}

}  // namespace korvane
