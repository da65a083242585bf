/*
 * Turns a tree of intermediate aggregation results into final results and writes those as JSON.
 * into_final_results matches the tree with the request by name, into_final picks the builder for
 * the kind of result, and the bucket builders call into_final_results again for their
 * sub-aggregations. Terms are ordered and cut after their sub-aggregations are final, whereas
 * histograms get their empty buckets before that step. The same AggregationLimits is handed down
 * the recursion, and an error ends the whole conversion. Writing follows the finished results with
 * a recursion of the same shape.
 */
#include "engine/src/aggregation/final_results.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/src/aggregation_error.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "engine/src/aggregation/fast_field_value.h"
#include "engine/src/aggregation/histogram_request.h"
#include "engine/src/aggregation/terms_aggregation_internal.h"

namespace korvane {

namespace {

using MetricKind = IntermediateMetricResult::Kind;

// A flat charge for an empty histogram bucket, multiplied by the estimated number of gaps before
// the buckets are made.
constexpr uint64_t kBytesPerEmptyBucket = 48;
// Finite rather than negative infinity. It starts the search for the largest histogram key, and it
// stands in for a missing sort value and for the open lower end of a range.
constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kHighest = std::numeric_limits<double>::max();
// Used when the request names no percents; a list given there replaces these rather than adding to
// them.
constexpr std::array<double, 7> kDefaultPercents{1, 5, 25, 50, 75, 95, 99};

Result<AggregationResult> into_final(IntermediateAggregationResult result, const Aggregation& request,
                                     AggregationLimits& limits);

KorvaneError unexpected(const char* text) { return KorvaneError::internal_error(text); }

// Gives the member name of a bucket in a keyed result. Different keys can share a text, such as
// the string "1" and the integer 1, and bucket_entries then treats them as the same member.
std::string key_text(const Key& key) {
  switch (key.kind()) {
    case Key::Kind::Str: return key.as_str();
    case Key::Kind::I64: return std::to_string(key.as_i64());
    case Key::Kind::U64: return std::to_string(key.as_u64());
    case Key::Kind::F64: return f64_plain_text(key.as_f64());
  }
  return {};
}

// Puts buckets in a list or, for keyed results, in pairs of text and bucket. Pairs keep the order
// of the incoming list, so callers must sort before calling. The search is linear, so the cost of
// a keyed result grows with the square of the bucket count.
template <class Entry>
BucketEntries<Entry> bucket_entries(std::vector<Entry> list, bool keyed) {
  BucketEntries<Entry> entries;
  if (!keyed) {
    entries.list = std::move(list);
    return entries;
  }
  // Made even for an empty list: its presence, not its size, tells the writer to emit an object
  // instead of an array.
  entries.keyed.emplace();
  for (Entry& entry : list) {
    std::string text = key_text(entry.key);
    auto found = std::find_if(entries.keyed->begin(), entries.keyed->end(),
                              [&](const auto& pair) { return pair.first == text; });
    if (found != entries.keyed->end()) {
      // When a key text repeats, the later bucket replaces the earlier one but keeps its place in
      // the order.
      found->second = std::move(entry);
    } else {
      entries.keyed->emplace_back(std::move(text), std::move(entry));
    }
  }
  return entries;
}

SingleMetricResult single(MetricKind kind, std::optional<double> value) { return SingleMetricResult{kind, value}; }

// One intermediate record serves the five single metrics and the full stats. Without values,
// average, minimum and maximum are none, because the stored extremes mean nothing and the division
// would be by zero; count and sum are still given. A sum of 10 over 4 values gives an average of
// 2.5.
AggregationResult stats_metric(MetricKind kind, const IntermediateStats& s) {
  const bool seen = s.count > 0;
  switch (kind) {
    case MetricKind::Average:
      return {single(kind, seen ? std::optional<double>(s.sum / static_cast<double>(s.count)) : std::nullopt)};
    case MetricKind::Count: return {single(kind, static_cast<double>(s.count))};
    case MetricKind::Max: return {single(kind, seen ? std::optional<double>(s.max) : std::nullopt)};
    case MetricKind::Min: return {single(kind, seen ? std::optional<double>(s.min) : std::nullopt)};
    case MetricKind::Sum: return {single(kind, s.sum)};
    default: {
      StatsResult stats{s.count, s.sum, std::nullopt, std::nullopt, std::nullopt};
      if (seen) {
        stats.min = s.min;
        stats.max = s.max;
        stats.avg = s.sum / static_cast<double>(s.count);
      }
      return {stats};
    }
  }
}

// Two inputs have similar names: sum_of_squares is divided into the variances, so it must hold the
// squared deviations from the mean, while sum_of_squares_elastic is passed on as the reported sum
// of squares. For the values 2, 4 and 6 the deviations add up to 8.
ExtendedStatsResult extended_stats_result(const IntermediateExtendedStats& e) {
  ExtendedStatsResult result;
  const uint64_t n = e.stats.count;
  result.count = n;
  result.sum = e.stats.sum;
  if (n >= 1) {
    result.min = e.stats.min;
    result.max = e.stats.max;
    result.avg = e.mean;
    result.sum_of_squares = e.sum_of_squares_elastic;
  }
  // The sampling variance divides by n - 1, so it needs two values; the population figures are
  // withheld for a single value as well. A deviation sum of 8 over 3 values gives a population
  // variance of about 2.67 and a sampling variance of 4.
  if (n >= 2) {
    const double population = e.sum_of_squares / static_cast<double>(n);
    const double sampling = e.sum_of_squares / static_cast<double>(n - 1);
    result.variance = population;
    result.variance_population = population;
    result.variance_sampling = sampling;
    const double deviation = std::sqrt(population);
    const double deviation_sampling = std::sqrt(sampling);
    result.std_deviation = deviation;
    result.std_deviation_population = deviation;
    result.std_deviation_sampling = deviation_sampling;
    // The values are matched to the fields by position, so a change in field order must be
    // repeated here. The first and last pairs use the population deviation and the middle pair the
    // sampling one. Mean 4, sigma 2 and a population deviation of 1.5 give the bounds 7 and 1.
    result.std_deviation_bounds = StandardDeviationBounds{
        e.mean + e.sigma * deviation,          e.mean - e.sigma * deviation,
        e.mean + e.sigma * deviation_sampling, e.mean - e.sigma * deviation_sampling,
        e.mean + e.sigma * deviation,          e.mean - e.sigma * deviation};
  }
  return result;
}

// Percents run from 0 to 100 and are divided by 100 for the sketch, so 95 asks for the quantile
// 0.95. The result stays not-a-number when the sketch is empty or the percent lies outside that
// range.
PercentilesResult percentiles_result(const DDSketch& sketch, const PercentilesAggregationReq& request) {
  PercentilesResult result;
  result.keyed = request.keyed;
  const std::vector<double> percents =
      request.percents ? *request.percents : std::vector<double>(kDefaultPercents.begin(), kDefaultPercents.end());
  for (double percent : percents) {
    double value = std::numeric_limits<double>::quiet_NaN();
    if (!sketch.empty()) {
      if (percent == 0.0) {
        value = sketch.min();
      } else if (percent == 100.0) {
        value = sketch.max();
      } else {
        value = sketch.quantile(percent / 100.0).value_or(value);
      }
    }
    // A keyed result becomes a JSON object, so a repeated percent updates its first entry instead
    // of adding a second one. The list form keeps repeats.
    if (result.keyed) {
      auto found = std::find_if(result.values.begin(), result.values.end(),
                                [&](const auto& pair) { return pair.first == percent; });
      if (found != result.values.end()) {
        found->second = value;
        continue;
      }
    }
    result.values.emplace_back(percent, value);
  }
  return result;
}

// Takes the computer by value because sorting consumes it, and the document values are moved out
// of its hits.
TopHitsResult top_hits_result(TopHitsTopNComputer computer) {
  TopHitsResult result;
  const uint64_t from = computer.request.from.value_or(0);
  auto hits = std::move(computer.computer).into_sorted_vec();
  for (size_t i = 0; i < hits.size(); ++i) {
    // Paging happens after the sort: with "from" 2 and five hits, the hits at positions 2, 3 and 4
    // remain. A "from" at or past the end gives no hits.
    if (i < from) continue;
    TopHitsFinalHit hit;
    // The sort direction is needed for ranking alone, so just the value of each feature is kept.
    for (const DocValueAndOrder& value : hits[i].feature) hit.sort.push_back(value.value);
    hit.docvalue_fields = std::move(hits[i].doc.doc_values);
    result.hits.push_back(std::move(hit));
  }
  return result;
}

// The kind and the alternative held in the value must agree, since std::get throws on a mismatch.
// Percentiles are the one metric that reads the request here, for the percents and the keyed flag.
Result<AggregationResult> metric_result(IntermediateMetricResult metric, const Aggregation& request) {
  switch (metric.kind) {
    case MetricKind::ExtendedStats:
      return AggregationResult{extended_stats_result(std::get<IntermediateExtendedStats>(metric.value))};
    case MetricKind::Percentiles: {
      const auto* percentiles = request.as<PercentilesAggregationReq>();
      if (!percentiles) return make_error(unexpected("unexpected metric type"));
      return AggregationResult{percentiles_result(std::get<DDSketch>(metric.value), *percentiles)};
    }
    case MetricKind::TopHits:
      return AggregationResult{top_hits_result(std::move(std::get<TopHitsTopNComputer>(metric.value)))};
    case MetricKind::Cardinality: {
      // The estimate is a fraction in general, whereas a count of distinct values is reported
      // whole: 12.7 becomes 12.
      const double estimate = std::get<CardinalitySketch>(metric.value).sketch.estimate();
      return AggregationResult{single(MetricKind::Cardinality, std::trunc(estimate))};
    }
    default: return stats_metric(metric.kind, std::get<IntermediateStats>(metric.value));
  }
}

// Reduces the kinds of intermediate keys to the four kinds of a final key. An IP address becomes
// its text and a boolean becomes 0 or 1; the boolean is also the one case that sets key_as_string,
// which the caller's bucket keeps beside the number.
Key final_key(const IntermediateKey& key, std::optional<std::string>& key_as_string) {
  return std::visit(
      [&](const auto& value) -> Key {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Ipv6Addr>) {
          return Key::str(ip_addr_json_text(value));
        } else if constexpr (std::is_same_v<T, bool>) {
          key_as_string = value ? "true" : "false";
          return Key::u64(value ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return Key::str(value);
        } else if constexpr (std::is_same_v<T, double>) {
          return Key::f64(value);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return Key::i64(value);
        } else {
          return Key::u64(value);
        }
      },
      key.value);
}

// Keys of one kind by value, kinds in the order Str, I64, U64, F64.
int compare_keys(const Key& a, const Key& b) {
  // Compares the enumerators themselves, so reordering them in Key::Kind would change the order of
  // mixed keys.
  if (a.kind() != b.kind()) return a.kind() < b.kind() ? -1 : 1;
  switch (a.kind()) {
    case Key::Kind::Str: return a.as_str().compare(b.as_str()) < 0 ? -1 : (a.as_str() == b.as_str() ? 0 : 1);
    case Key::Kind::I64: return a.as_i64() < b.as_i64() ? -1 : (a.as_i64() > b.as_i64() ? 1 : 0);
    case Key::Kind::U64: return a.as_u64() < b.as_u64() ? -1 : (a.as_u64() > b.as_u64() ? 1 : 0);
    // Plain float comparison gives no consistent order once a not-a-number key is present, which
    // the sort needs; the total order does.
    case Key::Kind::F64: return f64_total_compare(a.as_f64(), b.as_f64());
  }
  return 0;
}

// None can mean two things, so "known" tells them apart: a valid property without a value, such as
// "avg" of no values, keeps it true, while a misspelt name sets it to false and sort_value makes
// that an error.
std::optional<double> stats_property(const StatsResult& stats, std::string_view property, bool& known) {
  known = true;
  if (property == "count") return static_cast<double>(stats.count);
  if (property == "sum") return stats.sum;
  if (property == "min") return stats.min;
  if (property == "max") return stats.max;
  if (property == "avg") return stats.avg;
  known = false;
  return std::nullopt;
}

std::optional<double> extended_stats_property(const ExtendedStatsResult& e, std::string_view property, bool& known) {
  known = true;
  if (property == "count") return static_cast<double>(e.count);
  if (property == "sum") return e.sum;
  if (property == "min") return e.min;
  if (property == "max") return e.max;
  if (property == "avg") return e.avg;
  if (property == "variance") return e.variance;
  if (property == "variance_sampling") return e.variance_sampling;
  if (property == "variance_population") return e.variance_population;
  if (property == "sum_of_squares") return e.sum_of_squares;
  if (property == "std_deviation") return e.std_deviation;
  if (property == "std_deviation_sampling") return e.std_deviation_sampling;
  if (property == "std_deviation_population") return e.std_deviation_population;
  const auto& bounds = e.std_deviation_bounds;
  // The bounds exist as a whole or not at all, so a bucket with fewer than two values gives none
  // for each of the six names, and the property still counts as known.
  auto bound = [&](double StandardDeviationBounds::*member) {
    return bounds ? std::optional<double>((*bounds).*member) : std::nullopt;
  };
  if (property == "std_deviation_bounds.lower") return bound(&StandardDeviationBounds::lower);
  if (property == "std_deviation_bounds.lower_population") return bound(&StandardDeviationBounds::lower_population);
  if (property == "std_deviation_bounds.lower_sampling") return bound(&StandardDeviationBounds::lower_sampling);
  if (property == "std_deviation_bounds.upper") return bound(&StandardDeviationBounds::upper);
  if (property == "std_deviation_bounds.upper_population") return bound(&StandardDeviationBounds::upper_population);
  if (property == "std_deviation_bounds.upper_sampling") return bound(&StandardDeviationBounds::upper_sampling);
  known = false;
  return std::nullopt;
}

// The value a bucket is ordered by for a sub-aggregation path; absent
// values sort as the lowest float.
Result<double> sort_value(const BucketEntry& bucket, const OrderPath& path) {
  auto found = bucket.sub_aggregation.entries.find(std::string(path.name));
  if (found == bucket.sub_aggregation.entries.end()) {
    return make_error(KorvaneError::internal_error("Can't find aggregation " + std::string(path.name) +
                                                   " in sub-aggregations"));
  }
  const auto& value = found->second.value;
  std::optional<double> result;
  bool known = true;
  // A single metric has just one value, so the property part of the path is not looked at and
  // "known" stays true.
  if (const auto* metric = std::get_if<SingleMetricResult>(&value)) {
    result = metric->value;
  } else if (const auto* stats = std::get_if<StatsResult>(&value)) {
    result = stats_property(*stats, path.property, known);
  } else if (const auto* extended = std::get_if<ExtendedStatsResult>(&value)) {
    result = extended_stats_property(*extended, path.property, known);
  } else if (std::holds_alternative<PercentilesResult>(value)) {
    return make_error(KorvaneError(AggregationError::invalid_request("percentiles can't be used to order")));
  } else if (std::holds_alternative<TopHitsResult>(value)) {
    return make_error(KorvaneError(AggregationError::invalid_request("top_hits can't be used to order")));
  } else {
    return make_error(KorvaneError::internal_error(
        "Tried to retrieve value from bucket aggregation. This is not supported and should not happen during "
        "collection phase, but should be caught during validation"));
  }
  if (!known) {
    return make_error(KorvaneError::invalid_argument("Unknown property " + std::string(path.property) +
                                                     " on stats metric aggregation"));
  }
  // Buckets without a value therefore come first in ascending order and last in descending order.
  // Negative infinity is still below them in the total order used by order_terms.
  return result.value_or(kLowest);
}

// Sorts the buckets in place by key, document count or the value of a sub-aggregation. Ties keep
// their incoming order for keys and sub-aggregation values; the sort by count makes no such
// promise.
Result<void> order_terms(std::vector<BucketEntry>& buckets, const CustomOrder& order) {
  const bool asc = order.order == OrderDirection::Asc;
  switch (order.target.kind) {
    case OrderTarget::Kind::Key:
      std::stable_sort(buckets.begin(), buckets.end(), [asc](const BucketEntry& a, const BucketEntry& b) {
        const int by_key = compare_keys(a.key, b.key);
        return asc ? by_key < 0 : by_key > 0;
      });
      return {};
    case OrderTarget::Kind::Count:
      std::sort(buckets.begin(), buckets.end(), [asc](const BucketEntry& a, const BucketEntry& b) {
        return asc ? a.doc_count < b.doc_count : a.doc_count > b.doc_count;
      });
      return {};
    case OrderTarget::Kind::SubAggregation: {
      const OrderPath path = split_order_path(order.target.path);
      // The sort values are read into pairs of value and bucket index first. A failing lookup thus
      // returns its error before a bucket is moved, which could not be done from within the
      // comparison, and the lookup by name runs once per bucket.
      std::vector<std::pair<double, size_t>> keys;
      keys.reserve(buckets.size());
      for (size_t i = 0; i < buckets.size(); ++i) keys.emplace_back(KV_TRY(sort_value(buckets[i], path)), i);
      std::stable_sort(keys.begin(), keys.end(), [asc](const auto& a, const auto& b) {
        const int by_value = f64_total_compare(a.first, b.first);
        return asc ? by_value < 0 : by_value > 0;
      });
      std::vector<BucketEntry> sorted;
      sorted.reserve(buckets.size());
      // The indices are a permutation, so no bucket is moved from twice.
      for (const auto& key : keys) sorted.push_back(std::move(buckets[key.second]));
      buckets = std::move(sorted);
      return {};
    }
  }
  return {};
}

// Filters, finalizes, orders and then cuts the buckets, in that order: ordering may read finished
// sub-aggregations, and cutting must keep the first buckets of the final order.
Result<AggregationResult> terms_result(IntermediateTermBucketResult terms, const Aggregation& request,
                                       AggregationLimits& limits) {
  const auto* record = request.as<TermsAggregation>();
  if (!record) return make_error(unexpected("unexpected aggregation, expected term aggregation"));
  const TermsAggregationInternal req = TermsAggregationInternal::from_req(*record);
  TermsResult result;
  for (auto& [key, entry] : terms.entries) {
    // Buckets below the minimum vanish without being added to sum_other_doc_count, and their
    // sub-aggregations are not worked out.
    if (entry.doc_count < req.min_doc_count) continue;
    BucketEntry bucket;
    bucket.key = final_key(key, bucket.key_as_string);
    bucket.doc_count = entry.doc_count;
    bucket.sub_aggregation = KV_TRY(into_final_results(std::move(entry.sub_aggregation), request.sub_aggregation, limits));
    result.buckets.push_back(std::move(bucket));
  }
  KV_CHECK(order_terms(result.buckets, req.order));
  result.sum_other_doc_count = terms.sum_other_doc_count;
  if (result.buckets.size() > req.size) {
    // Documents of the buckets cut off by the size join those already counted as others. With size
    // 2, counts 9, 5, 3 and 1 and a prior sum of 4, the sum becomes 8. This must run before the
    // resize, which destroys those buckets.
    for (size_t i = req.size; i < result.buckets.size(); ++i) result.sum_other_doc_count += result.buckets[i].doc_count;
    result.buckets.resize(req.size);
  }
  // Left unset otherwise, which makes write_result omit the member altogether.
  if (req.show_term_doc_count_error) result.doc_count_error_upper_bound = terms.doc_count_error_upper_bound;
  return AggregationResult{std::move(result)};
}

// The distance between two grid positions, subtracted as unsigned because the signed difference
// can overflow; the full int64 range gives UINT64_MAX. From -2 to 3 it is 5. One position and a
// reversed range both give 0, so the caller must test last >= first itself.
uint64_t saturating_span(int64_t first, int64_t last) {
  if (last <= first) return 0;
  return static_cast<uint64_t>(last) - static_cast<uint64_t>(first);
}

// Works in one of two ways. A positive min_doc_count drops the buckets below it and fills nothing;
// otherwise the gaps between the lowest and highest key are filled with empty buckets, with the
// range adjusted by the request's bounds.
Result<AggregationResult> histogram_result(IntermediateHistogramBucketResult histogram, const Aggregation& request,
                                           AggregationLimits& limits) {
  if (!request.as<HistogramAggregation>() && !request.as<DateHistogramAggregationReq>()) {
    return make_error(unexpected("unexpected aggregation, expected histogram aggregation"));
  }
  HistogramAggregation req = KV_TRY(histogram_request_of(request));
  // Date keys are in nanoseconds here, so the interval, offset and bounds must be brought to the
  // same unit before grid positions are computed from them.
  if (histogram.is_date_agg) normalize_histogram_to_ns(req);
  std::vector<IntermediateHistogramBucketEntry> buckets;
  if (req.min_doc_count.value_or(0) > 0) {
    for (auto& bucket : histogram.buckets) {
      if (bucket.doc_count >= *req.min_doc_count) buckets.push_back(std::move(bucket));
    }
  } else {
    // The range starts reversed. With neither buckets nor extended bounds it stays so, last ends
    // below first, and nothing is filled.
    double min = kHighest;
    double max = kLowest;
    for (const auto& bucket : histogram.buckets) {
      // A not-a-number key has no place on the grid and must not influence its ends.
      if (std::isnan(bucket.key)) continue;
      min = std::min(min, bucket.key);
      max = std::max(max, bucket.key);
    }
    // Extended bounds can only widen the range, so buckets outside them still count.
    if (req.extended_bounds) {
      min = std::min(min, req.extended_bounds->min);
      max = std::max(max, req.extended_bounds->max);
    }
    // Applied after the extended bounds, so the hard ones win: extended bounds 0 to 100 with hard
    // bounds 10 to 50 fill from 10 to 50.
    if (req.hard_bounds) {
      min = std::max(min, req.hard_bounds->min);
      max = std::min(max, req.hard_bounds->max);
    }
    const double offset = req.offset.value_or(0.0);
    const double interval = req.interval;
    // Finds the grid position at or below a value. With interval 5 and offset 1, a minimum of 6
    // gives position 1 and a maximum of 17 gives position 3, which stand for the keys 6 and 16.
    // The conversion saturates, so huge quotients stay defined.
    const int64_t first = saturating_f64_to_i64(std::floor((min - offset) / interval));
    const int64_t last = saturating_f64_to_i64(std::floor((max - offset) / interval));
    const uint64_t span = saturating_span(first, last);
    // Estimates the gaps as the span less the buckets already there, and as 0 when these outnumber
    // the span, since the unsigned subtraction would wrap.
    const uint64_t to_add = span > histogram.buckets.size() ? span - histogram.buckets.size() : 0;
    // Charged before any bucket is made: a wide range fails here instead of
    // making billions of buckets.
    uint64_t bytes;
    // A product that overflows is charged as the largest amount; the wrapped product could be
    // small and slip under the limit.
    if (__builtin_mul_overflow(to_add, kBytesPerEmptyBucket, &bytes)) bytes = std::numeric_limits<uint64_t>::max();
    KV_CHECK(limits.add_memory_consumed(bytes));
    // The keys first..last alone are a lower bound of the final bucket count.
    if (last >= first) KV_CHECK(limits.validate_bucket_count(span == UINT64_MAX ? span : span + 1));
    // Built once and copied into each empty bucket, so that empty buckets hold the same
    // sub-aggregations as filled ones.
    const IntermediateAggregationResults empty_sub = IntermediateAggregationResults::empty_from_req(request.sub_aggregation);
    // Merges the existing buckets with the grid in one pass, which needs them sorted by ascending
    // key. Buckets whose keys fall before, between or after the grid keys are passed through
    // rather than dropped.
    auto existing = histogram.buckets.begin();
    if (last >= first) {
      // The loop ends by the break at its foot instead of a condition, because last may be the
      // largest int64 and stepping past it would overflow.
      for (int64_t position = first;; ++position) {
        // Computed afresh from the position, so rounding errors do not add up as they would by
        // adding the interval again and again.
        const double key = static_cast<double>(position) * interval + offset;
        while (existing != histogram.buckets.end() && existing->key < key) buckets.push_back(std::move(*existing++));
        // Smaller keys were taken just before, so not being larger means the bucket sits on this
        // grid key. Existing keys 10 and 30 with interval 10 give 10, an empty 20, then 30.
        if (existing != histogram.buckets.end() && !(key < existing->key)) {
          buckets.push_back(std::move(*existing++));
        } else {
          buckets.push_back(IntermediateHistogramBucketEntry{key, 0, empty_sub});
        }
        if (position == last) break;
      }
    }
    while (existing != histogram.buckets.end()) buckets.push_back(std::move(*existing++));
  }
  std::vector<BucketEntry> entries;
  entries.reserve(buckets.size());
  // Runs after filling, so empty buckets go through the same conversion of sub-aggregations and
  // dates as the others.
  for (auto& bucket : buckets) {
    BucketEntry entry;
    entry.key = Key::f64(bucket.key);
    entry.doc_count = bucket.doc_count;
    entry.sub_aggregation = KV_TRY(into_final_results(std::move(bucket.sub_aggregation), request.sub_aggregation, limits));
    // The text is made from the nanosecond key, while the numeric key is given in milliseconds:
    // 1,500,000,000 becomes 1500.
    if (histogram.is_date_agg) {
      entry.key_as_string = date_text(saturating_f64_to_i64(bucket.key));
      entry.key = Key::f64(bucket.key / 1'000'000.0);
    }
    entries.push_back(std::move(entry));
  }
  return AggregationResult{HistogramResult{bucket_entries(std::move(entries), req.keyed)}};
}

// Converts the range buckets without adding or dropping some, then puts them in order of their
// lower bound.
Result<AggregationResult> range_result(IntermediateRangeBucketResult range, const Aggregation& request,
                                       AggregationLimits& limits) {
  const auto* record = request.as<RangeAggregation>();
  if (!record) return make_error(unexpected("unexpected aggregation, expected range aggregation"));
  std::vector<RangeBucketEntry> entries;
  entries.reserve(range.buckets.size());
  const bool is_date = range.column_type == ColumnType::DateTime;
  for (auto& [text, bucket] : range.buckets) {
    RangeBucketEntry entry;
    entry.key = Key::str(bucket.key);
    entry.doc_count = bucket.doc_count;
    entry.sub_aggregation = KV_TRY(into_final_results(std::move(bucket.sub_aggregation), request.sub_aggregation, limits));
    entry.from = bucket.from;
    entry.to = bucket.to;
    // Date texts stand beside the numeric bounds, which stay as they were. An open end has neither
    // number nor text.
    if (is_date) {
      if (bucket.from) entry.from_as_string = date_text(saturating_f64_to_i64(*bucket.from));
      if (bucket.to) entry.to_as_string = date_text(saturating_f64_to_i64(*bucket.to));
    }
    entries.push_back(std::move(entry));
  }
  // A range without a lower bound counts as starting at the lowest float and so comes first;
  // ranges with the same start keep their incoming order. This precedes bucket_entries because a
  // keyed result takes over the list's order.
  std::stable_sort(entries.begin(), entries.end(), [](const RangeBucketEntry& a, const RangeBucketEntry& b) {
    return f64_total_compare(a.from.value_or(kLowest), b.from.value_or(kLowest)) < 0;
  });
  return AggregationResult{RangeResult{bucket_entries(std::move(entries), record->keyed)}};
}

// Chooses by the position of the alternative in the variant, so the order of the variant's types
// is part of the contract: metric, range, histogram, terms. A new or moved type needs a change
// here too.
Result<AggregationResult> into_final(IntermediateAggregationResult result, const Aggregation& request,
                                     AggregationLimits& limits) {
  switch (result.value.index()) {
    case 0: return metric_result(std::move(std::get<0>(result.value)), request);
    case 1: return range_result(std::move(std::get<1>(result.value)), request, limits);
    case 2: return histogram_result(std::move(std::get<2>(result.value)), request, limits);
    default: return terms_result(std::move(std::get<3>(result.value)), request, limits);
  }
}

// Counts a bucket as one plus the buckets nested in it: three buckets holding two sub-buckets each
// give 9. It reads whichever form, keyed or list, bucket_entries filled.
template <class Entries>
uint64_t entries_bucket_count(const Entries& entries) {
  uint64_t count = 0;
  auto add = [&](const auto& entry) { count += 1 + entry.sub_aggregation.bucket_count(); };
  if (entries.keyed) {
    for (const auto& pair : *entries.keyed) add(pair.second);
  } else {
    for (const auto& entry : entries.list) add(entry);
  }
  return count;
}

// An absent value is written as null, so the member stays present for readers of the JSON.
void write_optional(JsonWriter& writer, const std::optional<double>& value) {
  if (value) {
    writer.f64_value(*value);
  } else {
    writer.null_value();
  }
}

// Strings are quoted and numbers are not. Boolean keys arrive as 0 or 1 from final_key, with
// "true" or "false" in the bucket's key_as_string.
void write_key(JsonWriter& writer, const Key& key) {
  switch (key.kind()) {
    case Key::Kind::Str: writer.string_value(key.as_str()); break;
    case Key::Kind::I64: writer.i64_value(key.as_i64()); break;
    case Key::Kind::U64: writer.u64_value(key.as_u64()); break;
    case Key::Kind::F64: writer.f64_value(key.as_f64()); break;
  }
}

// Declared ahead because the writers call one another in a circle: a bucket writes its
// sub-aggregations, these write results, and results write buckets.
void write_sub_aggregations(JsonWriter& writer, const AggregationResults& results);
void write_result(JsonWriter& writer, const AggregationResult& result);

// Sub-aggregations become direct members of the bucket's object, next to "key" and "doc_count",
// with no object around them.
void write_bucket(JsonWriter& writer, const BucketEntry& bucket) {
  writer.begin_object();
  if (bucket.key_as_string) {
    writer.key("key_as_string");
    writer.string_value(*bucket.key_as_string);
  }
  writer.key("key");
  write_key(writer, bucket.key);
  writer.key("doc_count");
  writer.u64_value(bucket.doc_count);
  write_sub_aggregations(writer, bucket.sub_aggregation);
  writer.end_object();
}

// Differs from write_bucket in the bounds: an open end is left out, not written as null.
void write_range_bucket(JsonWriter& writer, const RangeBucketEntry& bucket) {
  writer.begin_object();
  writer.key("key");
  write_key(writer, bucket.key);
  writer.key("doc_count");
  writer.u64_value(bucket.doc_count);
  write_sub_aggregations(writer, bucket.sub_aggregation);
  if (bucket.from) {
    writer.key("from");
    writer.f64_value(*bucket.from);
  }
  if (bucket.to) {
    writer.key("to");
    writer.f64_value(*bucket.to);
  }
  if (bucket.from_as_string) {
    writer.key("from_as_string");
    writer.string_value(*bucket.from_as_string);
  }
  if (bucket.to_as_string) {
    writer.key("to_as_string");
    writer.string_value(*bucket.to_as_string);
  }
  writer.end_object();
}

// The presence of the keyed form decides between an object, with the key texts as member names,
// and an array in list order. The entry writer is passed in because range buckets have bounds to
// write and histogram buckets do not.
template <class Entry, class WriteEntry>
void write_bucket_entries(JsonWriter& writer, const BucketEntries<Entry>& entries, WriteEntry write_entry) {
  writer.begin_object();
  writer.key("buckets");
  if (entries.keyed) {
    writer.begin_object();
    for (const auto& [text, entry] : *entries.keyed) {
      writer.key(text);
      write_entry(writer, entry);
    }
    writer.end_object();
  } else {
    writer.begin_array();
    for (const Entry& entry : entries.list) write_entry(writer, entry);
    writer.end_array();
  }
  writer.end_object();
}

void write_member(JsonWriter& writer, std::string_view name, const std::optional<double>& value) {
  writer.key(name);
  write_optional(writer, value);
}

// "count", "sum", "min", "max", "avg" of stats and extended stats.
template <class Stats>
void write_stats_members(JsonWriter& writer, const Stats& stats) {
  writer.key("count");
  writer.u64_value(stats.count);
  writer.key("sum");
  writer.f64_value(stats.sum);
  write_member(writer, "min", stats.min);
  write_member(writer, "max", stats.max);
  write_member(writer, "avg", stats.avg);
}

// Each branch writes exactly one JSON object. The caller has just written a member name, so
// writing nothing or two values would break the document.
void write_result(JsonWriter& writer, const AggregationResult& result) {
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, SingleMetricResult>) {
          writer.begin_object();
          write_member(writer, "value", value.value);
          writer.end_object();
        } else if constexpr (std::is_same_v<T, StatsResult>) {
          writer.begin_object();
          write_stats_members(writer, value);
          writer.end_object();
        } else if constexpr (std::is_same_v<T, ExtendedStatsResult>) {
          writer.begin_object();
          write_stats_members(writer, value);
          write_member(writer, "sum_of_squares", value.sum_of_squares);
          write_member(writer, "variance", value.variance);
          write_member(writer, "variance_population", value.variance_population);
          write_member(writer, "variance_sampling", value.variance_sampling);
          write_member(writer, "std_deviation", value.std_deviation);
          write_member(writer, "std_deviation_population", value.std_deviation_population);
          write_member(writer, "std_deviation_sampling", value.std_deviation_sampling);
          writer.key("std_deviation_bounds");
          // With fewer than two values the whole member is null, rather than an object with six
          // nulls.
          if (const auto& bounds = value.std_deviation_bounds) {
            writer.begin_object();
            write_member(writer, "upper", bounds->upper);
            write_member(writer, "lower", bounds->lower);
            write_member(writer, "upper_sampling", bounds->upper_sampling);
            write_member(writer, "lower_sampling", bounds->lower_sampling);
            write_member(writer, "upper_population", bounds->upper_population);
            write_member(writer, "lower_population", bounds->lower_population);
            writer.end_object();
          } else {
            writer.null_value();
          }
          writer.end_object();
        } else if constexpr (std::is_same_v<T, PercentilesResult>) {
          writer.begin_object();
          writer.key("values");
          // The keyed form uses percent_key_text for its names, giving "50.0" for 50, while the
          // list form writes the percent as a number in an object of its own.
          if (value.keyed) {
            writer.begin_object();
            for (const auto& [percent, quantile] : value.values) {
              writer.key(percent_key_text(percent));
              writer.f64_value(quantile);
            }
            writer.end_object();
          } else {
            writer.begin_array();
            for (const auto& [percent, quantile] : value.values) {
              writer.begin_object();
              writer.key("key");
              writer.f64_value(percent);
              writer.key("value");
              writer.f64_value(quantile);
              writer.end_object();
            }
            writer.end_array();
          }
          writer.end_object();
        } else if constexpr (std::is_same_v<T, TopHitsResult>) {
          writer.begin_object();
          writer.key("hits");
          writer.begin_array();
          for (const TopHitsFinalHit& hit : value.hits) {
            writer.begin_object();
            writer.key("sort");
            writer.begin_array();
            // The codes are written as the unsigned numbers they are stored as, without turning
            // them back into column values. Null marks a hit that has no value for that sort field
            // and keeps the later ones in position.
            for (const auto& code : hit.sort) {
              if (code) {
                writer.u64_value(*code);
              } else {
                writer.null_value();
              }
            }
            writer.end_array();
            // Left out when the hit carries no document values, unlike "sort", which is written
            // even when empty.
            if (!hit.docvalue_fields.empty()) {
              writer.key("docvalue_fields");
              writer.begin_object();
              for (const auto& [name, values] : hit.docvalue_fields) {
                writer.key(name);
                writer.begin_array();
                for (const OwnedValue& doc_value : values) doc_value.serialize_json(writer);
                writer.end_array();
              }
              writer.end_object();
            }
            writer.end_object();
          }
          writer.end_array();
          writer.end_object();
        } else if constexpr (std::is_same_v<T, RangeResult>) {
          write_bucket_entries(writer, value.buckets, write_range_bucket);
        } else if constexpr (std::is_same_v<T, HistogramResult>) {
          write_bucket_entries(writer, value.buckets, write_bucket);
        } else {
          // This branch takes what the others leave, the terms result. It has no keyed form, so
          // its buckets are written straight into an array in the order set by order_terms.
          writer.begin_object();
          writer.key("buckets");
          writer.begin_array();
          for (const BucketEntry& bucket : value.buckets) write_bucket(writer, bucket);
          writer.end_array();
          writer.key("sum_other_doc_count");
          writer.u64_value(value.sum_other_doc_count);
          if (value.doc_count_error_upper_bound) {
            writer.key("doc_count_error_upper_bound");
            writer.u64_value(*value.doc_count_error_upper_bound);
          }
          writer.end_object();
        }
      },
      result.value);
}

