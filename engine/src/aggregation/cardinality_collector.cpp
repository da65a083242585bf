#include <algorithm>
#include <array>
#include <limits>
#include <variant>
#include <vector>

#include "columnar/src/compact_space.h"
#include "common/src/aggregation_error.h"
#include "common/src/korvane_error.h"
#include "engine/src/aggregation/other_metric_collectors.h"
#include "engine/src/aggregation/u64_map.h"

namespace korvane {

namespace {

constexpr uint64_t kMissingOrdinal = std::numeric_limits<uint64_t>::max();

// The distinct codes seen so far, exactly. Codes of a column often come in
// runs (ids, offsets, times), so where the column's code range is narrow
// enough those inside it are bits of a bitmap, read and written mostly in
// order, instead of randomly placed hash slots; codes outside the range
// (`missing`, or a damaged column) go to a hash set.
class ExactCodeSet {
 public:
  // At most as many bits as the hash set's slots take bytes when it is
  // full, and none when the bitmap would be sparse for the column's rows.
  static constexpr uint64_t kMaxBitmapCodes = uint64_t{1} << 25;
  static constexpr uint64_t kMaxBitmapCodesPerRow = 64;

  void start(uint64_t low, uint64_t high, uint32_t num_rows) {
    clear();
    if (high < low) return;
    const uint64_t span = high - low;
    if (span >= kMaxBitmapCodes || span >= kMaxBitmapCodesPerRow * uint64_t{num_rows}) return;
    low_ = low;
    span_ = span;
    bits_.assign(static_cast<size_t>(span / 64 + 1), 0);
  }

  size_t size() const { return bitmap_size_ + others_.size(); }

  // True when `code` was not in the set.
  bool insert(uint64_t code) {
    const uint64_t offset = code - low_;
    if (!bits_.empty() && offset <= span_) {
      uint64_t& word = bits_[static_cast<size_t>(offset / 64)];
      const uint64_t bit = uint64_t{1} << (offset % 64);
      if (word & bit) return false;
      word |= bit;
      ++bitmap_size_;
      return true;
    }
    return insert_other(code);
  }

  // Asks for the cache line of `code` ahead of an insert.
  void prefetch(uint64_t code) const {
    const uint64_t offset = code - low_;
    if (!bits_.empty() && offset <= span_) {
      __builtin_prefetch(&bits_[static_cast<size_t>(offset / 64)]);
    } else {
      others_.prefetch(code);
    }
  }

  void clear() {
    bits_.clear();
    bits_.shrink_to_fit();
    bitmap_size_ = 0;
    low_ = 0;
    span_ = 0;
    others_.clear();
  }

 private:
  // Out of line: the bitmap's test stays small enough to inline.
  [[gnu::noinline]] bool insert_other(uint64_t code) {
    const size_t before = others_.size();
    others_.get_or_insert(code);
    return others_.size() != before;
  }

  uint64_t low_ = 0;
  uint64_t span_ = 0;
  std::vector<uint64_t> bits_;
  size_t bitmap_size_ = 0;
  U64Map<std::monostate> others_;
};

class SegmentCardinalityCollector final : public SegmentAggregationCollector {
 public:
  SegmentCardinalityCollector(ColumnType column_type, size_t accessor_idx, std::optional<Key> missing)
      : column_type_(column_type), accessor_idx_(accessor_idx), missing_(std::move(missing)) {
    cardinality_.salt = column_type_code(column_type);
  }

