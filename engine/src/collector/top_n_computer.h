#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// The entry order of a feature: `compare` is a total order (> 0 when `a` is
// better), and `rejects` says whether a threshold lets a feature in at all.
// Scores rank NaN below every number so that sorting always has a valid
// order; the threshold test is IEEE's `threshold > score`, so a NaN score is
// never rejected and a NaN threshold rejects nothing.
template <class Feature>
struct FeatureOrder;

template <>
struct FeatureOrder<float> {
  int compare(float a, float b) const {
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? -1 : 1);
    return a > b ? 1 : (a < b ? -1 : 0);
  }
  bool rejects(float threshold, float score) const { return threshold > score; }
};

template <>
struct FeatureOrder<uint64_t> {
  int compare(uint64_t a, uint64_t b) const { return a > b ? 1 : (a < b ? -1 : 0); }
  bool rejects(uint64_t threshold, uint64_t key) const { return key < threshold; }
};

// The best `top_n` (feature, doc) entries of a stream: ties go to the lower
// doc (segment ordinal first for addresses). Appends until the buffer holds
// 2 x top_n entries, then keeps the top_n best by one selection step and
// raises the threshold, so a push costs O(1) amortised and nothing is sorted
// before into_sorted_vec. Owned by one collector; not synchronised.
template <class Feature, class Doc, class Order = FeatureOrder<Feature>>
class TopNComputer {
 public:
  struct Entry {
    Feature feature;
    Doc doc;
  };

  // `max_pushes` bounds what is reserved up front (the documents that can
  // reach this computer), so a huge top_n does not reserve a huge buffer.
  explicit TopNComputer(size_t top_n, size_t max_pushes = std::numeric_limits<size_t>::max(), Order order = Order())
      : top_n_(top_n), order_(std::move(order)) {
    const size_t keep = std::max<size_t>(1, top_n);
    capacity_ = keep > std::numeric_limits<size_t>::max() / 2 ? std::numeric_limits<size_t>::max() : 2 * keep;
    buffer_.reserve(std::min(capacity_, max_pushes));
  }

  void push(Feature feature, Doc doc) {
    if (threshold_ && order_.rejects(*threshold_, feature)) return;
    if (buffer_.size() >= capacity_) threshold_ = truncate_top_n();
    buffer_.push_back(Entry{std::move(feature), std::move(doc)});
  }

  // The kept entries, best first.
  std::vector<Entry> into_sorted_vec() && {
    if (buffer_.size() > top_n_) truncate_top_n();
    std::sort(buffer_.begin(), buffer_.end(), [this](const Entry& a, const Entry& b) { return better(a, b); });
    return std::move(buffer_);
  }

  size_t top_n() const { return top_n_; }
  size_t buffer_len() const { return buffer_.size(); }
  const std::optional<Feature>& threshold() const { return threshold_; }

  // "TopNComputer { buffer_len: 3, top_n: 2, current_threshold: Some(1.0) }",
  // the threshold written by `feature_debug`.
  std::string debug_text(const std::function<std::string(const Feature&)>& feature_debug) const {
    std::string text = "TopNComputer { buffer_len: " + std::to_string(buffer_.size()) +
                       ", top_n: " + std::to_string(top_n_) + ", current_threshold: ";
    text += threshold_ ? "Some(" + feature_debug(*threshold_) + ")" : std::string("None");
    text += " }";
    return text;
  }

 private:
  bool better(const Entry& a, const Entry& b) const {
    const int by_feature = order_.compare(a.feature, b.feature);
    if (by_feature != 0) return by_feature > 0;
    return a.doc < b.doc;
  }

  // Requires: top_n_ < buffer_.size(). Keeps the top_n best in front and
  // returns the feature of the best one left out.
  Feature truncate_top_n() {
    auto nth = buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    std::nth_element(buffer_.begin(), nth, buffer_.end(),
                     [this](const Entry& a, const Entry& b) { return better(a, b); });
    Feature last = nth->feature;
    buffer_.erase(nth, buffer_.end());
    return last;
  }

  std::vector<Entry> buffer_;
  size_t top_n_;
  size_t capacity_;
  std::optional<Feature> threshold_;
  Order order_;
};

}  // namespace korvane
