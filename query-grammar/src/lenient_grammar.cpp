/*
 * Parses a query into a tree even when it is malformed, and returns the tree with a list of the
 * problems met. Control runs from parse through expression, operand and leaf down to literal, and
 * comes back to expression for parentheses and field groups. The methods share one cursor, one
 * error list and the capped_ flag. Progress of the cursor is the signal that something was read:
 * expression probes for another operand and, when the cursor has not moved, takes back both the
 * position and the errors of the probe.
 */
#include "common/src/utf8.h"
#include "query-grammar/src/grammar_parts.h"
#include "query-grammar/src/query_grammar.h"

namespace korvane::query_grammar {

namespace {

using namespace detail;

constexpr std::string_view kMissingSpace = "missing space";
constexpr std::string_view kExpectedWord = "expected word";

// Which characters end a lenient word, besides white ones.
enum class WordStops : uint8_t { None, TermEnd, SetEnd, RangeEnd };

// White characters are tested by the caller. TermEnd leaves ")" for close_parenthesis and "^" for
// read_boost; with None a word runs on to the next white character.
bool stops_word(char32_t c, WordStops stops) {
  switch (stops) {
    case WordStops::None: return false;
    case WordStops::TermEnd: return c == ')' || c == '^';
    case WordStops::SetEnd: return c == ']';
    case WordStops::RangeEnd: return c == ']' || c == '}';
  }
  return false;
}

// The lenient reader: it never fails, records what it repairs, and always
// moves forward, so the work is linear. Errors hold byte offsets.
class LenientParser {
 public:
  explicit LenientParser(std::string_view text) : cursor_{text} {}

  LenientParse parse() {
    // A query of white characters alone returns early, since reading an operand from it would
    // record "expected word".
    if (trim_white_space(cursor_.text).empty()) return {UserInputAst::empty_query(), {}};
    UserInputAst tree = expression();
    // In "a)" the word ends at the ")", which no open group claims, so the error is recorded at
    // offset 1.
    if (!trim_white_space(cursor_.text.substr(cursor_.pos)).empty()) error("unparsed end of query", cursor_.pos);
    return {simplify_single_clauses(std::move(tree)), std::move(errors_)};
  }

 private:
  void error(std::string_view message, size_t position) { errors_.push_back({std::string(message), position}); }

  // Blanks+, or nothing and a "missing space".
  void separator() {
    if (!cursor_.skip_blanks1()) error(kMissingSpace, cursor_.pos);
  }

  UserInputAst expression() {
    cursor_.skip_blanks();
    std::vector<Operand> operands;
    operands.push_back(operand());
    while (true) {
      // Both the position and the number of errors are kept, because the probe below records
      // errors even when the expression has simply ended.
      const size_t before_separator = cursor_.pos;
      const size_t errors_before = errors_.size();
      separator();
      const size_t before_operand = cursor_.pos;
      Operand next = operand();
      // An operand that moved the cursor is kept even without a tree, as for the "OR " in "a OR ";
      // aggregate_boolean_expressions drops it later. Stopping when nothing moved is what ends the
      // loop.
      if (cursor_.pos == before_operand) {
        cursor_.pos = before_separator;
        errors_.resize(errors_before);
        break;
      }
      operands.push_back(std::move(next));
    }
    UserInputAst tree = aggregate_boolean_expressions(std::move(operands), &errors_, cursor_.text.size());
    cursor_.skip_blanks();
    return tree;
  }

  Operand operand() {
    Operand result;
    // Once capped, operands read nothing, so the loops of all enclosing expressions see no
    // progress and end.
    if (capped_) return result;
    result.op = read_operator(cursor_);
    cursor_.skip_blanks();
    result.occur = read_occur(cursor_);
    auto tree = leaf();
    // The boost is read even when there is no leaf, so a stray "^2" is consumed instead of
    // blocking the rest of the query.
    auto factor = read_boost(cursor_);
    if (tree) result.tree = apply_boost(std::move(*tree), factor);
    return result;
  }

  // At the nesting cap reading stops for good: the rest of the query is
  // left over and reported as unparsed.
  bool may_nest() {
    if (cursor_.nesting >= kMaxNesting) capped_ = true;
    return !capped_;
  }

