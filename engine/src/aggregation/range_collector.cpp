/*
 * Counts the values of one column into ranges of unsigned column codes and passes each value's
 * document to the sub-aggregation of its range. build_range_collector converts the requested
 * bounds to codes, sorts the ranges and fills the gaps until they cover the whole code space.
 * SegmentRangeCollector depends on that cover to find a bucket by binary search alone. Its counts
 * leave as one intermediate result under the entry's name.
 */
#include <algorithm>
#include <limits>

#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "engine/src/aggregation/bucket_collectors.h"
#include "engine/src/aggregation/fast_field_value.h"

namespace korvane {

namespace {

// As an upper bound this means "open": the bucket reports no `to`, and a value with this very code
// still lands in the last bucket.
constexpr uint64_t kCodeMax = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kBytesPerBucket = 96;

// A requested or gap-filling range in column codes: [from, to).
struct InternalRange {
  std::optional<std::string> key;
  uint64_t from = 0;
  uint64_t to = kCodeMax;

  // Used in the overlap error. The bounds are printed as column codes, not as the requested
  // numbers, e.g. "InternalRangeAggregationRange { key: None, range: 0..10 }".
  std::string diagnostic() const {
    return "InternalRangeAggregationRange { key: " + (key ? "Some(" + debug_quote(*key) + ")" : std::string("None")) +
           ", range: " + std::to_string(from) + ".." + std::to_string(to) + " }";
  }
};

// One range with its running count. from and to are none where the range touches an end of the
// code space, and sub_aggregation is null when the request has none.
struct RangeBucket {
  uint64_t from_code = 0;
  uint64_t to_code = kCodeMax;
  std::string key;
  std::optional<double> from;
  std::optional<double> to;
  uint64_t doc_count = 0;
  SegmentCollectorBox sub_aggregation;
};

// Requires buckets in ascending from_code order, the first starting at 0, with no gaps or
// overlaps; the lookup never checks to_code.
class SegmentRangeCollector final : public SegmentAggregationCollector {
 public:
  SegmentRangeCollector(std::vector<RangeBucket> buckets, ColumnType column_type, size_t accessor_idx)
      : buckets_(std::move(buckets)), column_type_(column_type), accessor_idx_(accessor_idx) {
    from_codes_.reserve(buckets_.size());
    // Reads buckets_ because the parameter has been moved from. Position i must mean the same
    // bucket in both vectors.
    for (const RangeBucket& bucket : buckets_) from_codes_.push_back(bucket.from_code);
  }

  // The box needs a deep copy through its own clone_box, so buckets are rebuilt one by one. Counts
  // gathered so far are copied too.
  SegmentCollectorBox clone_box() const override {
    std::vector<RangeBucket> copies;
    copies.reserve(buckets_.size());
    for (const RangeBucket& bucket : buckets_) {
      copies.push_back(RangeBucket{bucket.from_code, bucket.to_code, bucket.key, bucket.from, bucket.to,
                                   bucket.doc_count, bucket.sub_aggregation ? bucket.sub_aggregation->clone_box() : nullptr});
    }
    return std::make_unique<SegmentRangeCollector>(std::move(copies), column_type_, accessor_idx_);
  }

  // values and owners run in parallel. Counting is per value, so a document with two values in one
  // range adds two.
  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    const std::span<const uint64_t> values = fetch_entry_values(entry, docs, std::nullopt);
    const std::span<const uint32_t> owners = fetched_docs(entry, docs);
    for (size_t i = 0; i < values.size(); ++i) {
      // The last bucket starting at or below the code; the partition has no gaps.
      const size_t index =
          static_cast<size_t>(std::upper_bound(from_codes_.begin(), from_codes_.end(), values[i]) - from_codes_.begin()) - 1;
      // With from codes 0, 10 and 20, code 10 gives upper_bound position 2 and so index 1, the
      // range 10..20. The first from code being 0 keeps the subtraction from going below zero.
      RangeBucket& bucket = buckets_[index];
      ++bucket.doc_count;
      if (bucket.sub_aggregation) KV_CHECK(bucket.sub_aggregation->collect(owners[i], entry.nested_entries));
    }
    return {};
  }

  Result<void> flush(AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    for (RangeBucket& bucket : buckets_) {
      if (bucket.sub_aggregation) KV_CHECK(bucket.sub_aggregation->flush(entry.nested_entries));
    }
    return {};
  }

