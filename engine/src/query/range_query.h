#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/query/query.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/term.h"

namespace korvane {

enum class BoundKind : uint8_t { Included = 0, Excluded = 1, Unbounded = 2 };

// The value an unbounded end holds, unused.
template <class T>
T unbounded_value() {
  return T{};
}
template <>
inline Term unbounded_value<Term>() {
  return Term::with_capacity(0);
}

// One end of a range of values. A plain value.
template <class T>
struct RangeBound {
  BoundKind kind = BoundKind::Unbounded;
  T value = unbounded_value<T>();

  static RangeBound included(T value) { return {BoundKind::Included, std::move(value)}; }
  static RangeBound excluded(T value) { return {BoundKind::Excluded, std::move(value)}; }
  static RangeBound unbounded() { return {}; }
  bool is_unbounded() const { return kind == BoundKind::Unbounded; }
  bool operator==(const RangeBound&) const = default;
};

// A lower and an upper bound of one value kind.
template <class T>
struct BoundsRange {
  RangeBound<T> lower_bound;
  RangeBound<T> upper_bound;
};

// The documents whose value in one field lies between two bounds, each
// scored with the boost. Fast fields are answered from their column (see
// fast_field_range_weight.h), other fields from the term dictionary.
class RangeQuery final : public Query {
 public:
  // Both terms belong to one field and carry its value type; checked when
  // the weight is built.
  RangeQuery(RangeBound<Term> lower_bound, RangeBound<Term> upper_bound)
      : bounds_{std::move(lower_bound), std::move(upper_bound)} {}

  QueryPtr box_clone() const override { return std::make_unique<RangeQuery>(*this); }
  // "RangeQuery { bounds: BoundsRange { lower_bound: Included(Term(...)), upper_bound: Unbounded } }".
  std::string debug_text() const override;
  // InvalidArgument when both ends are unbounded, when a bound's type is not
  // the field's, or for a JSON field that is not fast.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;

  const BoundsRange<Term>& bounds() const { return bounds_; }
  // The field of the bounded end; none when both are unbounded.
  std::optional<Field> field() const;

 private:
  BoundsRange<Term> bounds_;
};

// The documents of every term of a field between two bounds of term value
// bytes, at most `limit` terms in byte order. Immutable.
class InvertedIndexRangeWeight final : public Weight {
 public:
  // Each bound term is replaced by its value bytes.
  InvertedIndexRangeWeight(Field field, const RangeBound<Term>& lower_bound, const RangeBound<Term>& upper_bound,
                           std::optional<uint64_t> limit);

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  // "RangeQuery" 1.0 whatever the boost.
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;

 private:
  Field field_;
  RangeBound<std::vector<uint8_t>> lower_bound_;
  RangeBound<std::vector<uint8_t>> upper_bound_;
  std::optional<uint64_t> limit_;
};

}  // namespace korvane
