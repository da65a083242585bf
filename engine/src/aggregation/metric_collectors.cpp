/*
 * Computes metric aggregations over one segment. A builder reads the request and makes a
 * collector; collect_block then folds the column codes of each block of documents into the
 * collector's running state, and add_intermediate_aggregation_result pushes that state under the
 * aggregation's name. Collectors hold no column themselves: accessor_idx_ picks their entry in the
 * level passed to each call, so the level must keep its order between calls. Integer columns try
 * to add a whole block as one integer summary and fall back to single values when the result could
 * differ.
 */
#include "engine/src/aggregation/metric_collectors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/src/aggregation_error.h"
#include "common/src/korvane_error.h"
#include "engine/src/aggregation/fast_field_value.h"

namespace korvane {

namespace {

using MetricKind = IntermediateMetricResult::Kind;

// 2^53: integers up to here are exact doubles.
constexpr double kExactIntegerLimit = 9007199254740992.0;


// The replacement value is converted to the column's code once, when the collector is built, so it
// can be handed to fetch_entry_values beside the stored codes.
std::optional<uint64_t> missing_code(const std::optional<double>& missing, ColumnType type) {
  if (!missing) return std::nullopt;
  return f64_to_fast_field(*missing, type);
}

// Adds integer values as integers when that gives the same bits as the
// compensated sum: with the compensation at 0 and every partial sum an
// integer of magnitude at most 2^53, each step of it is exact and the
// compensation stays 0. Returns false, having changed nothing, otherwise.
bool commit_exact(IntermediateStats& stats, size_t n, double total, double low, double high, double largest) {
  // largest * n bounds how far the sum can move, whatever the order of the values. From a sum of
  // 0, 1000 values of at most 10^12 stay within 10^15 and pass; at 10^13 the bound is 10^16, above
  // 2^53, and the block is refused.
  if (stats.delta != 0.0 || std::fabs(stats.sum) + largest * static_cast<double>(n) > kExactIntegerLimit) return false;
  stats.count += n;
  stats.sum += total;
  stats.min = IntermediateStats::smaller(stats.min, low);
  stats.max = IntermediateStats::larger(stats.max, high);
  return true;
}

// The summary's codes are u64 values.
bool add_exact_u64(IntermediateStats& stats, const CodeSummary& codes) {
  // An empty block counts as done: its min and max describe no value and must not reach the stats.
  if (codes.count == 0) return true;
  // Compared as an integer, because 2^53 + 1 rounds to 2^53 as a double and could slip under the
  // limit in commit_exact.
  if (codes.max > (uint64_t{1} << 53)) return false;
  // A sum that wrapped around 2^64 is never committed: commit_exact accepts only when count times
  // max is within 2^53, and then the true sum fits easily.
  return commit_exact(stats, codes.count, static_cast<double>(codes.sum), static_cast<double>(codes.min),
                      static_cast<double>(codes.max), static_cast<double>(codes.max));
}

// The summary's codes are those of i64 values: the code order is theirs, and
// each value is its code minus 2^63 modulo 2^64.
bool add_exact_i64(IntermediateStats& stats, const CodeSummary& codes) {
  if (codes.count == 0) return true;
  // Taking 2^63 off each code equals adding it modulo 2^64. Values -1, 3 and 4 have codes summing
  // to 2^63 + 6 modulo 2^64; adding 3 * 2^63 leaves 6, their true sum. A negative total appears
  // once the bits are read as int64_t.
  const uint64_t total = codes.sum + codes.count * kHighBit;
  const int64_t low = i64_from_code(codes.min);
  const int64_t high = i64_from_code(codes.max);
  // Code order is value order, so the largest magnitude sits at one of the two ends: for -10 to 3
  // it is 10.
  const double largest = std::max(std::fabs(static_cast<double>(low)), std::fabs(static_cast<double>(high)));
  return commit_exact(stats, codes.count, static_cast<double>(static_cast<int64_t>(total)), static_cast<double>(low),
                      static_cast<double>(high), largest);
}

CodeSummary summarize(std::span<const uint64_t> codes) {
  CodeSummary summary;
  summary.add(codes);
  return summary;
}

class SegmentStatsCollector final : public SegmentAggregationCollector {
 public:
  SegmentStatsCollector(std::optional<uint64_t> missing, ColumnType field_type, MetricKind collecting_for,
                        size_t accessor_idx)
      : missing_(missing), field_type_(field_type), collecting_for_(collecting_for), accessor_idx_(accessor_idx) {}