  // Buckets with a zero count and those that only fill gaps are reported as well.
  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    IntermediateRangeBucketResult result;
    result.column_type = column_type_;
    for (RangeBucket& bucket : buckets_) {
      IntermediateRangeBucketEntry out;
      out.key = bucket.key;
      out.doc_count = bucket.doc_count;
      out.from = bucket.from;
      out.to = bucket.to;
      if (bucket.sub_aggregation) {
        KV_CHECK(bucket.sub_aggregation->add_intermediate_aggregation_result(entry.nested_entries, out.sub_aggregation));
      }
      // The map key is built from the codes, so a custom label changes only out.key and not where
      // the bucket is filed.
      result.buckets.emplace(range_key_text(column_type_, bucket.from_code, bucket.to_code), std::move(out));
    }
    return results.push(entry.name, IntermediateAggregationResult{std::move(result)});
  }

 private:
  std::vector<RangeBucket> buckets_;
  std::vector<uint64_t> from_codes_;
  ColumnType column_type_;
  size_t accessor_idx_;
};

}  // namespace

// Requires entry.request to hold a RangeAggregation, as the cast result is dereferenced unchecked.
Result<SegmentCollectorBox> build_range_collector(AggregationWithAccessor& entry, size_t accessor_idx) {
  const RangeAggregation& request = *entry.request->as<RangeAggregation>();
  const ColumnType type = entry.column_type;
  std::vector<InternalRange> ranges;
  for (const RangeAggregationRange& range : request.ranges) {
    InternalRange internal{range.key, 0, kCodeMax};
    if (range.from) {
      std::optional<uint64_t> code = f64_to_fast_field(*range.from, type);
      if (!code) return make_error(KorvaneError::invalid_argument("invalid field type"));
      internal.from = *code;
    }
    if (range.to) {
      std::optional<uint64_t> code = f64_to_fast_field(*range.to, type);
      if (!code) return make_error(KorvaneError::invalid_argument("invalid field type"));
      internal.to = *code;
    }
    // A range that ends before it starts covers nothing sensible.
    if (range.from && range.to && *range.from > *range.to) {
      return make_error(KorvaneError::invalid_argument("range from " + f64_plain_text(*range.from) +
                                                       " is greater than its to " + f64_plain_text(*range.to)));
    }
    ranges.push_back(std::move(internal));
  }
  // Stability matters for equal starts: an empty range 5..5 listed before 5..10 stays first, and
  // the lookup then picks the later one.
  std::stable_sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
  // Covers the codes below the first range; with no ranges requested, a single bucket spans
  // everything.
  if (ranges.empty() || ranges.front().from != 0) ranges.insert(ranges.begin(), InternalRange{std::nullopt, 0,
                                                                               ranges.empty() ? kCodeMax : ranges.front().from});
  // The last range has the highest start, not necessarily the highest end. If an earlier one
  // reaches further, the overlap check below refuses the request.
  if (ranges.back().to != kCodeMax) ranges.push_back(InternalRange{std::nullopt, ranges.back().to, kCodeMax});
  for (size_t i = 0; i + 1 < ranges.size(); ++i) {
    const InternalRange& a = ranges[i];
    const InternalRange& b = ranges[i + 1];
    if (b.from < a.to) {
      return make_error(KorvaneError::invalid_argument("Overlapping ranges not supported range " + a.diagnostic() +
                                                       ", range+1 " + b.diagnostic()));
    }
    // Codes 0..10 and 20..30 get 10..20 between them. The next pass compares that filler with
    // 20..30 and finds them touching. The insert invalidates a and b, so neither may be used after
    // it.
    if (b.from > a.to) ranges.insert(ranges.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                     InternalRange{std::nullopt, a.to, b.from});
  }
  std::vector<RangeBucket> buckets;
  buckets.reserve(ranges.size());
  for (const InternalRange& range : ranges) {
    RangeBucket bucket;
    bucket.from_code = range.from;
    bucket.to_code = range.to;
    bucket.key = range.key ? *range.key : range_key_text(type, range.from, range.to);
    if (range.from != 0) bucket.from = fast_field_to_f64(range.from, type);
    if (range.to != kCodeMax) bucket.to = fast_field_to_f64(range.to, type);
    if (!entry.request->sub_aggregation.empty()) {
      bucket.sub_aggregation = KV_TRY(build_segment_agg_collector(entry.nested_entries));
    }
    buckets.push_back(std::move(bucket));
  }
  // Charged once for all buckets, fillers included: three buckets count as 288 bytes.
  KV_CHECK(entry.limits.add_memory_consumed(kBytesPerBucket * buckets.size()));
  return SegmentCollectorBox(std::make_unique<SegmentRangeCollector>(std::move(buckets), type, accessor_idx));
}

}  // namespace korvane