// Writes members without opening an object, so the caller must have one open. That lets write_json
// and the bucket writers share it.
void write_sub_aggregations(JsonWriter& writer, const AggregationResults& results) {
  for (const auto& [name, result] : results.entries) {
    writer.key(name);
    write_result(writer, result);
  }
}

}  // namespace

// Converts in two passes: first the results present in the tree, then the requested aggregations
// it lacks. The output thus has an entry for each requested name, and a name unknown to the
// request is an internal error.
Result<AggregationResults> into_final_results(IntermediateAggregationResults tree, const Aggregations& request,
                                              AggregationLimits& limits) {
  AggregationResults results;
  for (auto& [name, result] : tree.entries()) {
    const Aggregation* entry = request.find(name);
    if (!entry) {
      return make_error(KorvaneError::internal_error(
          "Could not find key " + name + " in request keys. This probably means that "
          "add_intermediate_aggregation_result passed the wrong agg object."));
    }
    results.entries.emplace(name, KV_TRY(into_final(std::move(result), *entry, limits)));
  }
  // An aggregation without an intermediate result is finalized from an empty one, so it takes the
  // usual path and gets the same shape as one that saw no documents. This can add histogram
  // buckets when extended bounds are set.
  for (const NamedAggregation& named : request) {
    if (results.entries.count(named.name) != 0) continue;
    results.entries.emplace(named.name, KV_TRY(into_final(IntermediateAggregationResult::empty_from_req(named.aggregation),
                                                          named.aggregation, limits)));
  }
  return results;
}

