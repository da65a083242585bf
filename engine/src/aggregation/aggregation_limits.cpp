/*
 * Books aggregation memory on a byte counter shared by the copies of a limits handle, and checks
 * bucket counts. Each handle notes its own share in allocated_, which give_back subtracts and then
 * zeroes.
 */
#include "engine/src/aggregation/aggregation_limits.h"

#include <algorithm>
#include <limits>

#include "common/src/aggregation_error.h"
#include "common/src/korvane_error.h"

namespace korvane {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

}  // namespace

Result<void> AggregationLimits::add_memory_consumed(uint64_t bytes) {
  uint64_t current = counter_->load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = saturating_add(current, bytes);
  } while (!counter_->compare_exchange_weak(current, next, std::memory_order_relaxed));
  // After the exchange, current is the value that was replaced, so the difference is the real
  // growth even when the sum saturated. It stays booked when the limit check below fails.
  allocated_ = saturating_add(allocated_, next - current);
  if (next > memory_limit_) return tl::unexpected(KorvaneError(AggregationError::memory_exceeded(memory_limit_, next)));
  return {};
}

Result<void> AggregationLimits::validate_bucket_count(uint64_t bucket_count) const {
  if (bucket_count <= bucket_limit_) return {};
  const uint32_t current = static_cast<uint32_t>(std::min<uint64_t>(bucket_count, std::numeric_limits<uint32_t>::max()));
  return tl::unexpected(KorvaneError(AggregationError::bucket_limit_exceeded(bucket_limit_, current)));
}

void AggregationLimits::give_back() {
  // A moved-from handle has no counter left.
  if (counter_ && allocated_ != 0) counter_->fetch_sub(allocated_, std::memory_order_relaxed);
  allocated_ = 0;
}

}  // namespace korvane
