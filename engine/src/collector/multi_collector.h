#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/src/collector/collector.h"

namespace korvane {

// One fruit slot per child collector, in child order; a slot is empty once
// its fruit was extracted.
struct MultiFruit {
  std::vector<FruitPtr> fruits;
};

// A child's position in a MultiCollector, typed by the child's fruit.
template <class T>
class FruitHandle {
 public:
  // Takes the child's fruit out of its slot. InvalidArgument "Failed to
  // downcast collector fruit." when the slot is empty or holds another type.
  Result<T> extract(MultiFruit& fruit) const {
    if (position_ >= fruit.fruits.size() || !fruit.fruits[position_]) return downcast_failure();
    auto* typed = dynamic_cast<FruitOf<T>*>(fruit.fruits[position_].get());
    if (typed == nullptr) return downcast_failure();
    T value = std::move(typed->value);
    fruit.fruits[position_].reset();
    return value;
  }
  size_t position() const { return position_; }

 private:
  friend class MultiCollector;
  explicit FruitHandle(size_t position) : position_(position) {}
  static tl::unexpected<KorvaneError> downcast_failure() {
    return make_error(KorvaneError::invalid_argument("Failed to downcast collector fruit."));
  }
  size_t position_;
};

// Several collectors in one pass over each segment. Children receive every
// document one by one (never a block), in child order. Its fruit is a
// MultiFruit.
class MultiCollector final : public Collector {
 public:
  using FruitType = MultiFruit;

  template <class C>
  FruitHandle<typename C::FruitType> add_collector(std::unique_ptr<C> collector) {
    children_.push_back(std::move(collector));
    return FruitHandle<typename C::FruitType>(children_.size() - 1);
  }
  size_t num_children() const { return children_.size(); }

  Result<SegmentCollectorPtr> for_segment(uint32_t segment_ord, const SegmentReader& segment) const override;
  bool requires_scoring() const override;
  Result<FruitPtr> merge_fruits(std::vector<FruitPtr> segment_fruits) const override;
  Result<FruitPtr> collect_segment(const Weight& weight, uint32_t segment_ord,
                                   const SegmentReader& segment) const override;

 private:
  std::vector<std::unique_ptr<Collector>> children_;
};

}  // namespace korvane
