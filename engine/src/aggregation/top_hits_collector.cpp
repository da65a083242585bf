/*
 * Keeps the best documents of a segment for a top-hits request and delivers them with the column
 * values the request names. Collecting pushes only sort values and a document address;
 * append_doc_values reads the requested columns at the end, for the documents still held by then,
 * which spares that reading for the rest. The survivors move into a second computer built from the
 * request, and that one is pushed as the intermediate result.
 */
#include <algorithm>

#include "common/src/korvane_error.h"
#include "common/src/utf8.h"
#include "engine/src/aggregation/other_metric_collectors.h"

namespace korvane {

namespace {

// Appends the document's values of one column, row after row.
Result<void> append_doc_values(const DynamicColumn& column, uint32_t doc, std::vector<OwnedValue>& out) {
  std::vector<uint8_t> term;
  return std::visit(
      [&](const auto& typed) -> Result<void> {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, BytesColumn> || std::is_same_v<T, StrColumn>) {
          // A string column wraps a bytes column, so both kinds share the dictionary lookup below.
          // Returning a reference avoids copying the column.
          const BytesColumn& bytes = [&]() -> const BytesColumn& {
            if constexpr (std::is_same_v<T, StrColumn>) {
              return typed.bytes;
            } else {
              return typed;
            }
          }();
          auto ordinals = bytes.term_ord_column.values_for_doc(doc);
          while (std::optional<uint64_t> ordinal = ordinals.next()) {
            if (!KV_TRY(bytes.ord_to_bytes(*ordinal, term))) {
              return make_error(KorvaneError(IoError::invalid_data("term ordinal past the dictionary")));
            }
            if constexpr (std::is_same_v<T, StrColumn>) {
              std::string text(term.begin(), term.end());
              // A string term that is not UTF-8 fails the call instead of reaching the result;
              // terms of a bytes column are taken as they are.
              if (!is_valid_utf8(text)) {
                return make_error(KorvaneError(IoError::invalid_data("a string column term is not valid UTF-8")));
              }
              out.push_back(OwnedValue::str(std::move(text)));
            } else {
              out.push_back(OwnedValue::bytes(term));
            }
          }
          return {};
        } else {
          auto values = typed.values_for_doc(doc);
          while (auto value = values.next()) {
            using V = std::decay_t<decltype(*value)>;
            if constexpr (std::is_same_v<V, bool>) {
              out.push_back(OwnedValue::boolean(*value));
            } else if constexpr (std::is_same_v<V, int64_t>) {
              out.push_back(OwnedValue::i64(*value));
            } else if constexpr (std::is_same_v<V, uint64_t>) {
              out.push_back(OwnedValue::u64(*value));
            } else if constexpr (std::is_same_v<V, double>) {
              out.push_back(OwnedValue::f64(*value));
            } else if constexpr (std::is_same_v<V, DateTime>) {
              out.push_back(OwnedValue::date(*value));
            } else {
              // A value type without a branch of its own ends up here and is treated as a 128-bit
              // address, so a new column type needs its branch above.
              out.push_back(OwnedValue::ip_addr(Ipv6Addr::from_u128(*value)));
            }
          }
          return {};
        }
      },
      column);
}

class TopHitsSegmentCollector final : public SegmentAggregationCollector {
 public:
  // The buffer grows with the documents pushed, never from top_n alone.
  TopHitsSegmentCollector(size_t top_n, size_t accessor_idx, uint32_t segment_ordinal)
      : computer_(top_n, 0), accessor_idx_(accessor_idx), segment_ordinal_(segment_ordinal) {}

  // Copies the whole collector, candidates included, so a blueprint must not have collected
  // anything if its copies are to start empty.
  SegmentCollectorBox clone_box() const override { return std::make_unique<TopHitsSegmentCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    const auto& request = *entry.request->as<TopHitsAggregationReq>();
    for (uint32_t doc : docs) {
      std::vector<DocValueAndOrder> sort_values;
      sort_values.reserve(request.sort.size());
      for (size_t i = 0; i < request.sort.size(); ++i) {
        // Column i of all_accessors belongs to sort key i, so both lists must keep the same order,
        // with at least as many columns as sort keys.
        sort_values.push_back(DocValueAndOrder{entry.all_accessors[i].column.first(doc), request.sort[i].order});
      }
      computer_.push(std::move(sort_values), TopHitDoc{DocAddress{segment_ordinal_, doc}, {}});
    }
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    TopHitsTopNComputer result(*entry.request->as<TopHitsAggregationReq>());
    for (auto& candidate : std::move(computer_).into_sorted_vec()) {
      for (const auto& [name, columns] : entry.docvalue_columns) {
        // Columns under one name share one list: the values of the second column follow those of
        // the first.
        std::vector<OwnedValue>& values = candidate.doc.doc_values[name];
        for (const DynamicColumn& column : columns) KV_CHECK(append_doc_values(column, candidate.doc.address.doc_id, values));
      }
      // Comes after the values are read, because the push moves the document away.
      result.computer.push(std::move(candidate.feature), std::move(candidate.doc));
    }
    return results.push(entry.name, IntermediateAggregationResult{IntermediateMetricResult{
                                        IntermediateMetricResult::Kind::TopHits, std::move(result)}});
  }

 private:
  TopHitsComputer computer_;
  size_t accessor_idx_;
  uint32_t segment_ordinal_;
};

}  // namespace

// The segment ordinal is fixed here and becomes part of each hit's address, which keeps equal
// document ids of different segments apart.
Result<SegmentCollectorBox> build_top_hits_collector(const AggregationWithAccessor& entry, size_t accessor_idx) {
  const auto& request = *entry.request->as<TopHitsAggregationReq>();
  return SegmentCollectorBox(
      std::make_unique<TopHitsSegmentCollector>(top_hits_top_n(request), accessor_idx, entry.segment_ordinal));
}

}  // namespace korvane
