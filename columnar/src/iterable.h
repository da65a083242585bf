#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "columnar/src/column_values.h"

namespace korvane {

// One pass over a sequence of values, handed out in batches (one virtual
// call per batch, not per value). Owned by the pass that walks it.
template <class T>
class BatchIter {
 public:
  virtual ~BatchIter() = default;
  // Fills the front of `out` with the next values and returns how many; 0
  // only at the end.
  virtual size_t next_batch(std::span<T> out) = 0;
};

// A source of values that gives a fresh pass over the same sequence every
// time it is asked: writers walk their input twice (statistics, then codes).
template <class T>
class Iterable {
 public:
  virtual ~Iterable() = default;
  virtual std::unique_ptr<BatchIter<T>> boxed_iter() const = 0;
};

// A pass over values held in a span. The span must outlive the pass.
template <class T>
class SpanBatchIter final : public BatchIter<T> {
 public:
  explicit SpanBatchIter(std::span<const T> values) : values_(values) {}
  size_t next_batch(std::span<T> out) override {
    size_t len = std::min(out.size(), values_.size() - pos_);
    std::copy_n(values_.begin() + pos_, len, out.begin());
    pos_ += len;
    return len;
  }

 private:
  std::span<const T> values_;
  size_t pos_ = 0;
};

// The values of a span, which must outlive the iterable.
template <class T>
class SpanIterable final : public Iterable<T> {
 public:
  explicit SpanIterable(std::span<const T> values) : values_(values) {}
  std::unique_ptr<BatchIter<T>> boxed_iter() const override { return std::make_unique<SpanBatchIter<T>>(values_); }

 private:
  std::span<const T> values_;
};

// Every row of some column values, in order; the values are shared.
template <class T>
class ColumnValuesIterable final : public Iterable<T> {
 public:
  explicit ColumnValuesIterable(ColumnValuesHandle<T> values) : values_(std::move(values)) {}
  std::unique_ptr<BatchIter<T>> boxed_iter() const override {
    class Pass final : public BatchIter<T> {
     public:
      explicit Pass(const ColumnValues<T>& values) : values_(values) {}
      size_t next_batch(std::span<T> out) override {
        size_t len = std::min<size_t>(out.size(), values_.num_vals() - next_);
        values_.get_range(next_, out.first(len));
        next_ += static_cast<uint32_t>(len);
        return len;
      }

     private:
      const ColumnValues<T>& values_;
      uint32_t next_ = 0;
    };
    return std::make_unique<Pass>(*values_);
  }

 private:
  ColumnValuesHandle<T> values_;
};

// Calls `fn(value)` for every value of one pass, batch by batch.
template <class T, class Fn>
void for_each_value(BatchIter<T>& pass, Fn&& fn) {
  T buffer[256];
  while (size_t len = pass.next_batch(std::span<T>(buffer, 256))) {
    for (size_t i = 0; i < len; ++i) fn(buffer[i]);
  }
}

}  // namespace korvane
