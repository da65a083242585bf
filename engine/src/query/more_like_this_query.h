#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/src/core/doc_address.h"
#include "engine/src/query/query.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/term.h"
#include "engine/src/schema/value.h"

namespace korvane {

// What a more-like-this query keeps of its target's terms.
struct MoreLikeThis {
  std::optional<uint64_t> min_doc_frequency = 5;
  std::optional<uint64_t> max_doc_frequency;
  std::optional<size_t> min_term_frequency = 2;
  // At most this many terms plus one are kept.
  std::optional<size_t> max_query_terms = 25;
  std::optional<size_t> min_word_length;
  std::optional<size_t> max_word_length;
  std::optional<float> boost_factor = 1.0f;
  std::vector<std::string> stop_words;

  // Empty, outside the length bounds (in bytes) or a stop word.
  bool is_noise_word(std::string_view word) const;
  std::string debug_text() const;
};

// The document the query looks like: a stored document, or values given
// field by field.
using MoreLikeThisFields = std::vector<std::pair<Field, std::vector<OwnedValue>>>;
using MoreLikeThisTarget = std::variant<DocAddress, MoreLikeThisFields>;

// Documents similar to a target: its most telling terms (frequent in the
// target, neither too rare nor too common in the index), as a boolean query
// of boosted term queries. Needs scoring. Immutable.
class MoreLikeThisQuery final : public Query {
 public:
  MoreLikeThisQuery(MoreLikeThis mlt, MoreLikeThisTarget target) : mlt_(std::move(mlt)), target_(std::move(target)) {}

  QueryPtr box_clone() const override { return std::make_unique<MoreLikeThisQuery>(*this); }
  std::string debug_text() const override;
  // InvalidArgument without scoring, for a target without values, or for a
  // value of the wrong kind in a numeric, date or facet field.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;

  // The boolean query the weight is made of.
  Result<QueryPtr> similar_terms_query(const Searcher& searcher) const;

  const MoreLikeThis& mlt() const { return mlt_; }
  const MoreLikeThisTarget& target() const { return target_; }

 private:
  MoreLikeThis mlt_;
  MoreLikeThisTarget target_;
};

}  // namespace korvane