  std::optional<UserInputAst> leaf() {
    if (cursor_.next_is('(')) {
      if (!may_nest()) return std::nullopt;
      ++cursor_.pos;
      ++cursor_.nesting;
      UserInputAst tree = expression();
      // The count goes down again on the way out, so it measures depth: "(a) (b)" never gets
      // beyond one level.
      --cursor_.nesting;
      close_parenthesis();
      return tree;
    }
    if (cursor_.next_is('*')) {
      ++cursor_.pos;
      return UserInputAst::leaf({UserInputAll{}});
    }
    if (cursor_.starts_with("NOT ")) {
      if (!may_nest()) return std::nullopt;
      cursor_.pos += 4;
      cursor_.skip_blanks();
      ++cursor_.nesting;
      // The operand of NOT is a leaf, not an expression: "NOT a OR b" negates a alone, and in "NOT
      // a^2" the boost is left for operand, which applies it to the negation.
      auto tree = leaf();
      --cursor_.nesting;
      if (!tree) return std::nullopt;
      return UserInputAst::negate(std::move(*tree));
    }
    const size_t start = cursor_.pos;
    // The name is read here only to recognise "a:(...)" and "a:*". In other cases the cursor goes
    // back and literal reads the name again.
    if (auto field = read_field_name(cursor_)) {
      cursor_.skip_blanks();
      if (cursor_.next_is('(')) {
        if (!may_nest()) {
          // Going back before the field name makes the reported leftover begin with it.
          cursor_.pos = start;
          return std::nullopt;
        }
        ++cursor_.pos;
        ++cursor_.nesting;
        UserInputAst tree = expression();
        --cursor_.nesting;
        close_parenthesis();
        tree.set_default_field(*field);
        return tree;
      }
      if (cursor_.next_is('*')) {
        ++cursor_.pos;
        // "a:*" asks for existence, but in "a:*b" the "*" belongs to the word "*b", which literal
        // reads after the rewind.
        if (cursor_.at_word_boundary()) return UserInputAst::leaf({UserInputExists{std::move(*field)}});
      }
      cursor_.pos = start;
    }
    auto found = literal();
    if (!found) return std::nullopt;
    return UserInputAst::leaf(std::move(*found));
  }

  void close_parenthesis() {
    if (cursor_.next_is(')')) {
      ++cursor_.pos;
    } else {
      // Nothing is consumed, so reading goes on as if the ")" had been there.
      error("expected ')'", cursor_.pos);
    }
  }

  std::optional<UserInputLeaf> literal() {
    const size_t start = cursor_.pos;
    auto field = read_field_name(cursor_);
    cursor_.skip_blanks();
    std::optional<UserInputLeaf> found;
    if (shows_set()) {
      found = set();
    } else if (cursor_.next_is('{') || cursor_.next_is('[') || cursor_.next_is('>') || cursor_.next_is('<')) {
      found = range();
    } else {
      cursor_.skip_blanks();
      if (auto term = simple_term(WordStops::TermEnd)) {
        // An unquoted word already contains any "*" or "~", as neither ends a word. The mark
        // therefore takes effect after a closing quote, as in "a b"~2.
        read_slop_or_prefix(cursor_, *term);
        found = UserInputLeaf{std::move(*term)};
      }
    }
    if (!found) return std::nullopt;
    if (const auto* term = std::get_if<UserInputLiteral>(&found->kind)) {
      // A bare NOT stays in the tree as a term; the error only reports it. With a field name or
      // quotes it is accepted silently.
      if (!field && term->delimiter == Delimiter::Unquoted && term->phrase == "NOT") {
        error("parsed keyword NOT as term. It should be quoted", start);
      }
    }
    return set_field(std::move(*found), std::move(field));
  }

  // "IN", blanks, "[": consumed when they are there.
  bool shows_set() {
    if (!cursor_.starts_with("IN")) return false;
    const size_t start = cursor_.pos;
    cursor_.pos += 2;
    cursor_.skip_blanks();
    if (cursor_.next_is('[')) {
      ++cursor_.pos;
      return true;
    }
    // "INDEX" also starts with "IN", so without a "[" the letters are given back.
    cursor_.pos = start;
    return false;
  }

  UserInputLeaf set() {
    UserInputSet result;
    bool first = true;
    while (true) {
      // separator records a missing space before it is known whether an element follows. At "]" or
      // at the end that error is taken back.
      const size_t errors_before = errors_.size();
      if (!first) separator();
      first = false;
      if (cursor_.at_end()) {
        errors_.resize(errors_before);
        error("missing ]", cursor_.text.size());
        break;
      }
      if (cursor_.next_is(']')) {
        errors_.resize(errors_before);
        ++cursor_.pos;
        break;
      }
      const size_t before_element = cursor_.pos;
      if (auto element = simple_term(WordStops::SetEnd)) result.elements.push_back(std::move(element->phrase));
      if (cursor_.pos == before_element) {
        // A white character that is no blank: no element can start here,
        // and waiting for one would never end.
        error("missing ]", cursor_.pos);
        break;
      }
    }
    return UserInputLeaf{std::move(result)};
  }

