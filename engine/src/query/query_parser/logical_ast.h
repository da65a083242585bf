#pragma once
// A query resolved against a schema: fields fixed, values turned into
// terms, every clause item with its occur. The query parser builds it from
// the user input tree and converts it into engine queries. Owns its terms;
// copies are deep.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/src/query/boolean_query.h"
#include "engine/src/query/range_query.h"
#include "engine/src/schema/term.h"
#include "query-grammar/src/box.h"

namespace korvane {

// One side of a range: Included(term), Excluded(term) or Unbounded.
using TermBound = RangeBound<Term>;

// Terms at their token positions, all of one field, at least two.
struct LogicalPhrase {
  std::vector<std::pair<size_t, Term>> terms;
  uint32_t slop = 0;
  bool prefix = false;
};
// Never unbounded on both sides.
struct LogicalRange {
  TermBound lower;
  TermBound upper;
};
struct LogicalSet {
  std::vector<Term> elements;
};
struct LogicalAll {};

struct LogicalLiteral {
  std::variant<Term, LogicalPhrase, LogicalRange, LogicalSet, LogicalAll> kind;
};

struct LogicalAst;
struct LogicalClauseItem;

struct LogicalClause {
  std::vector<LogicalClauseItem> items;
};
struct LogicalBoost {
  query_grammar::Box<LogicalAst> inner;
  float factor;
};

struct LogicalAst {
  std::variant<LogicalClause, LogicalBoost, LogicalLiteral> node;

  static LogicalAst empty_clause();
  static LogicalAst clause(std::vector<LogicalClauseItem> items);
  static LogicalAst leaf(LogicalLiteral literal);
  // The tree alone when the factor is 1 within the 32-bit float epsilon.
  static LogicalAst boost(LogicalAst inner, float factor);

  const LogicalClause* as_clause() const { return std::get_if<LogicalClause>(&node); }
  LogicalClause* as_clause() { return std::get_if<LogicalClause>(&node); }
  const LogicalBoost* as_boost() const { return std::get_if<LogicalBoost>(&node); }
  const LogicalLiteral* as_leaf() const { return std::get_if<LogicalLiteral>(&node); }

  // Nothing but excluded parts: a clause all of whose items are MustNot or
  // themselves only excluded (so an empty clause is), through boosts.
  bool only_excluded() const;

  // Compact form for tests and diagnostics:
  //   Clause  "(" items joined by " " ")", each "+" Must, "-" MustNot or
  //           "?" Should, then its subtree
  //   Boost   subtree "^" factor
  //   Term    the term's debug form
  //   Phrase  "\"" position ":" term, joined by " ", "\"" then "~" slop and
  //           "*" when a prefix
  //   Range   "[" or "{", lower, " TO ", upper, "]" or "}" ("*" unbounded)
  //   Set     "IN [" terms joined by " " "]"
  //   All     "*"
  std::string debug_text() const;
};

struct LogicalClauseItem {
  Occur occur;
  LogicalAst ast;
};

// Flattens a Should or Must item whose subclause has only items of that
// same occur into its parent (an empty subclause disappears); does not go
// inside boosts.
LogicalAst simplify(LogicalAst tree);

// Drops the clauses that hold nothing: a clause keeps the items whose
// subtree trims to something; false when nothing is left. Leaves and boosts
// stay as they are.
bool trim_in_place(LogicalAst& tree);

}  // namespace korvane
