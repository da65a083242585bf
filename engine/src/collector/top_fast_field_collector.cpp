/*
 * Ranks documents by a u64 key made from their first column value, within each segment and then
 * across segments. An XOR mask turns either order into "largest key is best", so the same
 * TopNComputer serves both. Segment fruits still include the hits that the offset will skip,
 * because which ones those are is known only after the merge.
 */
#include "engine/src/collector/top_fast_field_collector.h"

#include "columnar/src/column.h"
#include "engine/src/collector/top_n_computer.h"
#include "engine/src/fastfield/fast_field_readers.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

namespace {

class TopFastFieldSegmentCollector final : public SegmentCollector {
 public:
  TopFastFieldSegmentCollector(size_t top_n, uint32_t max_doc, uint32_t segment_ord, Column<uint64_t> column,
                               uint64_t mask)
      : top_(top_n, max_doc), segment_ord_(segment_ord), column_(std::move(column)), mask_(mask) {}

  void collect(DocId doc, float) override {
    // A document without a value reads as the mask, so its key is 0.
    const uint64_t value = column_.first(doc).value_or(mask_);
    // Under Asc the mask is all ones, so values 3 and 5 become 2^64-4 and 2^64-6 and 3 ranks
    // first; under Desc the mask is 0 and the value is its own key. Equal keys fall back to the
    // lower doc id.
    top_.push(value ^ mask_, doc);
  }
  void collect_block(std::span<const DocId> docs) override {
    for (DocId doc : docs) collect(doc, 0.0f);
  }
  FruitPtr harvest() override {
    std::vector<FastFieldHit> hits;
    auto sorted = std::move(top_).into_sorted_vec();
    hits.reserve(sorted.size());
    for (const auto& entry : sorted) hits.push_back(FastFieldHit{entry.feature, DocAddress{segment_ord_, entry.doc}});
    return make_fruit(std::move(hits));
  }

 private:
  TopNComputer<uint64_t, DocId> top_;
  uint32_t segment_ord_;
  Column<uint64_t> column_;
  uint64_t mask_;
};

}  // namespace

Result<TopFastFieldCollector> TopFastFieldCollector::create(std::string field_name, Order order, size_t limit,
                                                            size_t offset) {
  KV_CHECK(check_top_limit(limit));
  return TopFastFieldCollector(std::move(field_name), order, limit, offset);
}

Result<SegmentCollectorPtr> TopFastFieldCollector::for_segment(uint32_t segment_ord,
                                                               const SegmentReader& segment) const {
  auto column = KV_TRY(segment.fast_fields().u64_column_for_types(field_name_, std::nullopt));
  if (!column) return make_error(KorvaneError::schema_error(fast_field_not_available_text(field_name_)));
  // max_doc caps the buffer reserved up front, so a large limit on a small segment stays cheap.
  return std::make_unique<TopFastFieldSegmentCollector>(top_n_of(limit_, offset_), segment.max_doc(), segment_ord,
                                                        std::move(column->column), key_mask(order_));
}

Result<FruitPtr> TopFastFieldCollector::merge_fruits(std::vector<FruitPtr> segment_fruits) const {
  std::vector<std::vector<FastFieldHit>> segments =
      KV_TRY(fruits_cast<std::vector<FastFieldHit>>(std::move(segment_fruits)));
  size_t num_hits = 0;
  for (const auto& hits : segments) num_hits += hits.size();
  TopNComputer<uint64_t, DocAddress> top(top_n_of(limit_, offset_), num_hits);
  for (const auto& hits : segments) {
    for (const FastFieldHit& hit : hits) top.push(hit.feature, hit.address);
  }
  auto sorted = std::move(top).into_sorted_vec();
  std::vector<FastFieldHit> merged;
  // Skips the offset on the merged list: with offset 2 and five sorted hits, positions 2 to 4
  // remain. An offset at or past the end gives an empty fruit.
  for (size_t i = offset_; i < sorted.size(); ++i) merged.push_back(FastFieldHit{sorted[i].feature, sorted[i].doc});
  return make_fruit(std::move(merged));
}

}  // namespace korvane