  UserInputLeaf range() {
    if (auto comparison = read_comparison(cursor_)) {
      return UserInputLeaf{comparison_range(*comparison, word(WordStops::None, false))};
    }
    // There was no comparison, so the caller's check leaves "[" or "{" under the cursor, and
    // stepping over it unread is valid.
    const bool lower_inclusive = cursor_.next_is('[');
    ++cursor_.pos;
    cursor_.skip_blanks();
    auto lower = word(WordStops::RangeEnd, false);
    separator();
    bool keyword = false;
    if (cursor_.starts_with("TO")) {
      // "TO" counts as the keyword only before a blank or the end. In "[a TOP]" the text "TOP"
      // stays in place and becomes the upper bound.
      Cursor after{cursor_.text, cursor_.pos + 2};
      if (after.at_end() || after.skip_blanks1()) {
        cursor_.pos = after.pos;
        keyword = true;
      }
    }
    if (!keyword) error("missing keyword TO", cursor_.pos);
    auto upper = word(WordStops::RangeEnd, false);
    bool upper_inclusive = true;
    if (cursor_.next_is(']') || cursor_.next_is('}')) {
      upper_inclusive = cursor_.next_is(']');
      ++cursor_.pos;
    } else {
      error("missing range delimiter", cursor_.pos);
    }
    UserInputRange result;
    // In "[TO 5]" the word "TO" lands in lower and no keyword follows. It is then taken as the
    // misplaced keyword, and the range has only the upper bound 5.
    if (lower && *lower != "*" && !(!keyword && *lower == "TO")) {
      result.lower = lower_inclusive ? UserInputBound::inclusive(std::move(*lower))
                                     : UserInputBound::exclusive(std::move(*lower));
    }
    if (upper && *upper != "*") {
      result.upper = upper_inclusive ? UserInputBound::inclusive(std::move(*upper))
                                     : UserInputBound::exclusive(std::move(*upper));
    }
    return UserInputLeaf{std::move(result)};
  }

  std::optional<UserInputLiteral> simple_term(WordStops stops) {
    if (cursor_.next_is('"')) return quoted('"');
    if (cursor_.next_is('\'')) return quoted('\'');
    auto text = word(stops, true);
    if (!text) return std::nullopt;
    return UserInputLiteral{std::nullopt, std::move(*text), Delimiter::Unquoted};
  }

  // Requires: the cursor is on the opening quote.
  UserInputLiteral quoted(char quote) {
    ++cursor_.pos;
    UserInputLiteral literal{std::nullopt, {}, quote == '"' ? Delimiter::DoubleQuotes : Delimiter::SingleQuotes};
    while (!cursor_.at_end()) {
      Char c = cursor_.peek();
      if (c.cp == static_cast<unsigned char>(quote)) {
        ++cursor_.pos;
        return literal;
      }
      // The character after a backslash is taken as it is, so an escaped quote does not close the
      // text.
      if (c.cp == '\\') {
        ++cursor_.pos;
        if (cursor_.at_end()) break;
        c = cursor_.peek();
      }
      literal.phrase.append(cursor_.text.substr(cursor_.pos, c.len));
      cursor_.pos += c.len;
    }
    // Without a closing quote the phrase runs to the end of the query and is still returned.
    error(std::string("missing delimiter \\") + quote, cursor_.pos);
    return literal;
  }

  std::optional<std::string> word(WordStops stops, bool field_colon_check) {
    const size_t start = cursor_.pos;
    cursor_.skip_blanks();
    const size_t word_start = cursor_.pos;
    bool escaped = false;
    bool field_like = false;
    while (!cursor_.at_end()) {
      Char c = cursor_.peek();
      if (c.cp == '\\' && cursor_.pos + 1 < cursor_.text.size()) {
        escaped = true;
        // The escaped character is skipped along with its backslash, so an escaped blank or stop
        // does not end the word and an escaped ":" does not make it field_like.
        cursor_.pos += 1 + cursor_.char_at(cursor_.pos + 1).len;
        continue;
      }
      if (is_white(c.cp) || stops_word(c.cp, stops)) break;
      if (c.cp == ':') field_like = true;
      cursor_.pos += c.len;
    }
    if (cursor_.pos == word_start) {
      error(kExpectedWord, start);
      // The skipped blanks are given back as well, since callers compare positions to see whether
      // anything was read.
      cursor_.pos = start;
      return std::nullopt;
    }
    // In "a:b:c" the field is a and the word is "b:c". The error is a hint, and the word is still
    // used.
    if (field_colon_check && field_like) error("parsed possible invalid field as term", start);
    std::string_view raw = cursor_.text.substr(word_start, cursor_.pos - word_start);
    return escaped ? interpret_escape(raw) : std::string(raw);
  }

  Cursor cursor_;
  std::vector<LenientError> errors_;
  bool capped_ = false;
};

}  // namespace

LenientParse parse_query_lenient(std::string_view query) { return LenientParser(query).parse(); }

}  // namespace korvane::query_grammar
