/*
 * Turns boolean and best-of queries into weights, then combines their clause scorers segment by
 * segment. A query checks its nesting depth, asks each sub-query for a weight and puts them in one
 * BooleanWeight; DisjunctionMaxQuery does so with Should clauses only. For a segment,
 * build_combined_scorer groups the clause scorers by occur and merges them, and
 * box_combined_scorer makes the result one scorer where that is needed. Collection with a
 * threshold first tries shorter routes over plain term scorers.
 */
#include "engine/src/query/boolean_weight.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "common/src/number_text.h"
#include "engine/src/query/all_scorer.h"
#include "engine/src/query/block_wand.h"
#include "engine/src/query/buffered_union.h"
#include "engine/src/query/disjunction.h"
#include "engine/src/query/exclude.h"
#include "engine/src/query/intersection.h"
#include "engine/src/query/required_optional_scorer.h"
#include "engine/src/query/score_combiner.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/debug_struct.h"

namespace korvane {
namespace {

// Calls `f` with a combiner of the concrete type, so scorers can be templates over it. `f` is
// instantiated for each combiner type and must return one common type, so lambdas here hide the
// scorer's own type behind ScorerPtr or CombinedScorer.
template <class F>
decltype(auto) with_combiner(CombinerKind kind, F&& f) {
  switch (kind.kind) {
    case CombinerKind::Kind::DisMax:
      return f(DisMaxScoreCombiner(kind.tie_breaker));
    case CombinerKind::Kind::NoScore:
      return f(NoScoreCombiner());
    case CombinerKind::Kind::Sum:
      break;
  }
  return f(SumScoreCombiner());
}

bool reads_freqs(TermScorer& scorer) {
  return scorer.postings().block_postings().freq_reading_option() == FreqReadingOption::ReadFreq;
}

CombinedScorer boxed(ScorerPtr scorer) { return CombinedScorer{{}, std::move(scorer)}; }

// Requires at least one scorer. A single one is passed through without a combiner, so the list
// form holds at least two term scorers. The list does not record `combiner`; whoever boxes it
// later has to supply it.
CombinedScorer union_of_scorers(std::vector<ScorerPtr> scorers, CombinerKind combiner) {
  assert(!scorers.empty() && "!scorers.is_empty()");
  if (scorers.size() == 1) return boxed(std::move(scorers[0]));
  bool all_terms = true;
  // The whole list is checked before anything is moved, because the loop below empties the
  // pointers and a mixed list must reach the generic union intact.
  for (const ScorerPtr& scorer : scorers) all_terms = all_terms && dynamic_cast<TermScorer*>(scorer.get()) != nullptr;
  if (all_terms) {
    std::vector<TermScorer> terms;
    terms.reserve(scorers.size());
    bool all_freqs = true;
    for (ScorerPtr& scorer : scorers) {
      terms.push_back(std::move(*downcast_scorer<TermScorer>(scorer)));
      all_freqs = all_freqs && reads_freqs(terms.back());
    }
    if (all_freqs) return CombinedScorer{std::move(terms), nullptr};
    return boxed(with_combiner(combiner, [&](auto c) -> ScorerPtr {
      return std::make_unique<BufferedUnionScorer<TermScorer, decltype(c)>>(std::move(terms), c);
    }));
  }
  return boxed(with_combiner(combiner, [&](auto c) -> ScorerPtr {
    return std::make_unique<BufferedUnionScorer<ScorerPtr, decltype(c)>>(std::move(scorers), c);
  }));
}

}  // namespace

// For a boxed result `combiner` is ignored, as that scorer was built with its own; it takes effect
// only for the list form.
ScorerPtr box_combined_scorer(CombinedScorer combined, CombinerKind combiner) {
  if (combined.boxed) return std::move(combined.boxed);
  return with_combiner(combiner, [&](auto c) -> ScorerPtr {
    return std::make_unique<BufferedUnionScorer<TermScorer, decltype(c)>>(std::move(combined.term_scorers), c);
  });
}

// The number of Should clauses k and the minimum n decide the Should part. With k = 3: n = 0 makes
// them optional, n = 1 a required union, n = 2 a Disjunction, n = 3 moves them to the Must list,
// and n = 4 matches nothing. MustNot is applied last, to whatever the rest yields. The first
// clause scorer that fails ends the build with its error.
Result<CombinedScorer> BooleanWeight::build_combined_scorer(const SegmentReader& segment, float boost,
                                                            CombinerKind combiner) const {
  std::vector<ScorerPtr> must, should, must_not;
  for (const auto& [occur, weight] : clauses_) {
    auto scorer = weight->scorer(segment, boost);
    if (!scorer) return tl::unexpected(std::move(scorer).error());
    (occur == Occur::Must ? must : occur == Occur::Should ? should : must_not).push_back(std::move(*scorer));
  }
  const size_t n = minimum_number_should_match_;
  const size_t k = should.size();
  enum class Role { None, Optional, Required } role = Role::None;
  std::optional<CombinedScorer> should_union;
  if (should.empty()) {
    if (n > 0) return boxed(std::make_unique<EmptyScorer>());
  } else if (k < n) {
    return boxed(std::make_unique<EmptyScorer>());
  } else if (n == 0) {
    role = Role::Optional;
    should_union = union_of_scorers(std::move(should), combiner);
  } else if (n == 1) {
    role = Role::Required;
    should_union = union_of_scorers(std::move(should), combiner);
  } else if (n == k) {
    // Needing all k of them is the same as Must, so they join the intersection. k is at least 2
    // here, as n == 1 was taken above.
    for (ScorerPtr& scorer : should) must.push_back(std::move(scorer));
  } else {
    role = Role::Required;
    should_union = with_combiner(combiner, [&](auto c) {
      return boxed(std::make_unique<Disjunction<decltype(c)>>(std::move(should), c, n));
    });
  }

  ScorerPtr excluded;
  if (!must_not.empty()) {
    // Exclusion asks only for membership, so no scores are combined. A document in any one of the
    // MustNot sets is left out.
    excluded = box_combined_scorer(union_of_scorers(std::move(must_not), CombinerKind::no_score()),
                                   CombinerKind::no_score());
  }

  CombinedScorer positive;
  if (role == Role::None) {
    // With only MustNot clauses, or no clauses, there is nothing to exclude from, so nothing
    // matches.
    if (must.empty()) return boxed(std::make_unique<EmptyScorer>());
    positive = boxed(intersection_of_scorers(std::move(must)));
  } else if (must.empty()) {
    // This covers the Optional role too: with Should and MustNot clauses only, n may be 0, yet a
    // document still has to match at least one Should clause.
    positive = std::move(*should_union);
  } else if (role == Role::Optional) {
    // Beside a Must clause, optional clauses affect the score but not which documents match, so
    // without scoring they are dropped.
    if (scoring_enabled_) {
      ScorerPtr required = intersection_of_scorers(std::move(must));
      ScorerPtr optional = box_combined_scorer(std::move(*should_union), combiner);
      positive = boxed(with_combiner(combiner_, [&](auto c) -> ScorerPtr {
        return std::make_unique<RequiredOptionalScorer<decltype(c)>>(std::move(required), std::move(optional), c);
      }));
    } else {
      positive = boxed(intersection_of_scorers(std::move(must)));
    }
  } else {
    must.push_back(box_combined_scorer(std::move(*should_union), combiner));
    positive = boxed(intersection_of_scorers(std::move(must)));
  }

  if (excluded) {
    // Exclude takes one scorer, so a term list is boxed here, and a query with MustNot clauses
    // does not reach block WAND.
    return boxed(std::make_unique<Exclude<>>(box_combined_scorer(std::move(positive), combiner), std::move(excluded)));
  }
  return positive;
}

// Zero or one clause needs no combining: a lone MustNot matches nothing, and any other lone clause
// returns its own scorer. The boost is handed down to the clause scorers, not applied to the
// combined score.
Result<ScorerPtr> BooleanWeight::scorer(const SegmentReader& segment, float boost) const {
  if (clauses_.empty()) return ScorerPtr(std::make_unique<EmptyScorer>());
  if (clauses_.size() == 1) {
    if (clauses_[0].first == Occur::MustNot) return ScorerPtr(std::make_unique<EmptyScorer>());
    return clauses_[0].second->scorer(segment, boost);
  }
  const CombinerKind combiner = scoring_enabled_ ? combiner_ : CombinerKind::no_score();
  auto combined = build_combined_scorer(segment, boost, combiner);
  if (!combined) return tl::unexpected(std::move(combined).error());
  return box_combined_scorer(std::move(*combined), combiner);
}

Result<Explanation> BooleanWeight::explain(const SegmentReader& segment, DocId doc) const {
  auto scorer = this->scorer(segment, 1.0f);
  if (!scorer) return tl::unexpected(std::move(scorer).error());
  // TERMINATED marks the end and is not a document, so it is refused before the seek. The seek
  // also has to precede score(), which reads the current document.
  if (doc >= TERMINATED || (*scorer)->seek(doc) != doc) {
    return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
  }
  if (!scoring_enabled_) return Explanation("BooleanQuery with no scoring", 1.0f);
  Explanation explanation("BooleanClause. sum of ...", (*scorer)->score());
  for (const auto& [occur, weight] : clauses_) {
    if (occur == Occur::MustNot) continue;
    auto detail = weight->explain(segment, doc);
    // A clause that cannot explain the document, such as a Should clause it does not match, is
    // left out instead of failing the whole explanation.
    if (detail) explanation.add_detail(std::move(*detail));
  }
  return explanation;
}

Result<void> BooleanWeight::for_each(const SegmentReader& segment, FunctionRef<void(DocId, float)> callback) const {
  auto combined = build_combined_scorer(segment, 1.0f, combiner_);
  if (!combined) return tl::unexpected(std::move(combined).error());
  ScorerPtr scorer = box_combined_scorer(std::move(*combined), combiner_);
  for_each_scorer(*scorer, callback);
  return {};
}

Result<void> BooleanWeight::for_each_no_score(const SegmentReader& segment,
                                              FunctionRef<void(std::span<const DocId>)> callback) const {
  auto combined = build_combined_scorer(segment, 1.0f, CombinerKind::no_score());
  if (!combined) return tl::unexpected(std::move(combined).error());
  ScorerPtr scorer = box_combined_scorer(std::move(*combined), combiner_);
  for_each_no_score_scorer(*scorer, callback);
  return {};
}

// The first pass only checks the clauses, so no term scorer is made when one of them rules the
// shortcut out; it also makes the static_cast in the second pass valid. A DisjunctionMaxQuery's
// weight does not qualify, as its minimum is 1.
Result<std::optional<TermIntersection>> BooleanWeight::term_intersection(const SegmentReader& segment) const {
  if (clauses_.size() < 2 || minimum_number_should_match_ > 0) return std::nullopt;
  for (const auto& [occur, weight] : clauses_) {
    if (occur != Occur::Must || dynamic_cast<const TermWeight*>(weight.get()) == nullptr) return std::nullopt;
  }
  std::vector<TermScorer> scorers;
  scorers.reserve(clauses_.size());
  for (const auto& [occur, weight] : clauses_) {
    scorers.push_back(KV_TRY(static_cast<const TermWeight&>(*weight).term_scorer(segment, 1.0f)));
  }
  return TermIntersection::make(std::move(scorers));
}

// Tries three routes in turn: block-max intersection when every clause is a Must term, block WAND
// over exactly two term scorers, and the general scorer for the rest. Three Should terms, for
// example, take the last route.
Result<void> BooleanWeight::for_each_pruning(float threshold, const SegmentReader& segment,
                                             FunctionRef<float(DocId, float)> callback) const {
  std::optional<TermIntersection> intersection = KV_TRY(term_intersection(segment));
  if (intersection) {
    block_max_intersection(*intersection, threshold, callback);
    return {};
  }
  auto combined = build_combined_scorer(segment, 1.0f, combiner_);
  if (!combined) return tl::unexpected(std::move(combined).error());
  // Over more than two terms block WAND and the union add the scores in
  // different orders, which may differ in the last bit; only over two are
  // they the same sums.
  if (!combined->boxed && combined->term_scorers.size() == 2) {
    block_wand(std::move(combined->term_scorers), threshold, callback);
  } else {
    ScorerPtr scorer = box_combined_scorer(std::move(*combined), combiner_);
    for_each_pruning_scorer(threshold, *scorer, callback);
  }
  return {};
}

// Finite terms can add up to infinity but not to NaN, which would take infinities of opposite
// sign. MustNot clauses add no score and are skipped. False means only that this is not
// established, as for a nested boolean clause.
bool BooleanWeight::scores_are_numbers() const {
  if (!scoring_enabled_ || combiner_.kind != CombinerKind::Kind::Sum) return false;
  for (const auto& [occur, weight] : clauses_) {
    if (occur == Occur::MustNot) continue;
    const auto* term = dynamic_cast<const TermWeight*>(weight.get());
    if (term == nullptr || !term->scores_are_finite()) return false;
  }
  return true;
}

std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Must:
      return "Must";
    case Occur::MustNot:
      return "MustNot";
    case Occur::Should:
      break;
  }
  return "Should";
}

