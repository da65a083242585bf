/*
 * Builds query trees, rewrites them in place and prints them. Each printing or field-filling call
 * starts at a node, tests which variant alternative it holds and recurses through clause items and
 * boosts until it reaches leaves, so its stack use grows with the depth of the tree. Printing
 * appends to one string passed down by reference.
 */
#include "query-grammar/src/user_input_ast.h"

#include "common/src/number_text.h"

namespace korvane::query_grammar {

namespace {

void append_field(std::string& out, const std::optional<std::string>& field) {
  if (field) {
    out += *field;
    out += ':';
  }
}

// Escapes only the enclosing quote and the backslash; the other quote passes through. The text
// it's prints as 'it\'s' in single quotes but as "it's" in double quotes.
void append_quoted(std::string& out, std::string_view text, char quote) {
  out += quote;
  for (char c : text) {
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
}

void append_leaf(std::string& out, const UserInputLeaf& leaf) {
  if (const auto* literal = std::get_if<UserInputLiteral>(&leaf.kind)) {
    append_field(out, literal->field_name);
    switch (literal->delimiter) {
      case Delimiter::SingleQuotes: append_quoted(out, literal->phrase, '\''); break;
      case Delimiter::DoubleQuotes: append_quoted(out, literal->phrase, '"'); break;
      case Delimiter::Unquoted: out += literal->phrase; break;
    }
    // A slop of 0 prints nothing, so it looks the same as no slop at all.
    if (literal->slop > 0) {
      out += '~';
      append_u64(out, literal->slop);
    }
    if (literal->prefix) out += '*';
  } else if (std::holds_alternative<UserInputAll>(leaf.kind)) {
    out += '*';
  } else if (const auto* range = std::get_if<UserInputRange>(&leaf.kind)) {
    append_field(out, range->field);
    out += range->lower.kind == UserInputBound::Kind::Inclusive ? '[' : '{';
    out += range->lower.term_str();
    out += " TO ";
    out += range->upper.term_str();
    out += range->upper.kind == UserInputBound::Kind::Inclusive ? ']' : '}';
  } else if (const auto* set = std::get_if<UserInputSet>(&leaf.kind)) {
    append_field(out, set->field);
    out += "IN [";
    for (size_t i = 0; i < set->elements.size(); ++i) {
      if (i > 0) out += ' ';
      append_quoted(out, set->elements[i], '"');
    }
    out += ']';
  } else {
    out += "exists(";
    // Exists is taken by elimination. A new leaf kind needs its own branch above, or this std::get
    // throws.
    out += std::get<UserInputExists>(leaf.kind).field;
    out += ')';
  }
}

void append_ast(std::string& out, const UserInputAst& ast) {
  if (const auto* clause = ast.as_clause()) {
    out += '(';
    for (size_t i = 0; i < clause->items.size(); ++i) {
      if (i > 0) out += ' ';
      const auto& item = clause->items[i];
      if (item.occur) {
        switch (*item.occur) {
          case Occur::Must: out += '+'; break;
          case Occur::MustNot: out += '-'; break;
          case Occur::Should: out += '?'; break;
        }
      }
      append_ast(out, item.ast);
    }
    out += ')';
  } else if (const auto* boost = ast.as_boost()) {
    // No parentheses are added here: a clause brings its own, which is why (a b)^3 stays
    // unambiguous.
    append_ast(out, *boost->inner);
    out += '^';
    append_f64_plain(out, boost->factor);
  } else {
    append_leaf(out, *ast.as_leaf());
  }
}

}  // namespace

// Overwrites the leaf's field even when it already has one, and even with nothing, unlike
// set_default_field. An All leaf has no field to set and comes back unchanged.
UserInputLeaf set_field(UserInputLeaf leaf, std::optional<std::string> field) {
  if (auto* literal = std::get_if<UserInputLiteral>(&leaf.kind)) {
    literal->field_name = std::move(field);
  } else if (auto* range = std::get_if<UserInputRange>(&leaf.kind)) {
    range->field = std::move(field);
  } else if (auto* set = std::get_if<UserInputSet>(&leaf.kind)) {
    set->field = std::move(field);
  } else if (auto* exists = std::get_if<UserInputExists>(&leaf.kind)) {
    if (field) exists->field = std::move(*field);
  }
  return leaf;
}

UserInputAst UserInputAst::empty_query() { return UserInputAst{UserInputClause{}}; }

UserInputAst UserInputAst::leaf(UserInputLeaf leaf) { return UserInputAst{std::move(leaf)}; }

UserInputAst UserInputAst::boost(UserInputAst inner, double factor) {
  return UserInputAst{UserInputBoost{Box<UserInputAst>(std::move(inner)), factor}};
}

UserInputAst UserInputAst::clause(std::vector<UserInputClauseItem> items) {
  return UserInputAst{UserInputClause{std::move(items)}};
}

// Occur marks exist only on clause items, so negating a lone tree needs a clause around it.
UserInputAst UserInputAst::negate(UserInputAst tree) {
  std::vector<UserInputClauseItem> items;
  items.push_back({Occur::MustNot, std::move(tree)});
  return clause(std::move(items));
}

void UserInputAst::set_default_field(const std::string& field) {
  if (auto* clause = std::get_if<UserInputClause>(&node)) {
    for (auto& item : clause->items) item.ast.set_default_field(field);
  } else if (auto* boost = std::get_if<UserInputBoost>(&node)) {
    boost->inner->set_default_field(field);
  } else {
    auto& leaf = std::get<UserInputLeaf>(node);
    if (auto* literal = std::get_if<UserInputLiteral>(&leaf.kind)) {
      if (!literal->field_name) literal->field_name = field;
    } else if (auto* range = std::get_if<UserInputRange>(&leaf.kind)) {
      if (!range->field) range->field = field;
    } else if (auto* set = std::get_if<UserInputSet>(&leaf.kind)) {
      if (!set->field) set->field = field;
    } else if (std::holds_alternative<UserInputAll>(leaf.kind)) {
      // All has nowhere to keep a field, so the leaf changes its alternative. An existing Exists
      // leaf matches no branch and keeps its name.
      leaf.kind = UserInputExists{field};
    }
  }
}

std::string UserInputAst::debug_text() const {
  std::string out;
  append_ast(out, *this);
  return out;
}

UserInputAst simplify_single_clauses(UserInputAst tree) {
  auto* clause = std::get_if<UserInputClause>(&tree.node);
  if (clause == nullptr) return tree;
  for (auto& item : clause->items) {
    // Unwrapping a marked item would lose one of two marks: in (+(-b)) both the + and the - must
    // survive.
    if (item.occur) continue;
    auto* inner = std::get_if<UserInputClause>(&item.ast.node);
    if (inner == nullptr || inner->items.size() != 1) continue;
    // The inner item lives inside the tree that the next assignment overwrites, so it is moved out
    // to a local first. In (a (-b)) the second item thus becomes -b, giving (a -b).
    UserInputClauseItem only = std::move(inner->items.front());
    item = std::move(only);
  }
  return tree;
}

}  // namespace korvane::query_grammar
