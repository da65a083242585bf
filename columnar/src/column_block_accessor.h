#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "columnar/src/column.h"

namespace korvane {

// Reusable buffers for fetching the values of a block of documents, for
// aggregation collectors. One per collector and thread; capacity is kept
// from block to block. T is a value type other than bool (usually u64).
template <class T>
class ColumnBlockAccessor {
 public:
  // Values of the ascending `docs`, each document's rows in order. For every
  // cardinality but Full, docs() gives the owner of each value.
  void fetch_block(std::span<const uint32_t> docs, const Column<T>& column) {
    if (column.index.is_full()) {
      values_.resize(docs.size());
      column.values->get_vals(docs, values_);
      docs_.clear();
      return;
    }
    docs_.clear();
    rows_.clear();
    missing_.clear();
    if (const auto* optional = column.index.as_optional()) {
      docs_.resize(docs.size());
      rows_.resize(docs.size());
      size_t found = optional->members_of(docs, docs_.data(), rows_.data());
      // Ranks past the values come only from damaged files: drop them.
      uint32_t num_vals = column.values->num_vals();
      size_t kept = 0;
      for (size_t i = 0; i < found; ++i) {
        docs_[kept] = docs_[i];
        rows_[kept] = rows_[i];
        kept += static_cast<size_t>(rows_[i] < num_vals);
      }
      docs_.resize(kept);
      rows_.resize(kept);
    } else if (column.index.as_multivalued()) {
      // Each row belongs to one document, so the ranges of ascending
      // documents cannot overlap: clamping each to start where the previous
      // one ended keeps a damaged index from making one block hold more
      // entries than the column has values.
      ranges_.clear();
      size_t total = 0;
      RowId floor = 0;
      for (uint32_t doc : docs) {
        RowRange rows = column.row_range(doc);
        RowId start = std::max(rows.start, floor);
        RowId end = std::max(rows.end, start);
        ranges_.push_back(RowRange{start, end});
        total += end - start;
        floor = end;
      }
      docs_.resize(total);
      rows_.resize(total);
      size_t at = 0;
      for (size_t i = 0; i < docs.size(); ++i) {
        for (RowId row = ranges_[i].start; row < ranges_[i].end; ++row, ++at) {
          docs_[at] = docs[i];
          rows_[at] = row;
        }
      }
    }
    values_.resize(rows_.size());
    column.values->get_vals(rows_, values_);
  }

  // As fetch_block, and every listed document without a value gets one
  // entry holding `missing`; those entries come after the fetched ones, in
  // document order, and docs() is filled for them too (also for Full).
  void fetch_block_with_missing(std::span<const uint32_t> docs, const Column<T>& column, T missing) {
    fetch_block(docs, column);
    if (column.index.is_full()) return;
    if (!column.index.as_multivalued() && docs_.size() == docs.size()) return;
    size_t fetched = 0;
    for (uint32_t doc : docs) {
      while (fetched < docs_.size() && docs_[fetched] < doc) ++fetched;
      if (fetched < docs_.size() && docs_[fetched] == doc) continue;
      missing_.push_back(doc);
      values_.push_back(missing);
    }
    docs_.insert(docs_.end(), missing_.begin(), missing_.end());
  }

  std::span<const T> values() const { return values_; }
  // Owner of each value; empty after fetching a Full column.
  std::span<const uint32_t> docs() const { return docs_; }

 private:
  std::vector<T> values_;
  std::vector<uint32_t> docs_;
  std::vector<RowId> rows_;
  std::vector<uint32_t> missing_;
  std::vector<RowRange> ranges_;
};

}  // namespace korvane
