/*
 * Counts column values into fixed-width histogram buckets for one segment and hands them on as an
 * intermediate result sorted by key. Each block takes up to two passes over the fetched values:
 * the first counts them per bucket, the second, run only when there are sub-aggregations, passes
 * each value's document to the collector of its bucket. Both passes address a bucket by its
 * integer position, and the result step joins counts and sub-results by that position. Growth of
 * the two maps is charged to the request's limits after each block.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "engine/src/aggregation/bucket_collectors.h"
#include "engine/src/aggregation/date_histogram_interval.h"
#include "engine/src/aggregation/fast_field_value.h"
#include "engine/src/aggregation/histogram_request.h"
#include "engine/src/aggregation/u64_map.h"

namespace korvane {

namespace {

struct SegmentHistogramBucketEntry {
  double key = 0;
  // Goes up once per fetched value, so a document with two fetched values in the same bucket adds
  // two.
  uint64_t doc_count = 0;
};

class SegmentHistogramCollector final : public SegmentAggregationCollector {
 public:
  SegmentHistogramCollector(SegmentCollectorBox blueprint, ColumnType column_type, double interval, double offset,
                            HistogramBounds bounds, size_t accessor_idx)
      : blueprint_(std::move(blueprint)), column_type_(column_type), interval_(interval), offset_(offset),
        bounds_(bounds), accessor_idx_(accessor_idx) {}

  // The copy takes the counts gathered so far as well as the settings; the sub-collectors are
  // cloned too, so the two share no collector. The blueprint may be null and then stays null.
  SegmentCollectorBox clone_box() const override {
    auto copy = std::make_unique<SegmentHistogramCollector>(blueprint_ ? blueprint_->clone_box() : nullptr,
                                                            column_type_, interval_, offset_, bounds_, accessor_idx_);
    copy->buckets_ = buckets_;
    clone_sub_collectors(sub_aggregations_, copy->sub_aggregations_);
    return copy;
  }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    const uint64_t before = memory_estimate();
    const std::span<const uint64_t> values = fetch_entry_values(entry, docs, std::nullopt);
    switch (column_type_) {
      case ColumnType::U64: collect_values(values, [](uint64_t code) { return static_cast<double>(code); }); break;
      case ColumnType::F64: collect_values(values, [](uint64_t code) { return f64_from_code(code); }); break;
      default:
        collect_values(values, [](uint64_t code) { return static_cast<double>(i64_from_code(code)); });
        break;
    }
    if (blueprint_) {
      // Runs parallel to values: owners[i] is the document that values[i] came from.
      const std::span<const uint32_t> owners = fetched_docs(entry, docs);
      for (size_t i = 0; i < values.size(); ++i) {
        const double value = fast_field_to_f64(values[i], column_type_);
        if (!in_bounds(value)) continue;
        // The position has to match the one the counting pass used for this value, since the
        // result step looks sub-collectors up by the positions of the counted buckets.
        KV_CHECK(collect_in_bucket(sub_aggregations_, static_cast<uint64_t>(position_of(value)), *blueprint_, owners[i],
                                   entry.nested_entries));
      }
    }
    const uint64_t after = memory_estimate();
    // Only growth is charged, so a block that fits into the existing capacity costs nothing.
    if (after > before) KV_CHECK(entry.limits.add_memory_consumed(after - before));
    return {};
  }

  Result<void> flush(AggregationsWithAccessor& level) override {
    return flush_sub_collectors(sub_aggregations_, level.entries[accessor_idx_].nested_entries);
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    IntermediateHistogramBucketResult result;
    result.is_date_agg = column_type_ == ColumnType::DateTime;
    result.buckets.reserve(buckets_.size());
    Result<void> status;
    buckets_.for_each([&](uint64_t position, SegmentHistogramBucketEntry& bucket) {
      // After a sub-collector fails, the remaining buckets are skipped and the first error is
      // returned below.
      if (!status) return;
      IntermediateHistogramBucketEntry out;
      out.key = bucket.key;
      out.doc_count = bucket.doc_count;
      if (SegmentCollectorBox* sub = sub_aggregations_.find(position); sub && *sub) {
        status = (*sub)->add_intermediate_aggregation_result(entry.nested_entries, out.sub_aggregation);
      }
      result.buckets.push_back(std::move(out));
    });
    KV_CHECK(std::move(status));
    // Map order says nothing about keys, as negative positions are stored as huge unsigned
    // numbers.
    std::sort(result.buckets.begin(), result.buckets.end(),
              [](const auto& a, const auto& b) { return f64_total_compare(a.key, b.key) < 0; });
    return results.push(entry.name, IntermediateAggregationResult{std::move(result)});
  }

 private:
  // Based on capacity, not on the number of buckets; what the sub-collectors hold themselves is
  // not included.
  uint64_t memory_estimate() const { return 25 * (buckets_.capacity() + sub_aggregations_.capacity()) + 128; }

  bool in_bounds(double value) const { return value >= bounds_.min && value <= bounds_.max; }
  // Floor, not truncation, keeps buckets below the offset equally wide: with interval 10 and
  // offset 5, value 27 gives 2 (key 25) and value 3 gives -1 (key -5).
  int64_t position_of(double value) const { return saturating_f64_to_i64(std::floor((value - offset_) / interval_)); }

  // The smallest double whose position is at least `target`, found next to
  // target x interval + offset; NaN when it is not within a few steps.
  double lowest_value_of(int64_t target) const {
    // Rounding can put this product off the real boundary, so neighbouring doubles are tested with
    // position_of itself. With interval 0.1 and target 3 it is 0.30000000000000004, which has
    // position 3, while the double just below, 0.3, divides to 2.9999999999999996 and has position
    // 2.
    double candidate = static_cast<double>(target) * interval_ + offset_;
    if (!std::isfinite(candidate)) return std::nan("");
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (int step = 0; step < 8; ++step) {
      if (position_of(candidate) >= target) {
        const double below = std::nextafter(candidate, -kInf);
        if (position_of(below) < target) return candidate;
        candidate = below;
      } else {
        candidate = std::nextafter(candidate, kInf);
      }
    }
    return std::nan("");
  }

  // [low, high): values known to have `position` (which `value` has) and to
  // lie within the hard bounds. Where a boundary is not found, `value`
  // stands in for it.
  void set_bounds_of(int64_t position, double value, double& low, double& high) const {
    low = lowest_value_of(position);
    high = position < std::numeric_limits<int64_t>::max() ? lowest_value_of(position + 1) : std::nan("");
    // The negated test also catches NaN.
    if (!(low <= value)) low = value;
    if (std::isnan(high)) high = value;
    low = std::max(low, bounds_.min);
    // The hard maximum is inclusive but high is exclusive, so the limit is the next double above
    // it.
    high = std::min(high, std::nextafter(bounds_.max, std::numeric_limits<double>::infinity()));
  }

  template <class Decode>
  void collect_values(std::span<const uint64_t> values, Decode decode) {
    // Neighbouring values mostly share a bucket. The last bucket is kept at
    // hand, and once two values in a row fall into it, so are the values
    // that make its position: the position only grows with the value, so
    // any value between them has it too, without a division.
    int64_t last_position = 0;
    SegmentHistogramBucketEntry* last = nullptr;
    bool bounds_known = false;
    double last_low = std::nan("");
    double last_high = std::nan("");
    for (uint64_t code : values) {
      const double value = decode(code);
      // While the range is NaN both comparisons fail, which sends every value down the full path.
      if (!(value >= last_low && value < last_high)) {
        if (!in_bounds(value)) continue;  // NaN fails both tests
        const int64_t position = position_of(value);
        if (last != nullptr && position == last_position) {
          if (!bounds_known) {
            // Cleared only when the bucket changes, so a run of values in one bucket searches for
            // its boundaries once, even if the search fell back to the value.
            bounds_known = true;
            set_bounds_of(position, value, last_low, last_high);
          }
        } else {
          // Fetched anew at each change of bucket; nothing else in the loop inserts, so the
          // pointer is not left dangling when the map grows.
          last = &buckets_.get_or_insert(static_cast<uint64_t>(position));
          last_position = position;
          bounds_known = false;
          last_low = last_high = std::nan("");
          // A zero count marks a new bucket, because the increment below follows at once. The key
          // comes from the position, so it does not depend on which value arrived first.
          if (last->doc_count == 0) last->key = static_cast<double>(position) * interval_ + offset_;
        }
      }
      ++last->doc_count;
    }
  }

  // Keyed by position cast to unsigned, so -1 is stored as 2^64 - 1; sub_aggregations_ uses the
  // same keys.
  U64Map<SegmentHistogramBucketEntry> buckets_;
  SubCollectorMap sub_aggregations_;
  // Null when the request has no sub-aggregations, which turns off the second pass.
  SegmentCollectorBox blueprint_;
  ColumnType column_type_;
  double interval_;
  double offset_;
  HistogramBounds bounds_;
  size_t accessor_idx_;
};

}  // namespace

Result<SegmentCollectorBox> build_histogram_collector(AggregationWithAccessor& entry, size_t accessor_idx) {
  HistogramAggregation request = KV_TRY(histogram_request_of(*entry.request));
  KV_CHECK(check_histogram_request(request));
  // Has to precede the reads of interval, offset and hard bounds below, which take the converted
  // numbers.
  if (entry.column_type == ColumnType::DateTime) normalize_histogram_to_ns(request);
  SegmentCollectorBox sub;
  if (!entry.request->sub_aggregation.empty()) sub = KV_TRY(build_segment_agg_collector(entry.nested_entries));
  // Without hard bounds the range still ends at the largest finite doubles, so infinite values are
  // not counted.
  const HistogramBounds bounds = request.hard_bounds.value_or(
      HistogramBounds{std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()});
  return SegmentCollectorBox(std::make_unique<SegmentHistogramCollector>(
      std::move(sub), entry.column_type, request.interval, request.offset.value_or(0.0), bounds, accessor_idx));
}

}  // namespace korvane
