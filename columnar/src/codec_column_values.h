#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/src/column_stats.h"
#include "columnar/src/column_values.h"
#include "columnar/src/u64_code.h"

namespace korvane {

// A u64 codec reader served as values of type T through the code mapping of
// T. Every batch operation is a loop over the concrete codec (no virtual call
// per row); range searches map the bounds to codes and run the codec's own
// search. Immutable; safe to share. `Codec` is BitpackedValues, LinearValues
// or BlockwiseLinearValues.
template <class Codec, class T>
class CodecColumnValues final : public ColumnValues<T> {
 public:
  explicit CodecColumnValues(Codec codec) : codec_(std::move(codec)) {}

  T get_val(RowId row) const override { return from_u64_code<T>(codec_.get_val(row)); }

  void get_vals(std::span<const RowId> indexes, std::span<T> output) const override {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    if constexpr (std::is_same_v<T, uint64_t>) {
      codec_.get_vals(indexes, output.data());
    } else {
      for (size_t i = 0; i < indexes.size(); ++i) output[i] = from_u64_code<T>(codec_.get_val(indexes[i]));
    }
  }

  void get_vals_opt(std::span<const RowId> indexes, std::span<std::optional<T>> output) const override {
    KV_ASSERT(indexes.size() == output.size(), "assertion failed: indexes.len() == output.len()");
    for (size_t i = 0; i < indexes.size(); ++i) output[i] = from_u64_code<T>(codec_.get_val(indexes[i]));
  }

  void get_range(uint64_t start, std::span<T> output) const override {
    if constexpr (std::is_same_v<T, uint64_t>) {
      codec_.get_range(static_cast<uint32_t>(start), output.data(), output.size());
    } else {
      constexpr size_t kBatch = 256;
      uint64_t codes[kBatch];
      for (size_t done = 0; done < output.size(); done += kBatch) {
        size_t len = std::min(kBatch, output.size() - done);
        codec_.get_range(static_cast<uint32_t>(start + done), codes, len);
        for (size_t i = 0; i < len; ++i) output[done + i] = from_u64_code<T>(codes[i]);
      }
    }
  }

  CodeSummary summarize_codes(uint64_t start, size_t len) const override {
    return codec_.summarize_range(static_cast<uint32_t>(start), len);
  }

  void get_row_ids_for_value_range(T low, T high, RowId start, RowId end, std::vector<RowId>& hits) const override {
    uint64_t lo = to_u64_code<T>(low);
    uint64_t hi = to_u64_code<T>(high);
    codec_.append_row_ids_for_code_range(lo, hi, start, std::min(end, codec_.num_vals()), hits);
  }

  T min_value() const override { return from_u64_code<T>(codec_.stats().min_value); }
  T max_value() const override { return from_u64_code<T>(codec_.stats().max_value); }
  uint32_t num_vals() const override { return codec_.num_vals(); }

  const Codec& codec() const { return codec_; }

 private:
  Codec codec_;
};

}  // namespace korvane
