#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/src/column_values.h"

namespace korvane {

// Values of one type seen through a strictly monotonic mapping as another.
// Holds only the inner handle; range searches go to the inner values with the
// bounds mapped back, so their own search runs. Immutable; safe to share.
// `Mapping` has From, To, static map(From) -> To and inverse(To) -> From.
template <class Mapping>
class MappedColumnValues final : public ColumnValues<typename Mapping::To> {
 public:
  using S = typename Mapping::From;
  using T = typename Mapping::To;

  explicit MappedColumnValues(ColumnValuesHandle<S> inner) : inner_(std::move(inner)) {}

  T get_val(RowId row) const override { return Mapping::map(inner_->get_val(row)); }
  void get_vals(std::span<const RowId> indexes, std::span<T> output) const override {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    S buffer[kBatch];
    for (size_t done = 0; done < indexes.size(); done += kBatch) {
      size_t len = std::min(kBatch, indexes.size() - done);
      inner_->get_vals(indexes.subspan(done, len), std::span<S>(buffer, len));
      for (size_t i = 0; i < len; ++i) output[done + i] = Mapping::map(buffer[i]);
    }
  }
  void get_vals_opt(std::span<const RowId> indexes, std::span<std::optional<T>> output) const override {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t i = 0; i < indexes.size(); ++i) output[i] = get_val(indexes[i]);
  }
  void get_range(uint64_t start, std::span<T> output) const override {
    S buffer[kBatch];
    for (size_t done = 0; done < output.size(); done += kBatch) {
      size_t len = std::min(kBatch, output.size() - done);
      inner_->get_range(start + done, std::span<S>(buffer, len));
      for (size_t i = 0; i < len; ++i) output[done + i] = Mapping::map(buffer[i]);
    }
  }
  void get_row_ids_for_value_range(T low, T high, RowId start, RowId end, std::vector<RowId>& hits) const override {
    inner_->get_row_ids_for_value_range(Mapping::inverse(low), Mapping::inverse(high), start, end, hits);
  }
  T min_value() const override { return Mapping::map(inner_->min_value()); }
  T max_value() const override { return Mapping::map(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }

  const ColumnValuesHandle<S>& inner() const { return inner_; }

 private:
  static constexpr size_t kBatch = 64;
  ColumnValuesHandle<S> inner_;
};

template <class Mapping>
ColumnValuesHandle<typename Mapping::To> map_column_values(ColumnValuesHandle<typename Mapping::From> inner) {
  return std::make_shared<MappedColumnValues<Mapping>>(std::move(inner));
}

}  // namespace korvane
