#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "columnar/src/column.h"
#include "engine/src/query/range_query.h"
#include "engine/src/query/weight.h"

namespace korvane {

// The documents of a column whose value lies in [low, high], found window
// by window: a scan reads windows of 128 documents doubling up to 100,000; a
// seek 128 documents or more past the previous one starts again at 128.
// One segment, one pass, one thread.
template <class T>
class RangeDocSet final : public DocSet {
 public:
  static constexpr uint32_t kFirstHorizon = 128;
  static constexpr uint32_t kMaxHorizon = 100'000;

  RangeDocSet(T low, T high, Column<T> column)
      : low_(low), high_(high), column_(std::move(column)), num_docs_(column_.num_docs()) {
    loaded_.reserve(32);
    fetch_block();
  }

  DocId advance() override {
    if (cursor_ < loaded_.size()) ++cursor_;
    if (cursor_ < loaded_.size()) return loaded_[cursor_];
    if (next_fetch_start_ >= num_docs_) return TERMINATED;
    fetch_block();
    return doc();
  }
  DocId doc() const override { return cursor_ < loaded_.size() ? loaded_[cursor_] : TERMINATED; }
  DocId seek(DocId target) override {
    if (!last_seek_target_ || target - *last_seek_target_ >= kFirstHorizon) fetch_horizon_ = kFirstHorizon;
    if (target > next_fetch_start_) next_fetch_start_ = target;
    DocId current = doc();
    while (current < target) current = advance();
    last_seek_target_ = target;
    return current;
  }
  uint32_t size_hint() const override { return num_docs_; }

  // The window reading is seen through these.
  uint32_t next_fetch_start() const { return next_fetch_start_; }
  uint32_t fetch_horizon() const { return fetch_horizon_; }

 private:
  void fetch_block() {
    while (cursor_ >= loaded_.size()) {
      const uint64_t end = uint64_t{next_fetch_start_} + fetch_horizon_;
      const uint32_t to = static_cast<uint32_t>(std::min<uint64_t>(end, num_docs_));
      const std::optional<uint32_t> last = loaded_.empty() ? std::nullopt : std::optional<uint32_t>(loaded_.back());
      loaded_.clear();
      cursor_ = 0;
      if (next_fetch_start_ < to) column_.get_docids_for_value_range(low_, high_, next_fetch_start_, to, loaded_);
      if (last) {
        while (cursor_ < loaded_.size() && loaded_[cursor_] == *last) ++cursor_;
      }
      next_fetch_start_ = std::max(next_fetch_start_, to);
      if (end >= num_docs_) break;
      fetch_horizon_ = std::min(fetch_horizon_ * 2, kMaxHorizon);
    }
  }

  T low_;
  T high_;
  Column<T> column_;
  uint32_t num_docs_;
  std::vector<uint32_t> loaded_;
  size_t cursor_ = 0;
  uint32_t next_fetch_start_ = 0;
  uint32_t fetch_horizon_ = kFirstHorizon;
  std::optional<uint32_t> last_seek_target_;
};

// A range over a fast field, its bound terms turned into the column's value
// codes: numbers, dates, string ordinals or IP addresses. Immutable.
class FastFieldRangeWeight final : public Weight {
 public:
  explicit FastFieldRangeWeight(BoundsRange<Term> bounds) : bounds_(std::move(bounds)) {}

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  // "Const" with the scorer's score.
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  // A column with one value per document in a segment without deletes is
  // counted in bulk.
  Result<uint32_t> count(const SegmentReader& segment) const override;

 private:
  BoundsRange<Term> bounds_;
};

// How a bound on a number of another type reads on a JSON path's numeric
// column; none when no value can match.
enum class NumericColumnType : uint8_t { I64, U64, F64 };
std::optional<RangeBound<uint64_t>> json_numeric_bound(const TermValue& value, BoundKind kind, bool is_lower,
                                                       NumericColumnType column_type);

}  // namespace korvane
