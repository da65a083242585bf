#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/src/result.h"

namespace korvane {

// The memory and bucket limits of one aggregation request. Every copy shares
// one byte counter and remembers what it added itself; dropping a copy gives
// that back, so the counter is always the memory held by live copies. Copies
// may be spread over collectors; the counter is atomic, the handle itself is
// not safe to share between threads.
class AggregationLimits {
 public:
  static constexpr uint64_t kDefaultMemoryLimit = 500'000'000;
  static constexpr uint32_t kDefaultBucketLimit = 65'000;

  explicit AggregationLimits(uint64_t memory_limit = kDefaultMemoryLimit,
                             uint32_t bucket_limit = kDefaultBucketLimit)
      : counter_(std::make_shared<std::atomic<uint64_t>>(0)), memory_limit_(memory_limit),
        bucket_limit_(bucket_limit) {}
  // Shares the counter; the copy has accounted nothing yet.
  AggregationLimits(const AggregationLimits& other)
      : counter_(other.counter_), memory_limit_(other.memory_limit_), bucket_limit_(other.bucket_limit_) {}
  AggregationLimits(AggregationLimits&& other) noexcept
      : counter_(std::move(other.counter_)), memory_limit_(other.memory_limit_), allocated_(other.allocated_),
        bucket_limit_(other.bucket_limit_) {
    other.allocated_ = 0;
  }
  AggregationLimits& operator=(const AggregationLimits&) = delete;
  AggregationLimits& operator=(AggregationLimits&&) = delete;
  ~AggregationLimits() { give_back(); }

  // Adds `bytes` (saturating) to the shared counter and to this copy; fails
  // with MemoryExceeded when the counter then passes the memory limit.
  Result<void> add_memory_consumed(uint64_t bytes);
  // Fails with BucketLimitExceeded when `bucket_count` passes the bucket limit.
  Result<void> validate_bucket_count(uint64_t bucket_count) const;

  uint64_t memory_consumed() const { return counter_->load(std::memory_order_relaxed); }
  uint64_t memory_limit() const { return memory_limit_; }
  uint32_t bucket_limit() const { return bucket_limit_; }
  uint64_t allocated() const { return allocated_; }

 private:
  void give_back();

  std::shared_ptr<std::atomic<uint64_t>> counter_;
  uint64_t memory_limit_;
  uint64_t allocated_ = 0;
  uint32_t bucket_limit_;
};

}  // namespace korvane
