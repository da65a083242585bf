/*
 * Reads the small pieces of query syntax that two parsers have in common and joins the operands
 * they collect into one tree. The readers work on the caller's Cursor: each moves `pos` past what
 * it accepted and otherwise leaves it at its start, so a caller can try the next alternative
 * without cleaning up. Negative numbers, slops and boosts rest on the same digit scanning.
 * aggregate_boolean_expressions comes last, once the operands of an expression are read, because
 * the place of an operand depends on the operators on both sides of it.
 */
#include "query-grammar/src/grammar_parts.h"

#include <cmath>
#include <limits>

#include "common/src/number_text.h"

namespace korvane::query_grammar::detail {

namespace {

// Reads "\" followed by a field special; gives the special.
bool read_escaped_field_special(Cursor& cursor, std::string& name) {
  // A "\" as the last byte is no escape; the size check also keeps char_at from indexing past the
  // text.
  if (!cursor.next_is('\\') || cursor.pos + 1 >= cursor.text.size()) return false;
  Char escaped = cursor.char_at(cursor.pos + 1);
  if (!is_field_special(escaped.cp)) return false;
  name.append(cursor.text.substr(cursor.pos + 1, escaped.len));
  cursor.pos += 1 + escaped.len;
  return true;
}

void read_digits(Cursor& cursor) {
  while (cursor.pos < cursor.text.size() && is_digit(static_cast<unsigned char>(cursor.text[cursor.pos]))) {
    ++cursor.pos;
  }
}

// Digits, then "." and digits when a digit follows the ".".
bool read_decimal(Cursor& cursor) {
  size_t start = cursor.pos;
  read_digits(cursor);
  if (cursor.pos == start) return false;
  // The "." is taken only with a digit behind it: "2.5" is read whole, while "2.x" gives "2" and
  // leaves ".x" to the caller.
  if (cursor.next_is('.') && cursor.pos + 1 < cursor.text.size() &&
      is_digit(static_cast<unsigned char>(cursor.text[cursor.pos + 1]))) {
    ++cursor.pos;
    read_digits(cursor);
  }
  return true;
}

}  // namespace

std::optional<std::string> read_field_name(Cursor& cursor) {
  const size_t start = cursor.pos;
  std::string name;
  if (cursor.at_end()) return std::nullopt;
  Char first = cursor.peek();
  // "-" is refused only as the first character, so "a-b:" names the field "a-b" and "-a:" names
  // none.
  if (!is_field_special(first.cp) && first.cp != '-') {
    name.append(cursor.text.substr(cursor.pos, first.len));
    cursor.pos += first.len;
  } else if (!read_escaped_field_special(cursor, name)) {
    return std::nullopt;
  }
  while (!cursor.at_end()) {
    Char c = cursor.peek();
    if (!is_field_special(c.cp)) {
      name.append(cursor.text.substr(cursor.pos, c.len));
      cursor.pos += c.len;
    } else if (read_escaped_field_special(cursor, name)) {
    } else if (c.cp == '\\' && cursor.pos + 1 < cursor.text.size()) {
      // A backslash before a plain character stays in the name.
      name.push_back('\\');
      // Only the backslash is consumed here. The next turn appends the plain character, so "a\b:"
      // gives the name "a\b".
      cursor.pos += 1;
    } else {
      break;
    }
  }
  cursor.skip_blanks();
  if (!cursor.next_is(':')) {
    // A plain word gets this far before the missing ":" shows that it is no field name, so the
    // whole read is undone.
    cursor.pos = start;
    return std::nullopt;
  }
  ++cursor.pos;
  cursor.skip_blanks();
  return name;
}

std::string interpret_escape(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  Cursor cursor{word};
  while (!cursor.at_end()) {
    Char c = cursor.peek();
    // A lone backslash at the end has nothing to escape and is copied by the other branch.
    if (c.cp == '\\' && cursor.pos + 1 < word.size()) {
      Char escaped = cursor.char_at(cursor.pos + 1);
      // "a\:b" becomes "a:b", while "a\nb" keeps its backslash and stays as written.
      if (!(is_white(escaped.cp) || is_word_special(escaped.cp) || escaped.cp == '-')) out.push_back('\\');
      out.append(word.substr(cursor.pos + 1, escaped.len));
      cursor.pos += 1 + escaped.len;
    } else {
      out.append(word.substr(cursor.pos, c.len));
      cursor.pos += c.len;
    }
  }
  return out;
}

std::optional<std::string> read_negative_number(Cursor& cursor) {
  if (!cursor.next_is('-')) return std::nullopt;
  const size_t start = cursor.pos;
  ++cursor.pos;
  if (!read_decimal(cursor)) {
    cursor.pos = start;
    return std::nullopt;
  }
  return std::string(cursor.text.substr(start, cursor.pos - start));
}

void read_slop_or_prefix(Cursor& cursor, UserInputLiteral& literal) {
  if (cursor.next_is('*')) {
    ++cursor.pos;
    literal.prefix = true;
    return;
  }
  if (!cursor.next_is('~')) return;
  const size_t digits_start = cursor.pos + 1;
  // The digits are scanned with a second cursor, so a "~" without digits, or with a number that
  // parse_integer rejects, leaves the caller's cursor on the "~".
  Cursor digits{cursor.text, digits_start};
  read_digits(digits);
  if (digits.pos == digits_start) return;
  auto slop = parse_integer<uint32_t>(cursor.text.substr(digits_start, digits.pos - digits_start));
  if (!slop) return;
  literal.slop = *slop;
  cursor.pos = digits.pos;
}

std::optional<double> read_boost(Cursor& cursor) {
  if (!cursor.next_is('^')) return std::nullopt;
  Cursor number{cursor.text, cursor.pos + 1};
  if (!read_decimal(number)) return std::nullopt;
  // With "^2.5" at position p the number ends at p + 4, so the length is 4 - 1 = 3 and the text is
  // "2.5".
  auto factor = parse_f64(cursor.text.substr(cursor.pos + 1, number.pos - cursor.pos - 1));
  if (!factor) return std::nullopt;
  cursor.pos = number.pos;
  return *factor;
}

UserInputAst apply_boost(UserInputAst tree, std::optional<double> factor) {
  if (!factor || std::abs(*factor - 1.0) <= std::numeric_limits<double>::epsilon()) return tree;
  return UserInputAst::boost(std::move(tree), *factor);
}

std::optional<Comparison> read_comparison(Cursor& cursor) {
  // The two-character operators first: "<" is a prefix of "<=".
  struct Operator {
    std::string_view text;
    Comparison comparison;
  };
  // The flags stand in the order lower, inclusive: "<=" is {false, true}, an upper bound that
  // contains its value.
  static constexpr Operator kOperators[] = {
      {">=", {true, true}}, {"<=", {false, true}}, {">", {true, false}}, {"<", {false, false}}};
  for (const Operator& op : kOperators) {
    if (!cursor.starts_with(op.text)) continue;
    cursor.pos += op.text.size();
    return op.comparison;
  }
  return std::nullopt;
}

UserInputRange comparison_range(Comparison comparison, std::optional<std::string> value) {
  // At most one side is assigned below: ">=5" sets lower to an inclusive 5, and upper keeps its
  // default.
  UserInputRange range;
  if (value) {
    (comparison.lower ? range.lower : range.upper) = comparison.inclusive
                                                         ? UserInputBound::inclusive(std::move(*value))
                                                         : UserInputBound::exclusive(std::move(*value));
  }
  return range;
}

std::optional<Occur> read_occur(Cursor& cursor) {
  // text[pos] is read unchecked below, so the end must be ruled out first.
  if (cursor.at_end()) return std::nullopt;
  std::optional<Occur> occur;
  if (cursor.text[cursor.pos] == '+') occur = Occur::Must;
  if (cursor.text[cursor.pos] == '-') occur = Occur::MustNot;
  if (occur) ++cursor.pos;
  return occur;
}

BinaryOperator read_operator(Cursor& cursor) {
  // The trailing space belongs to the match, so "ANDROID" is left to be read as a word.
  if (cursor.starts_with("AND ")) {
    cursor.pos += 4;
    return BinaryOperator::And;
  }
  if (cursor.starts_with("OR ")) {
    cursor.pos += 3;
    return BinaryOperator::Or;
  }
  return BinaryOperator::None;
}

UserInputAst aggregate_boolean_expressions(std::vector<Operand> operands, std::vector<LenientError>* errors,
                                           size_t query_len) {
  // Operands without a tree go first: the neighbours compared below are then the remaining ones,
  // and `*operand.tree` is valid throughout the loop.
  std::erase_if(operands, [](const Operand& operand) { return !operand.tree.has_value(); });
  if (operands.empty()) return UserInputAst::empty_query();
  if (operands.front().op != BinaryOperator::None && errors != nullptr) {
    errors->push_back({"Found unexpected boolean operator before term", query_len});
  }
  // Each operand becomes one item; an operand after AND joins the group of
  // the item before it. Groups of one item stay as they are.
  std::vector<UserInputClauseItem> items;
  std::vector<size_t> group_sizes;
  items.reserve(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) {
    Operand& operand = operands[i];
    const BinaryOperator own = operand.op;
    const BinaryOperator next = i + 1 < operands.size() ? operands[i + 1].op : BinaryOperator::None;
    if (own == BinaryOperator::And) {
      // An occur that was written wins over the default: "a AND -b" puts Must a and MustNot b in
      // one group.
      items.push_back({operand.occur.value_or(Occur::Must), std::move(*operand.tree)});
      // With a leading operator, as in "AND a", there is no earlier item to join, so a group is
      // opened here.
      if (group_sizes.empty()) group_sizes.push_back(0);
      ++group_sizes.back();
      continue;
    }
    // An OR before or after the operand makes it Should, unless an AND
    // follows: then it starts a conjunction.
    const bool disjunctive = own == BinaryOperator::Or ? next != BinaryOperator::And : next == BinaryOperator::Or;
    // In "a OR b AND c", a is disjunctive and becomes Should, b is conjunctive and becomes Must,
    // and c joins the group of b. The group sizes are then 1 and 2.
    const bool conjunctive = next == BinaryOperator::And;
    UserInputClauseItem item{operand.occur, std::move(*operand.tree)};
    if (!item.occur) {
      if (conjunctive) item.occur = Occur::Must;
      else if (disjunctive) item.occur = Occur::Should;
    } else if (*item.occur == Occur::MustNot && disjunctive) {
      // In "a OR -b" a MustNot item would exclude b from the whole clause, even where a matches.
      // As an alternative it becomes Should with a negated tree.
      item = {Occur::Should, UserInputAst::negate(std::move(item.ast))};
    }
    items.push_back(std::move(item));
    group_sizes.push_back(1);
  }
  if (group_sizes.size() == 1) {
    // A lone item needs no clause, so "+a" is just a. MustNot keeps its clause, since the bare
    // tree would lose the exclusion.
    if (items.size() == 1 && items.front().occur != Occur::MustNot) return std::move(items.front().ast);
    return UserInputAst::clause(std::move(items));
  }
  // As many groups as items means that no AND joined anything, so the clause stays flat.
  if (group_sizes.size() == items.size()) return UserInputAst::clause(std::move(items));
  std::vector<UserInputClauseItem> grouped;
  grouped.reserve(group_sizes.size());
  size_t next_item = 0;
  for (size_t size : group_sizes) {
    if (size == 1) {
      grouped.push_back(std::move(items[next_item]));
    } else {
      auto first = items.begin() + static_cast<std::ptrdiff_t>(next_item);
      std::vector<UserInputClauseItem> group(std::make_move_iterator(first),
                                             std::make_move_iterator(first + static_cast<std::ptrdiff_t>(size)));
      // A conjunction is one alternative among its siblings: "a OR b AND c" ends as Should a and
      // Should (Must a clause of b and c).
      grouped.push_back({Occur::Should, UserInputAst::clause(std::move(group))});
    }
    // The sizes add up to the number of items, so each item is moved out exactly once.
    next_item += size;
  }
  return UserInputAst::clause(std::move(grouped));
}

}  // namespace korvane::query_grammar::detail