  // The copy includes the running state, so only a collector that has collected nothing yields an
  // empty clone.
  SegmentCollectorBox clone_box() const override { return std::make_unique<SegmentStatsCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    switch (field_type_) {
      case ColumnType::U64:
      case ColumnType::I64:
      case ColumnType::DateTime: {
        // A run of rows is summarised inside the codec, no code stored.
        const bool run = is_row_run(entry.accessor, docs);
        // Stays empty for a run of rows, whose values are fetched only if the integer sum is
        // refused.
        std::span<const uint64_t> values;
        if (!run) values = fetch_entry_values(entry, docs, missing_);
        const CodeSummary codes =
            run ? entry.accessor.values->summarize_codes(docs.front(), docs.size()) : summarize(values);
        const bool is_u64 = field_type_ == ColumnType::U64;
        // Success ends the block here. A refusal has left stats_ untouched, so collecting the same
        // values one by one below does not count them twice. DateTime takes the i64 path.
        if (is_u64 ? add_exact_u64(stats_, codes) : add_exact_i64(stats_, codes)) break;
        // The integer sum would not give the compensated sum's bits.
        if (run) values = fetch_entry_values(entry, docs, missing_);
        if (is_u64) {
          for (uint64_t code : values) stats_.collect(static_cast<double>(code));
        } else {
          for (uint64_t code : values) stats_.collect(static_cast<double>(i64_from_code(code)));
        }
        break;
      }
      // Floating-point sums depend on rounding at each step, so there is no block shortcut. A NaN
      // is counted and turns the sum into NaN, while min and max pass over it.
      case ColumnType::F64:
        for (uint64_t code : fetch_entry_values(entry, docs, missing_)) stats_.collect(f64_from_code(code));
        break;
      default: {
        // value_count over strings, booleans or addresses counts each value as 0.
        const size_t num_values = fetch_entry_values(entry, docs, missing_).size();
        // The count rises by one per value; sum, min and max all come out as 0.
        for (size_t i = 0; i < num_values; ++i) stats_.collect(0.0);
        break;
      }
    }
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    return results.push(level.entries[accessor_idx_].name,
                        IntermediateAggregationResult{IntermediateMetricResult{collecting_for_, stats_}});
  }

 private:
  std::optional<uint64_t> missing_;
  ColumnType field_type_;
  MetricKind collecting_for_;
  IntermediateStats stats_;
  size_t accessor_idx_;
};

class SegmentExtendedStatsCollector final : public SegmentAggregationCollector {
 public:
  SegmentExtendedStatsCollector(std::optional<uint64_t> missing, ColumnType field_type, double sigma,
                                size_t accessor_idx)
      : missing_(missing), field_type_(field_type), accessor_idx_(accessor_idx) {
    // Sigma travels inside the result: when an empty IntermediateExtendedStats absorbs one with
    // values it copies it whole, which replaces the default sigma with the requested one.
    extended_stats_.sigma = sigma;
  }

  SegmentCollectorBox clone_box() const override { return std::make_unique<SegmentExtendedStatsCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    // Values go in one at a time, as the update of the squared deviations needs the mean before
    // and after each value.
    for (uint64_t code : fetch_entry_values(entry, docs, missing_)) extended_stats_.collect(fast_field_to_f64(code, field_type_));
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    return results.push(level.entries[accessor_idx_].name,
                        IntermediateAggregationResult{IntermediateMetricResult{MetricKind::ExtendedStats,
                                                                               extended_stats_}});
  }

