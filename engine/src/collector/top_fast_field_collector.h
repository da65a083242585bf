#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/src/collector/collector.h"
#include "engine/src/collector/top_score_collector.h"

namespace korvane {

enum class Order : uint8_t { Asc = 0, Desc = 1 };

// A hit ordered by a fast field: its sort key (the value under Desc, its
// bitwise complement under Asc) and its address.
using FastFieldHit = TopHit<uint64_t>;

// The best documents by the first value of a u64-readable fast field, in
// either order; documents without a value get key 0 and so come last.
// Its fruit is a std::vector<FastFieldHit>, best first.
class TopFastFieldCollector final : public Collector {
 public:
  using FruitType = std::vector<FastFieldHit>;

  static Result<TopFastFieldCollector> create(std::string field_name, Order order, size_t limit, size_t offset = 0);

  // SchemaError "Fast field not available: 'name'" when the segment has no
  // column of that name readable as u64.
  Result<SegmentCollectorPtr> for_segment(uint32_t segment_ord, const SegmentReader& segment) const override;
  bool requires_scoring() const override { return false; }
  Result<FruitPtr> merge_fruits(std::vector<FruitPtr> segment_fruits) const override;

  // The key of a value under an order, and back.
  static uint64_t key_of(uint64_t value, Order order) { return value ^ key_mask(order); }
  static uint64_t key_mask(Order order) { return order == Order::Desc ? 0 : ~uint64_t{0}; }

 private:
  TopFastFieldCollector(std::string field_name, Order order, size_t limit, size_t offset)
      : field_name_(std::move(field_name)), order_(order), limit_(limit), offset_(offset) {}

  std::string field_name_;
  Order order_;
  size_t limit_;
  size_t offset_;
};

}  // namespace korvane
