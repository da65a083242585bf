/*
 * Merges the aggregation results of segments into one tree and builds the empty tree for a
 * request. Control descends by level: IntermediateAggregationResults pairs results by name,
 * IntermediateAggregationResult picks the merge for metrics, ranges, histograms or terms, and the
 * bucket merges call back into it for the sub-aggregations of shared buckets. The left side
 * absorbs the right, which is handed over and used up. Mismatched kinds come back as errors and
 * are not converted. Key ordering and range key texts are defined here too, as equal keys decide
 * which buckets meet.
 */
#include "engine/src/aggregation/intermediate_results.h"

#include <utility>

#include "common/src/aggregation_error.h"
#include "common/src/date_time.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "engine/src/aggregation/fast_field_value.h"

namespace korvane {

namespace {

KorvaneError merge_mismatch(const char* text) { return KorvaneError(AggregationError::internal_error(text)); }

Result<void> merge_metric(IntermediateMetricResult& self, IntermediateMetricResult other) {
  // Both tests are needed: Average and Max share the IntermediateStats alternative and differ only
  // in kind, while the std::get calls below throw unless both sides hold the alternative they
  // name.
  if (self.kind != other.kind || self.value.index() != other.value.index()) {
    return make_error(merge_mismatch("incompatible fruit types in tree or missing merge_fruits handler"));
  }
  switch (self.kind) {
    case IntermediateMetricResult::Kind::ExtendedStats:
      std::get<IntermediateExtendedStats>(self.value).merge(std::get<IntermediateExtendedStats>(other.value));
      return {};
    case IntermediateMetricResult::Kind::Percentiles: {
      auto merged = std::get<DDSketch>(self.value).merge(std::get<DDSketch>(other.value));
      if (!merged) {
        return make_error(KorvaneError(AggregationError::internal_error(
            "Error while merging percentiles " + std::string(dd_sketch_merge_error_name(merged.error())))));
      }
      return {};
    }
    case IntermediateMetricResult::Kind::Cardinality: {
      auto merged =
          std::get<CardinalitySketch>(self.value).sketch.merge(std::get<CardinalitySketch>(other.value).sketch);
      if (!merged) {
        return make_error(KorvaneError(AggregationError::internal_error(
            "Error while merging cardinality " + std::string(hyper_log_log_merge_error_name(merged.error())))));
      }
      return {};
    }
    case IntermediateMetricResult::Kind::TopHits: {
      TopHitsTopNComputer& mine = std::get<TopHitsTopNComputer>(self.value);
      TopHitsTopNComputer& theirs = std::get<TopHitsTopNComputer>(other.value);
      // The other side's hits are moved out and pushed one by one into this computer, which alone
      // then decides what is kept.
      for (auto& entry : std::move(theirs.computer).into_sorted_vec()) {
        mine.computer.push(std::move(entry.feature), std::move(entry.doc));
      }
      return {};
    }
    // Average, Count, Max, Min, Stats and Sum share the IntermediateStats state, so one merge
    // serves them; the kind only records which figure was asked for.
    default:
      std::get<IntermediateStats>(self.value).merge(std::get<IntermediateStats>(other.value));
      return {};
  }
}

// Buckets of equal keys merge; the others move over unchanged.
template <class Map>
Result<void> merge_keyed_buckets(Map& self, Map& other) {
  for (auto& [key, entry] : self) {
    auto found = other.find(key);
    if (found == other.end()) continue;
    entry.doc_count += found->second.doc_count;
    KV_CHECK(entry.sub_aggregation.merge_fruits(std::move(found->second.sub_aggregation)));
    // With the shared keys erased, `other` holds just the keys that self lacks, and the map merge
    // below moves those nodes over without copying the buckets.
    other.erase(found);
  }
  self.merge(other);
  return {};
}

Result<void> merge_terms(IntermediateTermBucketResult& self, IntermediateTermBucketResult other) {
  KV_CHECK(merge_keyed_buckets(self.entries, other.entries));
  self.sum_other_doc_count += other.sum_other_doc_count;
  self.doc_count_error_upper_bound += other.doc_count_error_upper_bound;
  return {};
}

Result<void> merge_ranges(IntermediateRangeBucketResult& self, IntermediateRangeBucketResult other) {
  return merge_keyed_buckets(self.buckets, other.buckets);
}

// A two-pointer merge that relies on both sides being in ascending key order and keeps the result
// so. Keys 0, 10 merged with 10, 20 give 0, 10, 20, with the counts of the two 10 buckets added.
Result<void> merge_histograms(IntermediateHistogramBucketResult& self, IntermediateHistogramBucketResult other) {
  std::vector<IntermediateHistogramBucketEntry> merged;
  merged.reserve(self.buckets.size() + other.buckets.size());
  auto left = self.buckets.begin();
  auto right = other.buckets.begin();
  while (left != self.buckets.end() || right != other.buckets.end()) {
    if (right == other.buckets.end() || (left != self.buckets.end() && left->key < right->key)) {
      merged.push_back(std::move(*left++));
    } else if (left == self.buckets.end() || right->key < left->key) {
      merged.push_back(std::move(*right++));
    } else {
      left->doc_count += right->doc_count;
      KV_CHECK(left->sub_aggregation.merge_fruits(std::move(right->sub_aggregation)));
      merged.push_back(std::move(*left++));
      ++right;
    }
  }
  self.buckets = std::move(merged);
  return {};
}

// Starts with count 0, min at the largest double and max at the lowest, so the first result with
// values that is merged in supplies both.
IntermediateMetricResult stats_result(IntermediateMetricResult::Kind kind) {
  return IntermediateMetricResult{kind, IntermediateStats()};
}

}  // namespace

Result<void> IntermediateAggregationResults::push(const std::string& name, IntermediateAggregationResult result) {
  auto found = entries_.find(name);
  if (found == entries_.end()) {
    entries_.emplace(name, std::move(result));
    return {};
  }
  return found->second.merge_fruits(std::move(result));
}

Result<void> IntermediateAggregationResults::merge_fruits(IntermediateAggregationResults other) {
  for (auto& [name, result] : entries_) {
    // Only names that self already holds are looked up; an entry found in `other` alone is not
    // added, so self has to start with the names of the level, as empty_from_req provides.
    auto found = other.entries_.find(name);
    if (found == other.entries_.end()) continue;
    KV_CHECK(result.merge_fruits(std::move(found->second)));
  }
  return {};
}

IntermediateAggregationResults IntermediateAggregationResults::empty_from_req(const Aggregations& request) {
  IntermediateAggregationResults results;
  for (const NamedAggregation& entry : request) {
    results.entries_.emplace(entry.name, IntermediateAggregationResult::empty_from_req(entry.aggregation));
  }
  return results;
}

Result<void> IntermediateAggregationResult::merge_fruits(IntermediateAggregationResult other) {
  const bool self_metric = value.index() == 0;
  const bool other_metric = other.value.index() == 0;
  if (self_metric != other_metric) {
    return make_error(merge_mismatch("aggregation result type mismatch (mixed metric and buckets)"));
  }
  if (value.index() != other.value.index()) return make_error(merge_mismatch("try merge on different types"));
  // The case numbers follow the order of the alternatives in `value`: metric, range, histogram,
  // terms. Changing that order means changing these cases.
  switch (value.index()) {
    case 0:
      return merge_metric(std::get<0>(value), std::move(std::get<0>(other.value)));
    case 1:
      return merge_ranges(std::get<1>(value), std::move(std::get<1>(other.value)));
    case 2:
      return merge_histograms(std::get<2>(value), std::move(std::get<2>(other.value)));
    default:
      return merge_terms(std::get<3>(value), std::move(std::get<3>(other.value)));
  }
}

IntermediateAggregationResult IntermediateAggregationResult::empty_from_req(const Aggregation& request) {
  using Kind = IntermediateMetricResult::Kind;
  // An empty metric must carry the same kind and alternative that the segment collectors produce,
  // or merge_metric reports a mismatch when the first segment arrives.
  switch (request.kind()) {
    case AggregationKind::Range: return {IntermediateRangeBucketResult()};
    case AggregationKind::Histogram: return {IntermediateHistogramBucketResult{{}, false}};
    // The flag is is_date_agg. merge_histograms keeps the left side's value, so it has to be right
    // from the start.
    case AggregationKind::DateHistogram: return {IntermediateHistogramBucketResult{{}, true}};
    case AggregationKind::Terms: return {IntermediateTermBucketResult()};
    case AggregationKind::Average: return {stats_result(Kind::Average)};
    case AggregationKind::Count: return {stats_result(Kind::Count)};
    case AggregationKind::Max: return {stats_result(Kind::Max)};
    case AggregationKind::Min: return {stats_result(Kind::Min)};
    case AggregationKind::Stats: return {stats_result(Kind::Stats)};
    case AggregationKind::Sum: return {stats_result(Kind::Sum)};
    case AggregationKind::ExtendedStats:
      return {IntermediateMetricResult{Kind::ExtendedStats, IntermediateExtendedStats()}};
    case AggregationKind::Percentiles: return {IntermediateMetricResult{Kind::Percentiles, new_percentiles_sketch()}};
    case AggregationKind::TopHits:
      return {IntermediateMetricResult{Kind::TopHits, TopHitsTopNComputer(*request.as<TopHitsAggregationReq>())}};
    case AggregationKind::Cardinality: return {IntermediateMetricResult{Kind::Cardinality, CardinalitySketch()}};
  }
  return {IntermediateTermBucketResult()};
}

IntermediateKey IntermediateKey::from_key(const Key& key) {
  switch (key.kind()) {
    case Key::Kind::Str: return IntermediateKey{key.as_str()};
    case Key::Kind::I64: return IntermediateKey{key.as_i64()};
    case Key::Kind::U64: return IntermediateKey{key.as_u64()};
    case Key::Kind::F64: return IntermediateKey{key.as_f64()};
  }
  return IntermediateKey{std::string()};
}

bool IntermediateKeyLess::operator()(const IntermediateKey& a, const IntermediateKey& b) const {
  // An I64 key of 5 sorts before a U64 key of 1, since I64 comes earlier in the variant. Past this
  // line both sides hold the same alternative, which the std::get below needs.
  if (a.value.index() != b.value.index()) return a.value.index() < b.value.index();
  if (const double* left = std::get_if<double>(&a.value)) {
    // Plain < is false both ways for NaN, which would make NaN equivalent to every number and
    // break the ordering std::map depends on.
    return f64_total_compare(*left, std::get<double>(b.value)) < 0;
  }
  return a.value < b.value;
}

// Segment collectors and empty results both take their sketch from here, so the sketches that meet
// in merge_metric share one configuration.
DDSketch new_percentiles_sketch() { return DDSketch(DDSketchConfig{0.01, 2048, 1.0e-9}); }

std::string date_text(int64_t nanos) { return DateTime::from_timestamp_nanos(nanos).diagnostic(); }

std::string range_key_text(std::optional<ColumnType> column_type, uint64_t from, uint64_t to) {
  auto bound_text = [&](uint64_t code) {
    if (column_type == ColumnType::DateTime) return date_text(i64_from_code(code));
    // Without a column type the code is read as a plain u64, so code 10 prints as 10.
    return f64_plain_text(fast_field_to_f64(code, column_type.value_or(ColumnType::U64)));
  };
  // 0 and the largest u64 are the two ends of the code space, so a range covering all of it gives
  // "*-*".
  std::string text = from == 0 ? std::string("*") : bound_text(from);
  text += '-';
  text += to == std::numeric_limits<uint64_t>::max() ? std::string("*") : bound_text(to);
  return text;
}

}  // namespace korvane
