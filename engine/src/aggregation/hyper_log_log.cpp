#include "engine/src/aggregation/hyper_log_log.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "common/src/assert.h"

namespace korvane {

namespace {

// Sparse while the kept hashes take no more room than the registers would.
size_t sparse_limit(uint8_t precision) { return (size_t{1} << precision) / sizeof(uint64_t); }

// The estimator of Ertl ("New cardinality estimation algorithms for
// HyperLogLog sketches", 2017) needs no bias tables and no switch to linear
// counting: it is unbiased over the whole range.
double sigma(double x) {
  if (x == 1.0) return std::numeric_limits<double>::infinity();
  double y = 1.0;
  double z = x;
  double previous;
  do {
    x *= x;
    previous = z;
    z += x * y;
    y += y;
  } while (z != previous);
  return z;
}

double tau(double x) {
  if (x == 0.0 || x == 1.0) return 0.0;
  double y = 1.0;
  double z = 1.0 - x;
  double previous;
  do {
    x = std::sqrt(x);
    previous = z;
    y *= 0.5;
    z -= (1.0 - x) * (1.0 - x) * y;
  } while (z != previous);
  return z / 3.0;
}

}  // namespace

std::string_view hyper_log_log_merge_error_name(HyperLogLogMergeError) { return "IncompatiblePrecision"; }

HyperLogLog::HyperLogLog(uint8_t precision) : precision_(precision) {
  KV_ASSERT(precision >= kMinPrecision && precision <= kMaxPrecision, "HyperLogLog precision out of range");
}

void HyperLogLog::insert_hash(uint64_t hash) {
  if (!sparse_) {
    insert_dense(hash);
    return;
  }
  hashes_.push_back(hash);
  // Sorting the unsorted tail once it is as long as the sorted part keeps
  // inserts amortised O(log n).
  if (hashes_.size() - sorted_length_ >= std::max<size_t>(64, sorted_length_)) compact_sparse();
}

void HyperLogLog::insert_dense(uint64_t hash) {
  const uint32_t index = static_cast<uint32_t>(hash >> (64 - precision_));
  // The rank of the first 1 bit after the index bits; a marker bit bounds it
  // at 64 - precision + 1.
  const uint64_t rest = (hash << precision_) | (uint64_t{1} << (precision_ - 1));
  const uint8_t rank = static_cast<uint8_t>(std::countl_zero(rest) + 1);
  if (rank > registers_[index]) registers_[index] = rank;
}

void HyperLogLog::compact_sparse() {
  std::sort(hashes_.begin() + static_cast<ptrdiff_t>(sorted_length_), hashes_.end());
  std::inplace_merge(hashes_.begin(), hashes_.begin() + static_cast<ptrdiff_t>(sorted_length_), hashes_.end());
  hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
  sorted_length_ = hashes_.size();
  if (hashes_.size() > sparse_limit(precision_)) densify();
}

void HyperLogLog::densify() {
  registers_.assign(size_t{1} << precision_, 0);
  sparse_ = false;
  for (uint64_t hash : hashes_) insert_dense(hash);
  hashes_.clear();
  hashes_.shrink_to_fit();
  sorted_length_ = 0;
}

tl::expected<void, HyperLogLogMergeError> HyperLogLog::merge(const HyperLogLog& other) {
  if (other.precision_ != precision_) return tl::unexpected(HyperLogLogMergeError::IncompatiblePrecision);
  if (other.sparse_) {
    for (uint64_t hash : other.hashes_) insert_hash(hash);
    return {};
  }
  if (sparse_) densify();
  for (size_t i = 0; i < registers_.size(); ++i) registers_[i] = std::max(registers_[i], other.registers_[i]);
  return {};
}

double HyperLogLog::estimate() const {
  if (sparse_) {
    std::vector<uint64_t> distinct = hashes_;
    std::sort(distinct.begin(), distinct.end());
    return static_cast<double>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
  }
  const int q = 64 - precision_;
  std::array<uint32_t, 66> counts{};
  for (uint8_t value : registers_) ++counts[value];
  const double m = static_cast<double>(registers_.size());
  double z = m * tau(1.0 - counts[q + 1] / m);
  for (int k = q; k >= 1; --k) z = 0.5 * (z + counts[k]);
  z += m * sigma(counts[0] / m);
  constexpr double kAlphaInfinity = 0.7213475204444817;  // 1 / (2 ln 2)
  return kAlphaInfinity * m * m / z;
}

size_t HyperLogLog::memory_usage() const {
  return sizeof(*this) + hashes_.capacity() * sizeof(uint64_t) + registers_.capacity();
}

}  // namespace korvane