  SegmentCollectorBox clone_box() const override { return std::make_unique<SegmentCardinalityCollector>(*this); }

  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    const std::span<const uint64_t> values = fetch_entry_values(entry, docs, entry.missing_code);
    // Documents collected one at a time (under a bucket) keep no memory.
    if (!dedupe_started_ && values.size() >= 16) {
      dedupe_started_ = true;
      dedupe_exact_ = true;
      recent_.assign(kRecentSlots, kNoCode);
      if (column_type_ != ColumnType::Str) {
        const ColumnValues<uint64_t>& column = *entry.accessor.values;
        distinct_codes_.start(column.min_value(), column.max_value(), column.num_vals());
      }
    }
    if (column_type_ == ColumnType::Str) {
      for (uint64_t ordinal : values) term_ords_.get_or_insert(ordinal);
      return {};
    }
    if (column_type_ == ColumnType::IpAddr) {
      if (values.empty()) return {};
      if (!ip_view_) ip_view_ = downcast_compact_space_accessor(entry.accessor.values);
      if (!ip_view_) {
        return make_error(KorvaneError(
            AggregationError::internal_error("Type mismatch: Could not downcast to CompactSpaceU64Accessor")));
      }
      for (uint64_t code : values) {
        if (seen_before(code)) continue;
        const u128 address = ip_view_->unpack(code);
        std::array<uint8_t, 16> bytes;
        for (size_t i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(address >> (8 * i));
        cardinality_.insert_bytes(bytes);
      }
      return {};
    }
    size_t i = 0;
    for (; i < values.size() && dedupe_exact_; ++i) {
      // The remembered codes outgrow the caches: their slots are asked for early.
      if (i + kPrefetchDistance < values.size()) distinct_codes_.prefetch(values[i + kPrefetchDistance]);
      if (distinct_codes_.insert(values[i])) insert_new_exact(values[i]);
    }
    for (; i < values.size(); ++i) {
      if (!seen_recently(values[i])) cardinality_.insert_u64_le(values[i]);
    }
    return {};
  }

  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    AggregationWithAccessor& entry = level.entries[accessor_idx_];
    if (column_type_ == ColumnType::Str) {
      bool saw_missing = false;
      std::vector<uint64_t> ordinals;
      ordinals.reserve(term_ords_.size());
      term_ords_.for_each([&](uint64_t ordinal, bool&) {
        if (ordinal == kMissingOrdinal) {
          saw_missing = true;
        } else {
          ordinals.push_back(ordinal);
        }
      });
      term_ords_.clear();
      std::sort(ordinals.begin(), ordinals.end());
      if (!ordinals.empty()) {
        if (!entry.string_column) {
          return make_error(KorvaneError(IoError::invalid_data("term ordinals of a column without a dictionary")));
        }
        auto complete = entry.string_column->dictionary().sorted_ords_to_term_cb(
            ordinals, [&](std::span<const uint8_t> term) { cardinality_.insert_term(term); });
        if (!complete) return make_error(KorvaneError(complete.error()));
        if (!*complete) return make_error(KorvaneError(IoError::invalid_data("term ordinal past the dictionary")));
      }
      if (saw_missing) {
        if (!missing_) {
          return make_error(KorvaneError::internal_error(
              "Found sentinel value u64::MAX for term_ord but `missing` is not set"));
        }
        insert_missing(*missing_);
      }
    }
    return results.push(entry.name, IntermediateAggregationResult{IntermediateMetricResult{
                                        IntermediateMetricResult::Kind::Cardinality, std::move(cardinality_)}});
  }

 private:
  static constexpr uint64_t kNoCode = 0x6b6f7276616e6543ULL;
  static constexpr size_t kRecentSlots = 1024;
  static constexpr size_t kPrefetchDistance = 16;
  // At most 4 MB of codes are remembered exactly.
  static constexpr size_t kMaxExactCodes = size_t{1} << 18;

  // A value hashed before changes no register when hashed again, so the
  // sketch skips repeats: exactly while the distinct codes are few enough to
  // remember, then through a small direct-mapped memory of recent codes.
  bool seen_before(uint64_t code) {
    if (dedupe_exact_) {
      if (!distinct_codes_.insert(code)) return true;
      stop_exact_when_full();
      return false;
    }
    return seen_recently(code);
  }

  // Hashes a code new to the exact memory.
  void insert_new_exact(uint64_t code) {
    stop_exact_when_full();
    cardinality_.insert_u64_le(code);
  }

  void stop_exact_when_full() {
    if (distinct_codes_.size() >= kMaxExactCodes) {
      dedupe_exact_ = false;
      distinct_codes_.clear();
    }
  }

  bool seen_recently(uint64_t code) {
    if (recent_.empty()) return false;
    uint64_t& slot = recent_[(code * 0x9E3779B97F4A7C15ULL) >> (64 - 10)];
    if (slot == code && code != kNoCode) return true;
    slot = code;
    return false;
  }

  void insert_missing(const Key& missing) {
    switch (missing.kind()) {
      case Key::Kind::Str: {
        std::vector<uint8_t> bytes(missing.as_str().begin(), missing.as_str().end());
        bytes.push_back(0xFF);
        cardinality_.insert_bytes(bytes);
        break;
      }
      case Key::Kind::F64: cardinality_.insert_u64_le(f64_to_code(missing.as_f64())); break;
      case Key::Kind::I64: cardinality_.insert_u64_le(static_cast<uint64_t>(missing.as_i64())); break;
      case Key::Kind::U64: cardinality_.insert_u64_le(missing.as_u64()); break;
    }
  }

  CardinalitySketch cardinality_;
  U64Map<bool> term_ords_;
  ColumnType column_type_;
  size_t accessor_idx_;
  std::optional<Key> missing_;
  bool dedupe_started_ = false;
  bool dedupe_exact_ = false;
  ExactCodeSet distinct_codes_;
  std::vector<uint64_t> recent_;
  std::shared_ptr<const CompactSpaceU64Accessor> ip_view_;
};

}  // namespace

Result<SegmentCollectorBox> build_cardinality_collector(const AggregationWithAccessor& entry, size_t accessor_idx) {
  const auto& request = *entry.request->as<CardinalityAggregationReq>();
  return SegmentCollectorBox(
      std::make_unique<SegmentCardinalityCollector>(entry.column_type, accessor_idx, request.missing));
}

}  // namespace korvane
