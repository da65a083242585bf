#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "columnar/src/column_index.h"
#include "columnar/src/column_values.h"
#include "columnar/src/mapped_column_values.h"
#include "columnar/src/u64_code.h"

namespace korvane {

// A typed per-document column: which rows each document has (the index) and
// the values of the rows (shared). Copies are cheap and share everything;
// safe to share between threads.
template <class T>
struct Column {
  ColumnIndex index;
  ColumnValuesHandle<T> values;

  // A column of `num_docs` documents none of which has a value.
  static Column empty(uint32_t num_docs) {
    return Column{ColumnIndex::empty(num_docs), std::make_shared<EmptyValues<T>>()};
  }

  uint32_t num_docs() const {
    if (const auto* empty = index.as_empty()) return empty->num_docs;
    if (index.is_full()) return values->num_vals();
    if (const auto* optional = index.as_optional()) return optional->num_rows();
    return index.as_multivalued()->num_docs();
  }

  Cardinality cardinality() const { return index.cardinality(); }

  // The rows of `doc`, kept within the values (a damaged index cannot send
  // reads past them).
  RowRange row_range(uint32_t doc) const {
    RowRange range = index.value_row_ids(doc);
    uint32_t num_vals = values->num_vals();
    return RowRange{std::min(range.start, num_vals), std::min(range.end, num_vals)};
  }

  // Walks the values of one document in row order.
  class ValuesForDoc {
   public:
    ValuesForDoc(const ColumnValues<T>& values, RowRange rows) : values_(&values), next_(rows.start), end_(rows.end) {}
    std::optional<T> next() {
      if (next_ >= end_) return std::nullopt;
      return values_->get_val(next_++);
    }
    // Drops n values.
    void skip(uint32_t n) { next_ = n >= end_ - std::min(next_, end_) ? end_ : next_ + n; }
    uint32_t remaining() const { return end_ > next_ ? end_ - next_ : 0; }

   private:
    const ColumnValues<T>* values_;
    RowId next_;
    RowId end_;
  };
  // The column must outlive the walk.
  ValuesForDoc values_for_doc(uint32_t doc) const { return ValuesForDoc(*values, row_range(doc)); }

  std::optional<T> first(uint32_t doc) const {
    RowRange rows = row_range(doc);
    if (rows.empty()) return std::nullopt;
    return values->get_val(rows.start);
  }

  // Appends to `docs` the documents of [doc_start, doc_end) that have at
  // least one value in [low, high], ascending, each once; entries already in
  // `docs` stay. Requires: doc_end <= num_docs().
  void get_docids_for_value_range(T low, T high, uint32_t doc_start, uint32_t doc_end,
                                  std::vector<uint32_t>& docs) const {
    RowRange rows = index.docid_range_to_rowids(doc_start, doc_end);
    if (rows.empty()) return;
    size_t base = docs.size();
    values->get_row_ids_for_value_range(low, high, rows.start, rows.end, docs);
    std::span<uint32_t> found = std::span<uint32_t>(docs).subspan(base);
    docs.resize(base + index.ranks_to_docids(doc_start, found));
  }

  // The column seen through its order-preserving u64 codes, same index.
  Column<uint64_t> to_u64_codes() const {
    if constexpr (std::is_same_v<T, uint64_t>) {
      return *this;
    } else {
      return Column<uint64_t>{index, map_column_values<ToCodeMapping<T>>(values)};
    }
  }
};

// One value per document of a u64 column: its first value, or the default
// when it has none. Row ids it takes and gives are document ids. min and max
// are those of the column's values (the default is left out). Immutable;
// safe to share.
class DefaultFilledValues final : public ColumnValues<uint64_t> {
 public:
  DefaultFilledValues(Column<uint64_t> column, uint64_t default_value)
      : column_(std::move(column)), default_value_(default_value) {}

  uint64_t get_val(RowId doc) const override { return column_.first(doc).value_or(default_value_); }
  void get_range(uint64_t start, std::span<uint64_t> output) const override {
    if (column_.index.is_full()) {
      column_.values->get_range(start, output);
      return;
    }
    ColumnValues<uint64_t>::get_range(start, output);
  }
  uint64_t min_value() const override { return column_.values->min_value(); }
  uint64_t max_value() const override { return column_.values->max_value(); }
  uint32_t num_vals() const override {
    if (column_.index.as_empty()) return 0;
    return column_.num_docs();
  }

 private:
  Column<uint64_t> column_;
  uint64_t default_value_;
};

inline ColumnValuesHandle<uint64_t> default_filled(const Column<uint64_t>& column, uint64_t default_value) {
  return std::make_shared<DefaultFilledValues>(column, default_value);
}

}  // namespace korvane
