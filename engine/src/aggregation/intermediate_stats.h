#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvane {

// Count, compensated sum, min and max of a stream of values; merges without
// the values. A plain value.
struct IntermediateStats {
  uint64_t count = 0;
  double sum = 0.0;
  // The compensation term of `sum`.
  double delta = 0.0;
  double min = std::numeric_limits<double>::max();
  double max = std::numeric_limits<double>::lowest();

  void collect(double value) {
    ++count;
    const double y = value - delta;
    const double t = sum + y;
    delta = (t - sum) - y;
    sum = t;
    min = smaller(min, value);
    max = larger(max, value);
  }

  void merge(const IntermediateStats& other) {
    count += other.count;
    const double y = other.sum - (delta + other.delta);
    const double t = sum + y;
    delta = (t - sum) - y;
    sum = t;
    min = smaller(min, other.min);
    max = larger(max, other.max);
  }

  // Where one side is NaN the other is taken.
  static double smaller(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
  }
  static double larger(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
  }

  bool operator==(const IntermediateStats&) const = default;
};

// IntermediateStats with the sums behind variances and deviations.
struct IntermediateExtendedStats {
  IntermediateStats stats;
  // Squared deviations from the running mean (Welford).
  double sum_of_squares = 0.0;
  // Compensated sum of the squared values, and its compensation term.
  double sum_of_squares_elastic = 0.0;
  double delta_sum_for_squares_elastic = 0.0;
  double mean = 0.0;
  double sigma = 2.0;

  void collect(double value) {
    stats.collect(value);
    const double y = value * value - delta_sum_for_squares_elastic;
    const double t = sum_of_squares_elastic + y;
    delta_sum_for_squares_elastic = (t - sum_of_squares_elastic) - y;
    sum_of_squares_elastic = t;
    const double previous_mean = mean;
    mean = stats.sum / static_cast<double>(stats.count);
    sum_of_squares += (value - mean) * (value - previous_mean);
  }

  void merge(const IntermediateExtendedStats& other) {
    const uint64_t left = stats.count;
    const uint64_t right = other.stats.count;
    if (right == 0) return;
    if (left == 0) {
      *this = other;
      return;
    }
    const double n = static_cast<double>(left + right);
    const double d = other.mean - mean;
    sum_of_squares =
        (static_cast<double>(right) * (static_cast<double>(left) * (d * d))) / n + other.sum_of_squares + sum_of_squares;
    mean = (stats.sum + other.stats.sum) / n;
    sum_of_squares_elastic += other.sum_of_squares_elastic;
    delta_sum_for_squares_elastic += other.delta_sum_for_squares_elastic;
    stats.merge(other.stats);
  }

  bool operator==(const IntermediateExtendedStats&) const = default;
};

}  // namespace korvane
