#pragma once

// HyperLogLog++ over 64-bit hashes: counts distinct values exactly while few
// (the sparse form keeps each distinct hash), then estimates from 2^precision
// one-byte registers with a bias-free estimator. The caller hashes the
// values (see sip_hash.h). A plain value, safe to share when not written.

#include <cstdint>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace korvane {

enum class HyperLogLogMergeError : uint8_t { IncompatiblePrecision };
// "IncompatiblePrecision"
std::string_view hyper_log_log_merge_error_name(HyperLogLogMergeError error);

class HyperLogLog {
 public:
  static constexpr uint8_t kDefaultPrecision = 16;
  static constexpr uint8_t kMinPrecision = 4;
  static constexpr uint8_t kMaxPrecision = 18;

  // Requires: kMinPrecision <= precision <= kMaxPrecision.
  explicit HyperLogLog(uint8_t precision = kDefaultPrecision);

  uint8_t precision() const { return precision_; }
  bool is_sparse() const { return sparse_; }

  void insert_hash(uint64_t hash);

  // Adds the values counted by `other`. Fails when the precisions differ,
  // leaving this sketch unchanged.
  tl::expected<void, HyperLogLogMergeError> merge(const HyperLogLog& other);

  // The distinct count: exact while sparse, estimated once dense.
  double estimate() const;

  // Bytes held, for memory accounting.
  size_t memory_usage() const;

  bool operator==(const HyperLogLog&) const = default;

 private:
  void insert_dense(uint64_t hash);
  // Turns the kept hashes into registers.
  void densify();
  void compact_sparse();

  uint8_t precision_;
  bool sparse_ = true;
  // Sparse: distinct hashes, sorted up to sorted_length_, unsorted after.
  std::vector<uint64_t> hashes_;
  size_t sorted_length_ = 0;
  // Dense: 2^precision registers, each the largest rank seen.
  std::vector<uint8_t> registers_;
};

}  // namespace korvane
