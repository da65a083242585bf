/*
 * Builds, prints and tidies the logical query tree. Printing, simplifying and trimming are
 * recursive walks over clauses that differ at a boost: printing and the test for pure exclusion go
 * through it, while simplifying and trimming stop there. Simplifying and trimming handle children
 * before their parent, so a parent judges subtrees already in final form.
 */
#include "engine/src/query/query_parser/logical_ast.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/src/number_text.h"

namespace korvane {

namespace {

void append_bound(std::string& out, const TermBound& bound) {
  if (bound.is_unbounded()) {
    out += '*';
  } else {
    out += bound.value.debug_text();
  }
}

void append_literal(std::string& out, const LogicalLiteral& literal) {
  if (const auto* term = std::get_if<Term>(&literal.kind)) {
    out += term->debug_text();
  } else if (const auto* phrase = std::get_if<LogicalPhrase>(&literal.kind)) {
    out += '"';
    for (size_t i = 0; i < phrase->terms.size(); ++i) {
      if (i > 0) out += ' ';
      append_u64(out, phrase->terms[i].first);
      out += ':';
      out += phrase->terms[i].second.debug_text();
    }
    out += '"';
    if (phrase->slop > 0) {
      out += '~';
      append_u64(out, phrase->slop);
    }
    if (phrase->prefix) out += '*';
  } else if (const auto* range = std::get_if<LogicalRange>(&literal.kind)) {
    // An unbounded side is not Included, so it prints a brace: no lower bound with an included
    // upper term b reads {* TO b].
    out += range->lower.kind == BoundKind::Included ? '[' : '{';
    append_bound(out, range->lower);
    out += " TO ";
    append_bound(out, range->upper);
    out += range->upper.kind == BoundKind::Included ? ']' : '}';
  } else if (const auto* set = std::get_if<LogicalSet>(&literal.kind)) {
    out += "IN [";
    for (size_t i = 0; i < set->elements.size(); ++i) {
      if (i > 0) out += ' ';
      out += set->elements[i].debug_text();
    }
    out += ']';
  } else {
    out += '*';
  }
}

void append_ast(std::string& out, const LogicalAst& ast) {
  if (const auto* clause = ast.as_clause()) {
    out += '(';
    for (size_t i = 0; i < clause->items.size(); ++i) {
      if (i > 0) out += ' ';
      switch (clause->items[i].occur) {
        case Occur::Must: out += '+'; break;
        case Occur::MustNot: out += '-'; break;
        case Occur::Should: out += '?'; break;
      }
      append_ast(out, clause->items[i].ast);
    }
    out += ')';
  } else if (const auto* boost = ast.as_boost()) {
    append_ast(out, *boost->inner);
    out += '^';
    append_f32_plain(out, boost->factor);
  } else {
    append_literal(out, *ast.as_leaf());
  }
}

}  // namespace

LogicalAst LogicalAst::empty_clause() { return LogicalAst{LogicalClause{}}; }

LogicalAst LogicalAst::clause(std::vector<LogicalClauseItem> items) { return LogicalAst{LogicalClause{std::move(items)}}; }

LogicalAst LogicalAst::leaf(LogicalLiteral literal) { return LogicalAst{std::move(literal)}; }

LogicalAst LogicalAst::boost(LogicalAst inner, float factor) {
  // The test is strict: the next float above 1 differs by exactly epsilon and keeps its node, as
  // does a NaN factor, which compares false.
  if (std::abs(factor - 1.0f) < std::numeric_limits<float>::epsilon()) return inner;
  return LogicalAst{LogicalBoost{query_grammar::Box<LogicalAst>(std::move(inner)), factor}};
}

bool LogicalAst::only_excluded() const {
  if (const auto* clause = as_clause()) {
    for (const auto& item : clause->items) {
      // (-a ?(-b)) passes, since the nested clause is itself only excluded; (-a ?b) fails at the
      // leaf b.
      if (item.occur != Occur::MustNot && !item.ast.only_excluded()) return false;
    }
    return true;
  }
  if (const auto* boost = as_boost()) return boost->inner->only_excluded();
  return false;
}

std::string LogicalAst::debug_text() const {
  std::string out;
  append_ast(out, *this);
  return out;
}

namespace {

// Whether the item's subtree, already simplified, melts into its parent.
bool flattens(const LogicalClauseItem& item) {
  const LogicalClause* subclause = item.ast.as_clause();
  // An excluded item never melts: lifting -a out of -(-a) would turn a double exclusion into a
  // single one. An empty subclause passes the all_of test and so adds no items.
  return item.occur != Occur::MustNot && subclause != nullptr &&
         std::all_of(subclause->items.begin(), subclause->items.end(),
                     [&](const LogicalClauseItem& inner) { return inner.occur == item.occur; });
}

void simplify_in_place(LogicalAst& tree) {
  auto* clause = tree.as_clause();
  if (clause == nullptr) return;
  bool any_flattens = false;
  for (auto& item : clause->items) {
    // Children go first, so nesting collapses in one pass: in (?(?(?a) ?b)) the inner clause
    // becomes (?a ?b), and the outer then takes in both items.
    simplify_in_place(item.ast);
    any_flattens = any_flattens || flattens(item);
  }
  if (!any_flattens) return;
  std::vector<LogicalClauseItem> items;
  items.reserve(clause->items.size());
  for (auto& item : clause->items) {
    if (flattens(item)) {
      // The inner items carry the same occur as the item they replace, so they move up unchanged
      // and in order.
      for (auto& inner : item.ast.as_clause()->items) items.push_back(std::move(inner));
    } else {
      items.push_back(std::move(item));
    }
  }
  clause->items = std::move(items);
}

}  // namespace

LogicalAst simplify(LogicalAst tree) {
  simplify_in_place(tree);
  return tree;
}

bool trim_in_place(LogicalAst& tree) {
  auto* clause = tree.as_clause();
  if (clause == nullptr) return true;
  // Trimming the child inside the predicate lets emptiness travel upwards: in (?(+())) each level
  // loses its only item and the call returns false. The root itself stays behind as an empty
  // clause.
  std::erase_if(clause->items, [](LogicalClauseItem& item) { return !trim_in_place(item.ast); });
  return !clause->items.empty();
}

}  // namespace korvane
