/*
 * Keeps counts of values in logarithmic bins and answers quantiles from them. A value goes by sign
 * and size to the positive store, the negative store or the zero count, while count, sum, minimum
 * and maximum are updated beside them. The stores grow through reshape, which also folds low bins
 * when the range exceeds max_bins. A quantile walks negative bins, zeros and positive bins in
 * ascending value order and turns the bin it stops at back into a value.
 */
#include "engine/src/aggregation/dd_sketch.h"

#include <algorithm>
#include <cmath>

#include "common/src/assert.h"

namespace korvane {

namespace {

// Indices stay far inside int32 even for infinite magnitudes.
constexpr int32_t kMaxIndex = 1 << 24;

}  // namespace

std::string_view dd_sketch_merge_error_name(DDSketchMergeError) { return "Merge"; }

DDSketch::DDSketch(DDSketchConfig config)
    : config_(config),
      gamma_((1.0 + config.relative_accuracy) / (1.0 - config.relative_accuracy)),
      log_gamma_(std::log(gamma_)) {
  KV_ASSERT(config.relative_accuracy > 0 && config.relative_accuracy < 1 && config.max_bins >= 1 &&
                config.min_value > 0,
            "invalid DDSketch configuration");
}

// The bin number is the logarithm to base gamma, rounded up. With accuracy 0.01 gamma is about
// 1.0202, so magnitude 2 gives 34.66 and lands in bin 35, which value_of turns back into about
// 1.994.
int32_t DDSketch::index_of(double magnitude) const {
  double index = std::ceil(std::log(magnitude) / log_gamma_);
  // Written as a negated comparison so that infinity and not-a-number indices also end at the cap;
  // casting them to int32 would be undefined.
  if (!(index < kMaxIndex)) return kMaxIndex;
  if (index < -kMaxIndex) return -kMaxIndex;
  return static_cast<int32_t>(index);
}

// The point of bin `index` (gamma^(index-1), gamma^index] whose relative
// distance to both ends is the accuracy.
double DDSketch::value_of(int32_t index) const {
  return 2.0 * std::exp(static_cast<double>(index) * log_gamma_) / (1.0 + gamma_);
}

void DDSketch::Store::reshape(int32_t low, int32_t high, uint32_t max_bins) {
  // Fold the lowest bins into one when the range is too wide.
  int64_t width = static_cast<int64_t>(high) - low + 1;
  // With max_bins 3, a range of 5 to 10 is cut to 8 to 10, and the counts of bins 5 to 8 are added
  // up in bin 8. The high end is kept.
  if (width > max_bins) low = static_cast<int32_t>(static_cast<int64_t>(high) - max_bins + 1);
  std::vector<uint64_t> reshaped(static_cast<size_t>(static_cast<int64_t>(high) - low + 1), 0);
  for (size_t i = 0; i < counts.size(); ++i) {
    int64_t index = std::max<int64_t>(static_cast<int64_t>(offset) + static_cast<int64_t>(i), low);
    reshaped[static_cast<size_t>(index - low)] += counts[i];
  }
  offset = low;
  counts = std::move(reshaped);
}

void DDSketch::Store::add(int32_t index, uint64_t count, uint32_t max_bins) {
  if (counts.empty()) {
    offset = index;
    counts.assign(1, 0);
  } else if (index < offset || index >= offset + static_cast<int64_t>(counts.size())) {
    int32_t high = static_cast<int32_t>(std::max<int64_t>(offset + static_cast<int64_t>(counts.size()) - 1, index));
    reshape(std::min(offset, index), high, max_bins);
  }
  // After folding, the range may start above the new index; its count then belongs to the lowest
  // bin.
  index = std::max(index, offset);
  counts[static_cast<size_t>(index - offset)] += count;
  total += count;
}

void DDSketch::Store::merge(const Store& other, uint32_t max_bins) {
  if (other.counts.empty()) return;
  const int32_t other_high = static_cast<int32_t>(other.offset + static_cast<int64_t>(other.counts.size()) - 1);
  // An empty store takes the other's offset first, else its default offset of 0 would stretch the
  // joined range.
  if (counts.empty()) {
    offset = other.offset;
    counts.assign(1, 0);
  }
  const int32_t high = static_cast<int32_t>(std::max<int64_t>(offset + static_cast<int64_t>(counts.size()) - 1, other_high));
  reshape(std::min(offset, other.offset), high, max_bins);
  for (size_t i = 0; i < other.counts.size(); ++i) {
    // Bins of the other store that lie below the reshaped range go into the lowest bin, as in add.
    int32_t index = std::max(static_cast<int32_t>(other.offset + static_cast<int64_t>(i)), offset);
    counts[static_cast<size_t>(index - offset)] += other.counts[i];
  }
  total += other.total;
}

void DDSketch::add(double value) {
  if (std::isnan(value)) return;
  const double magnitude = std::fabs(value);
  if (magnitude < config_.min_value) {
    ++zero_count_;
  } else if (value > 0) {
    positive_.add(index_of(magnitude), 1, config_.max_bins);
  } else {
    negative_.add(index_of(magnitude), 1, config_.max_bins);
  }
  if (count_ == 0) {
    min_ = value;
    max_ = value;
  } else {
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
  }
  ++count_;
  sum_ += value;
}

tl::expected<void, DDSketchMergeError> DDSketch::merge(const DDSketch& other) {
  // Bins of different configurations stand for different value ranges. This is tested before the
  // first change, so a failed merge leaves the sketch as it was.
  if (!(other.config_ == config_)) return tl::unexpected(DDSketchMergeError::Merge);
  if (other.count_ == 0) return {};
  positive_.merge(other.positive_, config_.max_bins);
  negative_.merge(other.negative_, config_.max_bins);
  zero_count_ += other.zero_count_;
  if (count_ == 0) {
    min_ = other.min_;
    max_ = other.max_;
  } else {
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
  }
  count_ += other.count_;
  sum_ += other.sum_;
  return {};
}

std::optional<double> DDSketch::quantile(double q) const {
  if (count_ == 0 || !(q >= 0.0 && q <= 1.0)) return std::nullopt;
  if (q == 0.0) return min_;
  if (q == 1.0) return max_;
  // The value of the first bin, in ascending value order, whose cumulative
  // count passes the rank.
  const double rank = q * static_cast<double>(count_ - 1);
  double value = max_;
  double seen = 0;
  bool found = false;
  // A higher index means a larger magnitude, hence a smaller negative value, so this store is
  // walked from its last bin down. With five values in separate bins and q 0.5 the rank is 2, and
  // the third bin is the first to pass it.
  for (size_t i = negative_.counts.size(); i-- > 0 && !found;) {
    seen += static_cast<double>(negative_.counts[i]);
    if (seen > rank) {
      value = -value_of(static_cast<int32_t>(negative_.offset + static_cast<int64_t>(i)));
      found = true;
    }
  }
  if (!found) {
    seen += static_cast<double>(zero_count_);
    if (seen > rank) {
      value = 0.0;
      found = true;
    }
  }
  for (size_t i = 0; i < positive_.counts.size() && !found; ++i) {
    seen += static_cast<double>(positive_.counts[i]);
    if (seen > rank) {
      value = value_of(static_cast<int32_t>(positive_.offset + static_cast<int64_t>(i)));
      found = true;
    }
  }
  // The point of a bin can lie outside the values seen: a sketch holding just 2 finds about 1.994,
  // which is raised to 2 here.
  return std::clamp(value, min_, max_);
}

}  // namespace korvane