namespace {

// Moves each query from its single owner to a shared one, so that copies of the finished query can
// share it. Clause order is kept.
std::vector<BooleanQuery::SharedClause> shared_clauses(std::vector<BooleanQuery::Clause> clauses) {
  std::vector<BooleanQuery::SharedClause> shared;
  shared.reserve(clauses.size());
  for (auto& [occur, query] : clauses) shared.emplace_back(occur, std::move(query));
  return shared;
}

std::vector<SharedQuery> shared_queries(std::vector<QueryPtr> queries) {
  return std::vector<SharedQuery>(std::make_move_iterator(queries.begin()), std::make_move_iterator(queries.end()));
}

}  // namespace

BooleanQuery::BooleanQuery(std::vector<Clause> subqueries) : BooleanQuery(shared_clauses(std::move(subqueries))) {}

// The minimum depends on the whole list: {Should, Should} gives 1, {Should, MustNot} gives 0, and
// so does an empty list. Sub-queries must not be null, as their depth is read here.
BooleanQuery::BooleanQuery(std::vector<SharedClause> subqueries) : subqueries_(std::move(subqueries)) {
  bool all_should = !subqueries_.empty();
  size_t deepest = 0;
  for (const SharedClause& clause : subqueries_) {
    all_should = all_should && clause.first == Occur::Should;
    deepest = std::max(deepest, clause.second->depth());
  }
  minimum_number_should_match_ = all_should ? 1 : 0;
  depth_ = depth_above(deepest);
}

