#pragma once
// What the strict and the lenient grammar share: character classes, the
// cursor, and the productions both read the same way (field name, escapes,
// negative number, slop-or-prefix mark, boost, operators) and the
// combination of operands.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/utf8.h"
#include "query-grammar/src/query_grammar.h"
#include "query-grammar/src/user_input_ast.h"

namespace korvane::query_grammar::detail {

// One character of the query: a Unicode scalar value and its length in
// bytes. A byte that starts no valid UTF-8 sequence reads as U+FFFD, one byte long.
struct Char {
  char32_t cp;
  size_t len;
};

constexpr bool is_blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_white(char32_t c) { return is_white_space(c); }
constexpr bool is_field_special(char32_t c) {
  switch (c) {
    case '+': case '^': case '`': case ':': case '{': case '}': case '"': case '\'':
    case '[': case ']': case '(': case ')': case '!': case '\\': case '*': case ' ':
      return true;
    default:
      return false;
  }
}
constexpr bool is_word_special(char32_t c) {
  switch (c) {
    case '^': case '`': case ':': case '{': case '}': case '"': case '\'': case '[': case ']':
    case '(': case ')': case '\\':
      return true;
    default:
      return false;
  }
}
constexpr bool is_range_later_stop(char32_t c) {
  switch (c) {
    case '{': case '}': case '"': case '[': case ']': case '(': case ')':
      return true;
    default:
      return false;
  }
}
constexpr bool is_range_first_stop(char32_t c) { return c == '`' || is_range_later_stop(c); }
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A position in the query being read. Productions that fail leave `pos`
// where it was. `nesting` counts the parentheses, NOT and term groups
// entered, which both grammars cap at kMaxNesting.
struct Cursor {
  std::string_view text;
  size_t pos = 0;
  size_t nesting = 0;

  bool at_end() const { return pos >= text.size(); }
  // Requires: !at_end().
  Char peek() const { return char_at(pos); }
  Char char_at(size_t at) const {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) return {byte, 1};
    char32_t cp;
    size_t len = decode_utf8(text, at, cp);
    if (len == 0) return {0xFFFD, 1};
    return {cp, len};
  }
  bool next_is(char c) const { return pos < text.size() && text[pos] == c; }
  bool starts_with(std::string_view prefix) const { return text.substr(pos).starts_with(prefix); }
  void skip_blanks() {
    while (pos < text.size() && is_blank(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  // Blanks+: false, and nothing read, when no blank is there.
  bool skip_blanks1() {
    size_t start = pos;
    skip_blanks();
    return pos > start;
  }
  // At the end, or before a white character or a word special.
  bool at_word_boundary() const {
    if (at_end()) return true;
    char32_t c = peek().cp;
    return is_white(c) || is_word_special(c);
  }
};

// Field name, blanks, ":", blanks; the name with its escapes of field
// specials resolved. None, and nothing read, when there is no field name.
std::optional<std::string> read_field_name(Cursor& cursor);

// A word's escapes: "\" before a white character, a word special or "-"
// gives that character alone; before anything else the "\" stays.
std::string interpret_escape(std::string_view word);

// "-", digits, optionally "." and digits; the text with its sign.
std::optional<std::string> read_negative_number(Cursor& cursor);

// "*" sets prefix, or "~" and digits forming a u32 set the slop; nothing
// is read otherwise.
void read_slop_or_prefix(Cursor& cursor, UserInputLiteral& literal);

// "^" then digits, optionally "." and digits. None, and nothing read, when
// "^" is not followed by a digit.
std::optional<double> read_boost(Cursor& cursor);

// The tree boosted by the factor, unless the factor is 1 within the 64-bit
// float epsilon.
UserInputAst apply_boost(UserInputAst tree, std::optional<double> factor);

// A comparison before a range value: ">=", "<=", ">" or "<".
struct Comparison {
  bool lower;      // the value bounds the range from below
  bool inclusive;  // the value itself is in the range
};
// Reads the operator; none, and nothing read, when there is none.
std::optional<Comparison> read_comparison(Cursor& cursor);
// The range of a comparison with its value; a missing value leaves the
// range unbounded on that side.
UserInputRange comparison_range(Comparison comparison, std::optional<std::string> value);

// "+" Must or "-" MustNot; none, and nothing read, otherwise.
std::optional<Occur> read_occur(Cursor& cursor);

enum class BinaryOperator : uint8_t { None, And, Or };
// "AND " or "OR " (the letters and exactly one space).
BinaryOperator read_operator(Cursor& cursor);

struct Operand {
  BinaryOperator op = BinaryOperator::None;
  std::optional<Occur> occur;
  // Missing only in the lenient grammar.
  std::optional<UserInputAst> tree;
};

// AND binds before OR; operands without operator keep no occur. With
// `errors`, an operator before the first operand is recorded there at
// `query_len`.
UserInputAst aggregate_boolean_expressions(std::vector<Operand> operands, std::vector<LenientError>* errors,
                                           size_t query_len);

}  // namespace korvane::query_grammar::detail
