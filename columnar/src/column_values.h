#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/src/code_summary.h"
#include "columnar/src/u64_code.h"
#include "common/src/assert.h"

namespace korvane {

// The index of a value row inside one column: rows are dense, 0 to
// num_vals - 1, in document order.
using RowId = uint32_t;

// Random access to the values of one column by row. Implementations are
// immutable once built and shared through `ColumnValuesHandle`; every
// operation only reads, so one object serves any number of threads.
// Requires (every operation): rows asked for are below num_vals().
template <class T>
class ColumnValues {
 public:
  virtual ~ColumnValues() = default;

  virtual T get_val(RowId row) const = 0;

  // output[i] := get_val(indexes[i]).
  // Requires: indexes.size() == output.size().
  virtual void get_vals(std::span<const RowId> indexes, std::span<T> output) const {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    size_t i = 0;
    for (; i + 4 <= indexes.size(); i += 4) {
      output[i] = get_val(indexes[i]);
      output[i + 1] = get_val(indexes[i + 1]);
      output[i + 2] = get_val(indexes[i + 2]);
      output[i + 3] = get_val(indexes[i + 3]);
    }
    for (; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }

  // Requires: indexes.size() == output.size().
  virtual void get_vals_opt(std::span<const RowId> indexes, std::span<std::optional<T>> output) const {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t i = 0; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }

  // output[i] := get_val(start + i).
  virtual void get_range(uint64_t start, std::span<T> output) const {
    uint32_t row = static_cast<uint32_t>(start);
    for (T& out : output) out = get_val(row++);
  }

  // The summary of the u64 codes of get_val(start) .. get_val(start + len - 1),
  // without handing the values out (the codecs fold them as they decode).
  // Requires: T has a code mapping.
  virtual CodeSummary summarize_codes(uint64_t start, size_t len) const {
    CodeSummary summary;
    if constexpr (HasU64Code<T>) {
      constexpr size_t kBatch = 64;
      T values[kBatch];
      uint64_t codes[kBatch];
      for (size_t done = 0; done < len; done += kBatch) {
        const size_t count = std::min(kBatch, len - done);
        get_range(start + done, std::span<T>(values, count));
        for (size_t i = 0; i < count; ++i) codes[i] = to_u64_code<T>(values[i]);
        summary.add(std::span<const uint64_t>(codes, count));
      }
    } else {
      fatal_fault("Internal Error: Called summarize_codes of values without u64 codes.");
    }
    return summary;
  }

  // Appends to `hits`, ascending, every row of [start, min(end, num_vals()))
  // whose value lies in [low, high]; entries already in `hits` stay.
  virtual void get_row_ids_for_value_range(T low, T high, RowId start, RowId end, std::vector<RowId>& hits) const {
    end = std::min(end, num_vals());
    if (!(low <= high)) return;
    for (RowId row = start; row < end; ++row) {
      T value = get_val(row);
      if (low <= value && value <= high) hits.push_back(row);
    }
  }

  // Bounds of every value (the codecs give the exact extremes).
  virtual T min_value() const = 0;
  virtual T max_value() const = 0;
  virtual uint32_t num_vals() const = 0;
};

template <class T>
using ColumnValuesHandle = std::shared_ptr<const ColumnValues<T>>;

// Walks the rows [start, end) of some values in order, reading them in
// batches through get_range. The values must outlive the walk.
template <class T>
class ColumnValuesIter {
 public:
  ColumnValuesIter(const ColumnValues<T>& values, RowId start, RowId end)
      : values_(&values), next_row_(start), end_(std::max(start, end)) {}

  // The next value, or none after the last row.
  std::optional<T> next() {
    if (pos_ == len_) {
      if (next_row_ == end_) return std::nullopt;
      len_ = std::min<uint32_t>(kBatch, end_ - next_row_);
      values_->get_range(next_row_, std::span<T>(buffer_, len_));
      next_row_ += len_;
      pos_ = 0;
    }
    return buffer_[pos_++];
  }
  // Rows not yet handed out.
  uint32_t remaining() const { return (end_ - next_row_) + (len_ - pos_); }

 private:
  static constexpr uint32_t kBatch = 64;
  const ColumnValues<T>* values_;
  RowId next_row_;
  RowId end_;
  uint32_t pos_ = 0;
  uint32_t len_ = 0;
  T buffer_[kBatch];
};

// Every row in order.
template <class T>
ColumnValuesIter<T> iter(const ColumnValues<T>& values) {
  return ColumnValuesIter<T>(values, 0, values.num_vals());
}
template <class T>
ColumnValuesIter<T> iter_range(const ColumnValues<T>& values, RowId start, RowId end) {
  return ColumnValuesIter<T>(values, start, std::min(end, values.num_vals()));
}

// The values of a column without rows. Holds nothing; reading a row is a
// misuse (no index of an empty column yields one).
template <class T>
class EmptyValues final : public ColumnValues<T> {
 public:
  T get_val(RowId) const override { fatal_fault("Internal Error: Called get_val of empty column."); }
  void get_vals(std::span<const RowId> indexes, std::span<T> output) const override {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    if (!indexes.empty()) fatal_fault("Internal Error: Called get_val of empty column.");
  }
  void get_vals_opt(std::span<const RowId> indexes, std::span<std::optional<T>> output) const override {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    if (!indexes.empty()) fatal_fault("Internal Error: Called get_val of empty column.");
  }
  void get_range(uint64_t, std::span<T> output) const override {
    if (!output.empty()) fatal_fault("Internal Error: Called get_val of empty column.");
  }
  void get_row_ids_for_value_range(T, T, RowId, RowId, std::vector<RowId>&) const override {}
  T min_value() const override { return T{}; }
  T max_value() const override { return T{}; }
  uint32_t num_vals() const override { return 0; }
};

// Values held in memory, for tests and for writers that have them at hand.
template <class T>
class VecColumnValues final : public ColumnValues<T> {
 public:
  explicit VecColumnValues(std::vector<T> values) : values_(std::move(values)) {
    if (!values_.empty()) {
      auto [lo, hi] = std::minmax_element(values_.begin(), values_.end());
      min_ = *lo;
      max_ = *hi;
    }
  }
  T get_val(RowId row) const override { return values_[row]; }
  T min_value() const override { return min_; }
  T max_value() const override { return max_; }
  uint32_t num_vals() const override { return static_cast<uint32_t>(values_.size()); }

 private:
  std::vector<T> values_;
  T min_{};
  T max_{};
};

}  // namespace korvane
