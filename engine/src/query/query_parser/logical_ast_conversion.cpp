/*
 * Turns a logical tree into engine queries, consuming it on the way. A tree is trimmed first and
 * then walked recursively: clauses and boosts become wrapping queries, and literals become the
 * matching leaf query. A boost restarts the whole process on its inner tree, so the trimming entry
 * point and the recursive walk call each other.
 */
#include "engine/src/query/query_parser/logical_ast_conversion.h"

#include "common/src/assert.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/fuzzy_term_query.h"
#include "engine/src/query/phrase_prefix_query.h"
#include "engine/src/query/phrase_query.h"
#include "engine/src/query/range_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/query/term_set_query.h"

namespace korvane {

namespace {

QueryPtr literal_to_query(LogicalLiteral literal, const FuzzySettings& fuzzy) {
  if (auto* term = std::get_if<Term>(&literal.kind)) {
    // Looked up by field id, so lone terms of one field share the same distance, transposition and
    // prefix settings whichever clause they stand in.
    auto setting = fuzzy.find(term->field().id);
    if (setting != fuzzy.end()) {
      return std::make_unique<FuzzyTermQuery>(std::move(*term), setting->second.distance,
                                              setting->second.transposition_cost_one, setting->second.prefix);
    }
    return std::make_unique<TermQuery>(std::move(*term), IndexOption::WithFreqs);
  }
  if (auto* phrase = std::get_if<LogicalPhrase>(&literal.kind)) {
    // The parser makes phrases of two terms or more, all of one field.
    if (phrase->prefix) {
      auto query = PhrasePrefixQuery::new_with_offset(std::move(phrase->terms));
      KV_ASSERT(query.has_value(), "phrase prefix of one field with terms");
      return std::make_unique<PhrasePrefixQuery>(std::move(*query));
    }
    auto query = PhraseQuery::new_with_offset_and_slop(std::move(phrase->terms), phrase->slop);
    KV_ASSERT(query.has_value(), "phrase of one field with two terms or more");
    return std::make_unique<PhraseQuery>(std::move(*query));
  }
  if (auto* range = std::get_if<LogicalRange>(&literal.kind)) {
    return std::make_unique<RangeQuery>(std::move(range->lower), std::move(range->upper));
  }
  if (auto* set = std::get_if<LogicalSet>(&literal.kind)) return std::make_unique<TermSetQuery>(std::move(set->elements));
  // LogicalAll is the one alternative left once the four tests above have failed.
  return std::make_unique<AllQuery>();
}

// Requires: `tree` is trimmed.
QueryPtr trimmed_to_query(LogicalAst tree, const FuzzySettings& fuzzy) {
  if (auto* clause = tree.as_clause()) {
    std::vector<BooleanQuery::Clause> subqueries;
    subqueries.reserve(clause->items.size());
    // Trimming has already removed items that are empty clauses: (?() +t) arrives here as (+t) and
    // gives a single Must clause.
    for (auto& item : clause->items) subqueries.emplace_back(item.occur, trimmed_to_query(std::move(item.ast), fuzzy));
    return std::make_unique<BooleanQuery>(std::move(subqueries));
  }
  // A boost around nothing survives as a node: ()^2 becomes a BoostQuery over an EmptyQuery.
  if (auto* boost = std::get_if<LogicalBoost>(&tree.node)) {
    // Trimming stops at a boost: its inner tree is trimmed on its own.
    return std::make_unique<BoostQuery>(logical_ast_to_query(std::move(*boost->inner), fuzzy), boost->factor);
  }
  return literal_to_query(std::move(std::get<LogicalLiteral>(tree.node)), fuzzy);
}

}  // namespace

QueryPtr logical_ast_to_query(LogicalAst tree, const FuzzySettings& fuzzy) {
  // The result has to be checked, since a tree trimmed to nothing would otherwise become a
  // BooleanQuery without clauses.
  if (!trim_in_place(tree)) return std::make_unique<EmptyQuery>();
  return trimmed_to_query(std::move(tree), fuzzy);
}

}  // namespace korvane
