#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "engine/src/collector/fruit.h"
#include "engine/src/query/doc_set.h"
#include "engine/src/query/weight.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

// Result collection within one segment; belongs to one segment run on one
// thread.
class SegmentCollector {
 public:
  virtual ~SegmentCollector() = default;
  virtual void collect(DocId doc, float score) = 0;
  // At most 64 ids of a segment without deletes, collected without scores.
  virtual void collect_block(std::span<const DocId> docs) {
    for (DocId doc : docs) collect(doc, 0.0f);
  }
  // The segment's fruit; the collector is spent afterwards.
  virtual FruitPtr harvest() = 0;
};

using SegmentCollectorPtr = std::unique_ptr<SegmentCollector>;

// What a search returns: a segment collector per segment, then the merge
// of their fruits. Shared read-only by every segment run of a search, on
// several threads at once with a pool executor.
class Collector {
 public:
  virtual ~Collector() = default;

  virtual Result<SegmentCollectorPtr> for_segment(uint32_t segment_ord, const SegmentReader& segment) const = 0;
  // Whether collect() needs real scores.
  virtual bool requires_scoring() const = 0;
  // Fruits in segment-ordinal order.
  virtual Result<FruitPtr> merge_fruits(std::vector<FruitPtr> segment_fruits) const = 0;

  // Runs the weight over the segment's alive documents into a segment
  // collector (with scores when required, otherwise in blocks) and harvests.
  // Defined here, so that every library that runs collectors (the searcher
  // builds below this one) has the collector's type information.
  virtual Result<FruitPtr> collect_segment(const Weight& weight, uint32_t segment_ord,
                                           const SegmentReader& segment) const {
    SegmentCollectorPtr segment_collector = KV_TRY(for_segment(segment_ord, segment));
    const std::optional<AliveBitSet>& alive = segment.alive_bitset();
    if (requires_scoring()) {
      if (alive) {
        KV_CHECK(weight.for_each(segment, [&](DocId doc, float score) {
          if (alive->is_alive(doc)) segment_collector->collect(doc, score);
        }));
      } else {
        KV_CHECK(weight.for_each(segment, [&](DocId doc, float score) { segment_collector->collect(doc, score); }));
      }
    } else if (alive) {
      KV_CHECK(weight.for_each_no_score(segment, [&](std::span<const DocId> docs) {
        for (DocId doc : docs) {
          if (alive->is_alive(doc)) segment_collector->collect(doc, 0.0f);
        }
      }));
    } else {
      KV_CHECK(weight.for_each_no_score(segment,
                                        [&](std::span<const DocId> docs) { segment_collector->collect_block(docs); }));
    }
    return segment_collector->harvest();
  }
};

// Every segment fruit turned back into T, in order.
template <class T>
Result<std::vector<T>> fruits_cast(std::vector<FruitPtr> fruits) {
  std::vector<T> typed;
  typed.reserve(fruits.size());
  for (FruitPtr& fruit : fruits) typed.push_back(KV_TRY(fruit_cast<T>(std::move(fruit))));
  return typed;
}

}  // namespace korvane