BooleanQuery::~BooleanQuery() {
  for (SharedClause& clause : subqueries_) release_subquery(std::move(clause.second));
}

QueryPtr BooleanQuery::box_clone() const { return std::make_unique<BooleanQuery>(*this); }

// Clauses appear in order, as in [(Must, a), (MustNot, b)]. The depth is checked before recursing,
// so a query nested too deeply gives a replacement text.
std::string BooleanQuery::debug_text() const {
  if (depth_ > kMaxQueryDepth) return query_too_deep_debug_text("BooleanQuery", depth_);
  std::string list = "[";
  for (size_t i = 0; i < subqueries_.size(); ++i) {
    if (i > 0) list += ", ";
    list += "(";
    list += occur_name(subqueries_[i].first);
    list += ", ";
    list += subqueries_[i].second->debug_text();
    list += ")";
  }
  list += "]";
  return DebugStruct("BooleanQuery")
      .field("subqueries", list)
      .field("minimum_number_should_match", std::to_string(minimum_number_should_match_))
      .finish();
}

// The depth test comes before the loop, which recurses through nested queries. The first sub-query
// that fails ends the build with its error.
Result<WeightPtr> BooleanQuery::weight(const EnableScoring& enable_scoring) const {
  if (depth_ > kMaxQueryDepth) return make_error(query_too_deep_error(depth_));
  std::vector<BooleanWeight::Clause> clauses;
  for (const SharedClause& clause : subqueries_) {
    auto weight = clause.second->weight(enable_scoring);
    if (!weight) return tl::unexpected(std::move(weight).error());
    clauses.emplace_back(clause.first, std::move(*weight));
  }
  return WeightPtr(std::make_unique<BooleanWeight>(std::move(clauses), CombinerKind::sum(),
                                                   minimum_number_should_match_, enable_scoring.is_scoring_enabled()));
}

