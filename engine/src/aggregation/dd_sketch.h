#pragma once

// DDSketch: quantiles with a bounded relative error. Values map to
// logarithmic bins (gamma = (1 + a) / (1 - a) for relative accuracy a), one
// store for positive and one for negative values, each keeping at most
// `max_bins` bins by folding its lowest bins together; magnitudes below
// `min_value` count as zero. Also keeps count, sum, minimum and maximum.
// A plain value, safe to share when not written.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace korvane {

enum class DDSketchMergeError : uint8_t { Merge };
// "Merge"
std::string_view dd_sketch_merge_error_name(DDSketchMergeError error);

struct DDSketchConfig {
  double relative_accuracy = 0.01;
  uint32_t max_bins = 2048;
  double min_value = 1.0e-9;
  bool operator==(const DDSketchConfig&) const = default;
};

class DDSketch {
 public:
  // Requires: 0 < relative_accuracy < 1, max_bins >= 1, min_value > 0.
  explicit DDSketch(DDSketchConfig config = DDSketchConfig());

  const DDSketchConfig& config() const { return config_; }

  // Not-a-number values are ignored.
  void add(double value);

  // Adds `other`'s values. Fails when the configurations differ, leaving
  // this sketch unchanged.
  tl::expected<void, DDSketchMergeError> merge(const DDSketch& other);

  // The value at rank q (0 <= q <= 1) within the relative accuracy; none
  // when empty or q is outside [0, 1]. q 0 and 1 give the minimum and maximum.
  std::optional<double> quantile(double q) const;

  uint64_t count() const { return count_; }
  double sum() const { return sum_; }
  // Meaningful only when count() > 0.
  double min() const { return min_; }
  double max() const { return max_; }
  bool empty() const { return count_ == 0; }

  bool operator==(const DDSketch&) const = default;

 private:
  // Bins over a contiguous range of indices [offset, offset + counts.size()).
  struct Store {
    int32_t offset = 0;
    std::vector<uint64_t> counts;
    uint64_t total = 0;
    void add(int32_t index, uint64_t count, uint32_t max_bins);
    void merge(const Store& other, uint32_t max_bins);
    // Moves the bins to the range [low, high], folding bins below a range
    // wider than max_bins into its lowest bin.
    // Requires: low <= offset, high >= the highest index held.
    void reshape(int32_t low, int32_t high, uint32_t max_bins);
    bool operator==(const Store&) const = default;
  };

  int32_t index_of(double magnitude) const;
  double value_of(int32_t index) const;

  DDSketchConfig config_;
  double gamma_;
  double log_gamma_;
  Store positive_;
  Store negative_;
  uint64_t zero_count_ = 0;
  uint64_t count_ = 0;
  double sum_ = 0;
  double min_ = 0;
  double max_ = 0;
};

}  // namespace korvane
