/*
 * Runs one query over one segment: it opens a segment collector, feeds it the weight's matches
 * along one of four paths chosen by scoring and by deletes, and returns the harvested fruit.
 */
#include "engine/src/collector/collector.h"

#include "engine/src/segment/segment_reader.h"
#include "engine/src/query/weight.h"

namespace korvane {

Result<FruitPtr> Collector::collect_segment(const Weight& weight, uint32_t segment_ord,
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
    // Blocks go over whole on this path alone: without an alive bitset no id has to be dropped
    // first, and a collector may use just the block's size.
    KV_CHECK(weight.for_each_no_score(segment, [&](std::span<const DocId> docs) { segment_collector->collect_block(docs); }));
  }
  return segment_collector->harvest();
}

}  // namespace korvane