// Counts buckets at all depths. Metrics add nothing, and terms are counted apart from the others
// because their buckets are a plain vector without a keyed form.
uint64_t AggregationResults::bucket_count() const {
  uint64_t count = 0;
  for (const auto& [name, result] : entries) {
    if (const auto* range = std::get_if<RangeResult>(&result.value)) {
      count += entries_bucket_count(range->buckets);
    } else if (const auto* histogram = std::get_if<HistogramResult>(&result.value)) {
      count += entries_bucket_count(histogram->buckets);
    } else if (const auto* terms = std::get_if<TermsResult>(&result.value)) {
      for (const BucketEntry& bucket : terms->buckets) count += 1 + bucket.sub_aggregation.bucket_count();
    }
  }
  return count;
}

// Supplies the outer object that write_sub_aggregations expects, so empty results are written as
// an empty object.
void AggregationResults::write_json(JsonWriter& writer) const {
  writer.begin_object();
  write_sub_aggregations(writer, *this);
  writer.end_object();
}

std::string AggregationResults::to_json() const {
  std::string out;
  JsonWriter writer(out, JsonLayout::Compact);
  write_json(writer);
  return out;
}

// Whole percents get a decimal part so that names look alike: "50" becomes "50.0", while "99.9"
// already has a point and stays.
std::string percent_key_text(double percent) {
  std::string text = f64_plain_text(percent);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace korvane
