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


std::optional<uint64_t> missing_code(const std::optional<double>& missing, ColumnType type) {
  if (!missing) return std::nullopt;
  return f64_to_fast_field(*missing, type);
}

// Adds integer values as integers when that gives the same bits as the
// compensated sum: with the compensation at 0 and every partial sum an
// integer of magnitude at most 2^53, each step of it is exact and the
// compensation stays 0. Returns false, having changed nothing, otherwise.
bool commit_exact(IntermediateStats& stats, size_t n, double total, double low, double high, double largest) {
  if (stats.delta != 0.0 || std::fabs(stats.sum) + largest * static_cast<double>(n) > kExactIntegerLimit) return false;
  stats.count += n;
  stats.sum += total;
  stats.min = IntermediateStats::smaller(stats.min, low);
  stats.max = IntermediateStats::larger(stats.max, high);
  return true;
}

bool add_exact_u64(IntermediateStats& stats, std::span<const uint64_t> values) {
  if (values.empty()) return true;
  // Four lanes, so that no running minimum or maximum waits on another, and
  // the loop's own counting is paid once per four values.
  uint64_t total = 0;  // wraps only when commit_exact refuses
  uint64_t low_a = values[0], low_b = values[0], low_c = values[0], low_d = values[0];
  uint64_t high_a = values[0], high_b = values[0], high_c = values[0], high_d = values[0];
  size_t i = 0;
  for (; i + 4 <= values.size(); i += 4) {
    const uint64_t a = values[i];
    const uint64_t b = values[i + 1];
    const uint64_t c = values[i + 2];
    const uint64_t d = values[i + 3];
    total += (a + b) + (c + d);
    low_a = a < low_a ? a : low_a;
    low_b = b < low_b ? b : low_b;
    low_c = c < low_c ? c : low_c;
    low_d = d < low_d ? d : low_d;
    high_a = a > high_a ? a : high_a;
    high_b = b > high_b ? b : high_b;
    high_c = c > high_c ? c : high_c;
    high_d = d > high_d ? d : high_d;
  }
  for (; i < values.size(); ++i) {
    total += values[i];
    low_a = std::min(low_a, values[i]);
    high_a = std::max(high_a, values[i]);
  }
  low_a = std::min(low_a, low_c);
  low_b = std::min(low_b, low_d);
  high_a = std::max(high_a, high_c);
  high_b = std::max(high_b, high_d);
  const uint64_t low = std::min(low_a, low_b);
  const uint64_t high = std::max(high_a, high_b);
  if (high > (uint64_t{1} << 53)) return false;
  return commit_exact(stats, values.size(), static_cast<double>(total), static_cast<double>(low),
                      static_cast<double>(high), static_cast<double>(high));
}

bool add_exact_i64(IntermediateStats& stats, std::span<const uint64_t> codes) {
  if (codes.empty()) return true;
  uint64_t total = 0;
  int64_t low = i64_from_code(codes[0]);
  int64_t high = low;
  for (uint64_t code : codes) {
    const int64_t value = i64_from_code(code);
    total += static_cast<uint64_t>(value);
    low = value < low ? value : low;
    high = value > high ? value : high;
  }
  const double largest = std::max(std::fabs(static_cast<double>(low)), std::fabs(static_cast<double>(high)));
  return commit_exact(stats, codes.size(), static_cast<double>(static_cast<int64_t>(total)), static_cast<double>(low),
                      static_cast<double>(high), largest);
}

class SegmentStatsCollector final : public SegmentAggregationCollector {
 public:
  SegmentStatsCollector(std::optional<uint64_t> missing, ColumnType field_type, MetricKind collecting_for,
                        size_t accessor_idx)
      : missing_(missing), field_type_(field_type), collecting_for_(collecting_for), accessor_idx_(accessor_idx) {}

  SegmentCollectorBox clone_box() const override { return std::make_unique<SegmentStatsCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    const std::span<const uint64_t> values = fetch_entry_values(entry, docs, missing_);
    switch (field_type_) {
      case ColumnType::U64:
        if (add_exact_u64(stats_, values)) break;
        for (uint64_t code : values) stats_.collect(static_cast<double>(code));
        break;
      case ColumnType::I64:
      case ColumnType::DateTime:
        if (add_exact_i64(stats_, values)) break;
        for (uint64_t code : values) stats_.collect(static_cast<double>(i64_from_code(code)));
        break;
      case ColumnType::F64:
        for (uint64_t code : values) stats_.collect(f64_from_code(code));
        break;
      default:
        // value_count over strings, booleans or addresses counts each value as 0.
        for (size_t i = 0; i < values.size(); ++i) stats_.collect(0.0);
        break;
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
    extended_stats_.sigma = sigma;
  }

  SegmentCollectorBox clone_box() const override { return std::make_unique<SegmentExtendedStatsCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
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
      if (!std::isnan(value)) percentiles_.add(value);
    }
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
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
  const auto& request = *entry.request->as<ExtendedStatsAggregation>();
  return SegmentCollectorBox(std::make_unique<SegmentExtendedStatsCollector>(
      missing_code(request.missing, entry.column_type), entry.column_type, request.sigma.value_or(2.0),
      accessor_idx));
}

Result<SegmentCollectorBox> build_percentiles_collector(const AggregationWithAccessor& entry, size_t accessor_idx) {
  const auto& request = *entry.request->as<PercentilesAggregationReq>();
  if (request.percents) {
    for (double percent : *request.percents) {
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