// The occur is not passed on, so terms of MustNot clauses are visited like the others.
void BooleanQuery::query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
  if (depth_ > kMaxQueryDepth) return;
  for (const SharedClause& clause : subqueries_) clause.second->query_terms(visitor);
}

DisjunctionMaxQuery::DisjunctionMaxQuery(std::vector<QueryPtr> disjuncts, float tie_breaker)
    : DisjunctionMaxQuery(shared_queries(std::move(disjuncts)), tie_breaker) {}

DisjunctionMaxQuery::DisjunctionMaxQuery(std::vector<SharedQuery> disjuncts, float tie_breaker)
    : disjuncts_(std::move(disjuncts)), tie_breaker_(tie_breaker) {
  size_t deepest = 0;
  for (const SharedQuery& query : disjuncts_) deepest = std::max(deepest, query->depth());
  depth_ = depth_above(deepest);
}

DisjunctionMaxQuery::~DisjunctionMaxQuery() {
  for (SharedQuery& query : disjuncts_) release_subquery(std::move(query));
}

QueryPtr DisjunctionMaxQuery::box_clone() const { return std::make_unique<DisjunctionMaxQuery>(*this); }

std::string DisjunctionMaxQuery::debug_text() const {
  if (depth_ > kMaxQueryDepth) return query_too_deep_debug_text("DisjunctionMaxQuery", depth_);
  std::string list = "[";
  for (size_t i = 0; i < disjuncts_.size(); ++i) {
    if (i > 0) list += ", ";
    list += disjuncts_[i]->debug_text();
  }
  list += "]";
  return DebugStruct("DisjunctionMaxQuery").field("disjuncts", list).field("tie_breaker", f32_debug_text(tie_breaker_)).finish();
}

// Each disjunct becomes a Should clause with a minimum of 1, so a document needs one match and an
// empty list matches nothing. The tie breaker travels in the combiner.
Result<WeightPtr> DisjunctionMaxQuery::weight(const EnableScoring& enable_scoring) const {
  if (depth_ > kMaxQueryDepth) return make_error(query_too_deep_error(depth_));
  std::vector<BooleanWeight::Clause> clauses;
  for (const SharedQuery& query : disjuncts_) {
    auto weight = query->weight(enable_scoring);
    if (!weight) return tl::unexpected(std::move(weight).error());
    clauses.emplace_back(Occur::Should, std::move(*weight));
  }
  return WeightPtr(std::make_unique<BooleanWeight>(std::move(clauses), CombinerKind::dis_max(tie_breaker_), 1,
                                                   enable_scoring.is_scoring_enabled()));
}

void DisjunctionMaxQuery::query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
  if (depth_ > kMaxQueryDepth) return;
  for (const SharedQuery& query : disjuncts_) query->query_terms(visitor);
}

}  // namespace korvane
