/*
 * Fans a single pass over a segment out to several child collectors and keeps their results apart
 * by position. Segment collectors, harvested fruits and merged fruits all follow the order of
 * children_, so index i means the same child from the segment run to the final MultiFruit. A
 * FruitHandle finds its fruit by that index.
 */
#include "engine/src/collector/multi_collector.h"

#include "engine/src/segment/segment_reader.h"
#include "engine/src/query/weight.h"

namespace korvane {

namespace {

class MultiSegmentCollector final : public SegmentCollector {
 public:
  explicit MultiSegmentCollector(std::vector<SegmentCollectorPtr> children) : children_(std::move(children)) {}
  void collect(DocId doc, float score) override {
    for (auto& child : children_) child->collect(doc, score);
  }
  void collect_block(std::span<const DocId> docs) override {
    for (DocId doc : docs) collect(doc, 0.0f);
  }
  FruitPtr harvest() override {
    MultiFruit fruit;
    fruit.fruits.reserve(children_.size());
    for (auto& child : children_) fruit.fruits.push_back(child->harvest());
    return make_fruit(std::move(fruit));
  }

 private:
  std::vector<SegmentCollectorPtr> children_;
};

}  // namespace

Result<SegmentCollectorPtr> MultiCollector::for_segment(uint32_t segment_ord, const SegmentReader& segment) const {
  std::vector<SegmentCollectorPtr> children;
  children.reserve(children_.size());
  // The first child that fails ends the call; the segment collectors already made are released
  // with the vector.
  for (const auto& child : children_) children.push_back(KV_TRY(child->for_segment(segment_ord, segment)));
  return std::make_unique<MultiSegmentCollector>(std::move(children));
}

bool MultiCollector::requires_scoring() const {
  for (const auto& child : children_) {
    // One scoring child is enough to make the whole pass a scored one, and its siblings then
    // receive real scores as well.
    if (child->requires_scoring()) return true;
  }
  return false;
}

Result<FruitPtr> MultiCollector::collect_segment(const Weight& weight, uint32_t segment_ord,
                                                 const SegmentReader& segment) const {
  SegmentCollectorPtr collector = KV_TRY(for_segment(segment_ord, segment));
  const std::optional<AliveBitSet>& alive = segment.alive_bitset();
  if (requires_scoring()) {
    KV_CHECK(weight.for_each(segment, [&](DocId doc, float score) {
      if (!alive || alive->is_alive(doc)) collector->collect(doc, score);
    }));
  } else {
    KV_CHECK(weight.for_each_no_score(segment, [&](std::span<const DocId> docs) {
      for (DocId doc : docs) {
        if (!alive || alive->is_alive(doc)) collector->collect(doc, 0.0f);
      }
    }));
  }
  return collector->harvest();
}

Result<FruitPtr> MultiCollector::merge_fruits(std::vector<FruitPtr> segment_fruits) const {
  std::vector<MultiFruit> segments = KV_TRY(fruits_cast<MultiFruit>(std::move(segment_fruits)));
  // Regroups the fruits from per segment to per child: three segments with two children become two
  // lists of three. Segments are visited in order, so each list stays in the segment-ordinal order
  // that merge_fruits expects.
  std::vector<std::vector<FruitPtr>> per_child(children_.size());
  for (auto& list : per_child) list.reserve(segments.size());
  for (MultiFruit& segment : segments) {
    for (size_t i = 0; i < segment.fruits.size() && i < per_child.size(); ++i) {
      if (segment.fruits[i]) per_child[i].push_back(std::move(segment.fruits[i]));
    }
  }
  MultiFruit merged;
  merged.fruits.reserve(children_.size());
  // Runs for every child even when its list is empty, so that each position in the merged fruit
  // has a slot.
  for (size_t i = 0; i < children_.size(); ++i) merged.fruits.push_back(KV_TRY(children_[i]->merge_fruits(std::move(per_child[i]))));
  return make_fruit(std::move(merged));
}

}  // namespace korvane
