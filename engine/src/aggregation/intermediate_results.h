#pragma once

// Per-segment aggregation results that merge without the documents: counts,
// compensated sums, sketches, and bucket maps keyed by bucket key. Every
// segment's collectors fill one IntermediateAggregationResults; the trees of
// all segments merge into one, which final_results.h turns into the result
// JSON. Plain values: copies are deep.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "columnar/src/column_type.h"
#include "common/src/ip_addr.h"
#include "common/src/result.h"
#include "engine/src/aggregation/aggregation_request.h"
#include "engine/src/aggregation/cardinality_sketch.h"
#include "engine/src/aggregation/dd_sketch.h"
#include "engine/src/aggregation/hyper_log_log.h"
#include "engine/src/aggregation/intermediate_stats.h"
#include "engine/src/aggregation/top_hits_hit.h"

namespace korvane {

struct IntermediateAggregationResult;

// One request level's results by aggregation name.
class IntermediateAggregationResults {
 public:
  // Adds a collector's result; one already held under `name` (another
  // column of the same field) absorbs it.
  Result<void> push(const std::string& name, IntermediateAggregationResult result);
  // Merges `other`, a tree of the same request level, name by name.
  Result<void> merge_fruits(IntermediateAggregationResults other);
  // The empty result of every entry of the level.
  static IntermediateAggregationResults empty_from_req(const Aggregations& request);

  const std::map<std::string, IntermediateAggregationResult>& entries() const { return entries_; }
  std::map<std::string, IntermediateAggregationResult>& entries() { return entries_; }

 private:
  std::map<std::string, IntermediateAggregationResult> entries_;
};

// The key of a term bucket. Keys of different kinds never merge: I64 1,
// U64 1 and Bool true are three buckets.
struct IntermediateKey {
  enum class Kind : uint8_t { IpAddr, Bool, Str, F64, I64, U64 };
  std::variant<Ipv6Addr, bool, std::string, double, int64_t, uint64_t> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  static IntermediateKey from_key(const Key& key);
};
// A strict weak order: kind first, floats in their total order.
struct IntermediateKeyLess {
  bool operator()(const IntermediateKey& a, const IntermediateKey& b) const;
};

struct IntermediateTermBucketEntry {
  // Widened from the collectors' 32 bits: sums over many segments may pass 2^32.
  uint64_t doc_count = 0;
  IntermediateAggregationResults sub_aggregation;
};

struct IntermediateTermBucketResult {
  std::map<IntermediateKey, IntermediateTermBucketEntry, IntermediateKeyLess> entries;
  uint64_t sum_other_doc_count = 0;
  uint64_t doc_count_error_upper_bound = 0;
};

struct IntermediateRangeBucketEntry {
  // The requested key, or the key text of the bounds.
  std::string key;
  uint64_t doc_count = 0;
  IntermediateAggregationResults sub_aggregation;
  std::optional<double> from;
  std::optional<double> to;
};

struct IntermediateRangeBucketResult {
  // By the key text of the bounds, so that segments merge by bounds.
  std::map<std::string, IntermediateRangeBucketEntry> buckets;
  std::optional<ColumnType> column_type;
};

struct IntermediateHistogramBucketEntry {
  // The bucket's lower end; nanoseconds for dates.
  double key = 0;
  uint64_t doc_count = 0;
  IntermediateAggregationResults sub_aggregation;
};

struct IntermediateHistogramBucketResult {
  // Ascending key order.
  std::vector<IntermediateHistogramBucketEntry> buckets;
  bool is_date_agg = false;
};

// A metric's running state; `kind` says which request made it.
struct IntermediateMetricResult {
  enum class Kind : uint8_t { Percentiles, Average, Count, Max, Min, Stats, ExtendedStats, Sum, TopHits, Cardinality };
  Kind kind;
  // Stats for Average .. Sum but ExtendedStats; the sketches for Percentiles
  // and Cardinality.
  std::variant<IntermediateStats, IntermediateExtendedStats, DDSketch, TopHitsTopNComputer, CardinalitySketch> value;
};

struct IntermediateAggregationResult {
  std::variant<IntermediateMetricResult, IntermediateRangeBucketResult, IntermediateHistogramBucketResult,
               IntermediateTermBucketResult>
      value;

  // Merges a result of the same kind; a kind mismatch is an InternalError.
  Result<void> merge_fruits(IntermediateAggregationResult other);
  static IntermediateAggregationResult empty_from_req(const Aggregation& request);
};

// The DDSketch configuration of percentiles: 1% relative accuracy, 2048
// bins per sign, magnitudes below 1e-9 counted as zero.
DDSketch new_percentiles_sketch();

// The RFC 3339 text of nanoseconds since the epoch, in UTC.
std::string date_text(int64_t nanos);
// "*-10", "10-20", "2019-01-01T00:00:00Z-*": the key text of a range in
// column codes, 0 and u64::MAX being unbounded.
std::string range_key_text(std::optional<ColumnType> column_type, uint64_t from, uint64_t to);

}  // namespace korvane