 private:
  std::optional<uint64_t> missing_;
  ColumnType field_type_;
  IntermediateExtendedStats extended_stats_;
  size_t accessor_idx_;
};

class SegmentPercentilesCollector final : public SegmentAggregationCollector {
 public:
  SegmentPercentilesCollector(ColumnType field_type, size_t accessor_idx, std::optional<uint64_t> missing)
      : field_type_(field_type), percentiles_(new_percentiles_sketch()), accessor_idx_(accessor_idx),
        missing_(missing) {}

  SegmentCollectorBox clone_box() const override { return std::make_unique<SegmentPercentilesCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    for (uint64_t code : fetch_entry_values(entry, docs, missing_)) {
      const double value = fast_field_to_f64(code, field_type_);
      // NaN has no place in the order of values that percentiles are read from, so it is left out.
      if (!std::isnan(value)) percentiles_.add(value);
    }
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    // The sketch is moved out, not copied as the stats are, so this must be the collector's last
    // call.
    return results.push(level.entries[accessor_idx_].name,
                        IntermediateAggregationResult{IntermediateMetricResult{MetricKind::Percentiles,
                                                                               std::move(percentiles_)}});
  }

 private:
  ColumnType field_type_;
  DDSketch percentiles_;
  size_t accessor_idx_;
  std::optional<uint64_t> missing_;
};

}  // namespace

Result<SegmentCollectorBox> build_stats_collector(const AggregationWithAccessor& entry, size_t accessor_idx) {
  const Aggregation& request = *entry.request;
  MetricKind kind = MetricKind::Stats;
  std::optional<double> missing;
  // The concrete request type decides the kind; a type matched by none of the tests keeps Stats.
  // The missing value is read only from types derived from MetricAggregation, as the others need
  // not have that field.
  std::visit(
      [&](const auto& record) {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_base_of_v<MetricAggregation, T>) missing = record.missing;
        if constexpr (std::is_same_v<T, AverageAggregation>) kind = MetricKind::Average;
        if constexpr (std::is_same_v<T, CountAggregation>) kind = MetricKind::Count;
        if constexpr (std::is_same_v<T, MaxAggregation>) kind = MetricKind::Max;
        if constexpr (std::is_same_v<T, MinAggregation>) kind = MetricKind::Min;
        if constexpr (std::is_same_v<T, SumAggregation>) kind = MetricKind::Sum;
      },
      request.agg);
  return SegmentCollectorBox(std::make_unique<SegmentStatsCollector>(missing_code(missing, entry.column_type),
                                                                     entry.column_type, kind, accessor_idx));
}

Result<SegmentCollectorBox> build_extended_stats_collector(const AggregationWithAccessor& entry,
                                                           size_t accessor_idx) {
  // The result of as is dereferenced unchecked, so the caller must have chosen this builder by the
  // request's kind.
  const auto& request = *entry.request->as<ExtendedStatsAggregation>();
  return SegmentCollectorBox(std::make_unique<SegmentExtendedStatsCollector>(
      missing_code(request.missing, entry.column_type), entry.column_type, request.sigma.value_or(2.0),
      accessor_idx));
}

// The requested percents are only checked here and not passed on: the collector sketches the
// values whichever percentiles are wanted.
Result<SegmentCollectorBox> build_percentiles_collector(const AggregationWithAccessor& entry, size_t accessor_idx) {
  const auto& request = *entry.request->as<PercentilesAggregationReq>();
  if (request.percents) {
    for (double percent : *request.percents) {
      // 0 and 100 are allowed. The negated form also rejects NaN, for which both comparisons are
      // false.
      if (!(percent >= 0.0 && percent <= 100.0)) {
        return make_error(
            KorvaneError(AggregationError::invalid_request("All percentiles have to be between 0.0 and 100.0")));
      }
    }
  }
  return SegmentCollectorBox(std::make_unique<SegmentPercentilesCollector>(
      entry.column_type, accessor_idx, missing_code(request.missing, entry.column_type)));
}

}  // namespace korvane
