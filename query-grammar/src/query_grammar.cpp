/*
 * Parses a query by the strict syntax and returns either a tree or an error that carries the whole
 * query text. It is a recursive descent reader: expression collects operands, operand wraps a leaf
 * with its occur and boost, and leaf tries the alternatives in a fixed order. The cursor is the
 * only state, so putting `pos` back undoes a failed attempt completely. A syntax error is not
 * raised where it occurs; productions just decline, and parse finds that the cursor has not
 * reached the end.
 */
#include "query-grammar/src/query_grammar.h"

#include "query-grammar/src/grammar_parts.h"

namespace korvane::query_grammar {

namespace {

using namespace detail;

// Compared with the raw text of an unquoted word. Refusing these words as terms is what makes a
// dangling operator, as in "a OR", fail the whole parse.
constexpr bool is_reserved(std::string_view word) {
  return word == "OR" || word == "AND" || word == "NOT" || word == "IN";
}

// The strict reader: every production either succeeds or leaves the cursor
// where it was. Each alternative is tried at most once per position, and
// the first operand of an expression is read once, so the work is linear.
class StrictParser {
 public:
  explicit StrictParser(std::string_view text) : cursor_{text} {}

  tl::expected<UserInputAst, QuerySyntaxError> parse() {
    cursor_.skip_blanks();
    auto tree = expression();
    // This one check covers both a failed expression and leftover text. A missing tree at the end
    // of the text therefore means that the query was empty or blank.
    if (!cursor_.at_end()) return tl::unexpected(QuerySyntaxError{std::string(cursor_.text)});
    return simplify_single_clauses(tree ? std::move(*tree) : UserInputAst::empty_query());
  }

 private:
  std::optional<UserInputAst> expression() {
    cursor_.skip_blanks();
    auto first = operand();
    if (!first) return std::nullopt;
    const size_t after_first = cursor_.pos;
    std::vector<Operand> operands;
    if (cursor_.skip_blanks1()) {
      while (auto next = continuation()) {
        // The first operand joins the list only when a second one exists, so a lone operand takes
        // the shorter path below.
        if (operands.empty()) operands.push_back(std::move(*first));
        operands.push_back(std::move(*next));
      }
    }
    UserInputAst tree;
    if (operands.empty()) {
      cursor_.pos = after_first;
      // A lone operand needs no clause: "+a" gives a, and "-a" gives the negation of a.
      tree = first->occur == Occur::MustNot ? UserInputAst::negate(std::move(*first->tree)) : std::move(*first->tree);
    } else {
      // No error list is needed: operand reads no operator, so the first operand has none.
      tree = aggregate_boolean_expressions(std::move(operands), nullptr, 0);
    }
    cursor_.skip_blanks();
    return tree;
  }

  // Optional operator, blanks, an operand, blanks.
  std::optional<Operand> continuation() {
    const size_t start = cursor_.pos;
    BinaryOperator op = read_operator(cursor_);
    if (op != BinaryOperator::None) {
      cursor_.skip_blanks();
      if (auto next = operand()) {
        next->op = op;
        cursor_.skip_blanks();
        return next;
      }
      // The operator may turn out to be a field name. In "AND :x" no operand starts at ":x", so
      // the cursor goes back and the text is read as field "AND" with the term x.
      cursor_.pos = start;
    }
    if (auto next = operand()) {
      cursor_.skip_blanks();
      return next;
    }
    cursor_.pos = start;
    return std::nullopt;
  }

  std::optional<Operand> operand() {
    const size_t start = cursor_.pos;
    // `op` stays None here; continuation fills it in after the operand has been read.
    Operand result;
    result.occur = read_occur(cursor_);
    auto tree = leaf();
    if (!tree) {
      // This also gives back a "+" or "-" that had no leaf behind it.
      cursor_.pos = start;
      return std::nullopt;
    }
    result.tree = apply_boost(std::move(*tree), read_boost(cursor_));
    return result;
  }

  std::optional<UserInputAst> leaf() {
    // The order matters. "*" and NOT must come before literal, whose words may contain "*".
    // term_group comes last: for "a:(b)" literal reads the field, finds no value at "(" and
    // rewinds.
    if (auto tree = parenthesized()) return tree;
    if (cursor_.next_is('*')) {
      ++cursor_.pos;
      return UserInputAst::leaf({UserInputAll{}});
    }
    if (auto tree = negation()) return tree;
    if (auto found = literal()) return UserInputAst::leaf(std::move(*found));
    return term_group();
  }

  // Runs `read` one nesting level deeper; fails beyond the cap.
  template <class Read>
  std::optional<UserInputAst> nested(Read read) {
    // Beyond the cap the production fails like any other, so a query nested too deeply ends as a
    // syntax error. The cap also bounds the recursion.
    if (cursor_.nesting >= kMaxNesting) return std::nullopt;
    ++cursor_.nesting;
    auto tree = read();
    --cursor_.nesting;
    return tree;
  }

  std::optional<UserInputAst> parenthesized() {
    if (!cursor_.next_is('(')) return std::nullopt;
    return group(cursor_.pos);
  }

  // "(", an expression, ")" from the cursor; on failure back to `start`.
  // Requires: the cursor is on "(".
  std::optional<UserInputAst> group(size_t start) {
    ++cursor_.pos;
    auto tree = nested([&] { return expression(); });
    // expression skips the blanks behind its operands, so ")" must be next. As it needs at least
    // one operand, "()" is refused.
    if (!tree || !cursor_.next_is(')')) {
      cursor_.pos = start;
      return std::nullopt;
    }
    ++cursor_.pos;
    return tree;
  }

  std::optional<UserInputAst> negation() {
    if (!cursor_.starts_with("NOT")) return std::nullopt;
    const size_t start = cursor_.pos;
    cursor_.pos += 3;
    // The blank separates the keyword from words such as "NOTE", which are given back for literal
    // to read.
    if (!cursor_.skip_blanks1()) {
      cursor_.pos = start;
      return std::nullopt;
    }
    // NOT takes a single leaf, so in "NOT a^2" the boost remains for operand and applies to the
    // negation. A chain such as "NOT NOT a" uses one nesting level for each NOT.
    auto tree = nested([&] { return leaf(); });
    if (!tree) {
      cursor_.pos = start;
      return std::nullopt;
    }
    return UserInputAst::negate(std::move(*tree));
  }

  std::optional<UserInputAst> term_group() {
    const size_t start = cursor_.pos;
    auto field = read_field_name(cursor_);
    if (!field) return std::nullopt;
    cursor_.skip_blanks();
    if (!cursor_.next_is('(')) {
      cursor_.pos = start;
      return std::nullopt;
    }
    // Passing `start` makes a failed group rewind to before the field name, not just to the "(".
    auto tree = group(start);
    if (tree) tree->set_default_field(*field);
    return tree;
  }

  std::optional<UserInputLeaf> literal() {
    const size_t start = cursor_.pos;
    auto field = read_field_name(cursor_);
    // Special forms go before plain terms: neither ">" nor "*" ends a word, so term would read
    // ">=5" or "*" as ordinary text.
    std::optional<UserInputLeaf> found = range();
    if (!found) found = set();
    if (!found && field) found = exists();
    if (!found) found = term();
    if (!found) {
      cursor_.pos = start;
      return std::nullopt;
    }
    // The readers above build their leaves without a field; it is attached here, and may be
    // missing.
    return set_field(std::move(*found), std::move(field));
  }

  std::optional<UserInputLeaf> range() {
    const size_t start = cursor_.pos;
    cursor_.skip_blanks();
    if (auto comparison = read_comparison(cursor_)) {
      cursor_.skip_blanks();
      // A comparison needs a value in this grammar; without one the attempt is undone below.
      if (auto value = range_value()) return UserInputLeaf{comparison_range(*comparison, std::move(*value))};
    }
    cursor_.pos = start;
    if (auto brackets = bracket_range()) return brackets;
    cursor_.pos = start;
    return std::nullopt;
  }

  // On failure the cursor may be left anywhere inside the brackets; range, its caller, rewinds it.
  std::optional<UserInputLeaf> bracket_range() {
    if (!cursor_.next_is('[') && !cursor_.next_is('{')) return std::nullopt;
    const bool lower_inclusive = cursor_.next_is('[');
    ++cursor_.pos;
    cursor_.skip_blanks();
    auto lower = range_value();
    // Blanks are required on both sides of "TO". In "[1TO 5]" the first value is "1TO" and no
    // keyword follows, so this is no range.
    if (!lower || !cursor_.skip_blanks1() || !cursor_.starts_with("TO")) return std::nullopt;
    cursor_.pos += 2;
    if (!cursor_.skip_blanks1()) return std::nullopt;
    auto upper = range_value();
    if (!upper) return std::nullopt;
    cursor_.skip_blanks();
    if (!cursor_.next_is(']') && !cursor_.next_is('}')) return std::nullopt;
    const bool upper_inclusive = cursor_.next_is(']');
    ++cursor_.pos;
    auto bound = [](std::string text, bool inclusive) {
      // "*" leaves its side open whichever bracket stands next to it.
      if (text == "*") return UserInputBound::unbounded();
      return inclusive ? UserInputBound::inclusive(std::move(text)) : UserInputBound::exclusive(std::move(text));
    };
    return UserInputLeaf{UserInputRange{std::nullopt, bound(std::move(*lower), lower_inclusive),
                                        bound(std::move(*upper), upper_inclusive)}};
  }

  std::optional<std::string> range_value() {
    if (auto number = read_negative_number(cursor_)) return number;
    const size_t start = cursor_.pos;
    while (!cursor_.at_end()) {
      Char c = cursor_.peek();
      // A backtick is refused only as the first character. ":" is no stop at all, so a time such
      // as "12:30" is one value. Backslashes are kept as they are.
      bool stop = cursor_.pos == start ? is_range_first_stop(c.cp) : is_range_later_stop(c.cp);
      if (is_white(c.cp) || stop) break;
      cursor_.pos += c.len;
    }
    if (cursor_.pos == start) return std::nullopt;
    return std::string(cursor_.text.substr(start, cursor_.pos - start));
  }

  std::optional<UserInputLeaf> set() {
    const size_t start = cursor_.pos;
    cursor_.skip_blanks();
    if (!cursor_.starts_with("IN")) {
      cursor_.pos = start;
      return std::nullopt;
    }
    cursor_.pos += 2;
    if (!cursor_.skip_blanks1() || !cursor_.next_is('[')) {
      cursor_.pos = start;
      return std::nullopt;
    }
    ++cursor_.pos;
    cursor_.skip_blanks();
    UserInputSet result;
    // The first element is optional, so "IN []" gives an empty set.
    if (auto first = simple_term()) {
      result.elements.push_back(std::move(first->phrase));
      while (true) {
        const size_t before = cursor_.pos;
        if (!cursor_.skip_blanks1()) break;
        auto next = simple_term();
        if (!next) {
          cursor_.pos = before;
          break;
        }
        // Only the text of an element is kept; its quotes and delimiter kind are dropped.
        result.elements.push_back(std::move(next->phrase));
      }
    }
    if (!cursor_.next_is(']')) {
      cursor_.pos = start;
      return std::nullopt;
    }
    ++cursor_.pos;
    return UserInputLeaf{std::move(result)};
  }

  // Only with a field name: an exists leaf without one has no meaning.
  std::optional<UserInputLeaf> exists() {
    const size_t start = cursor_.pos;
    cursor_.skip_blanks();
    if (cursor_.next_is('*')) {
      ++cursor_.pos;
      // In "a:*b" the "*" begins a longer word, so this declines and term reads "*b".
      if (cursor_.at_word_boundary()) return UserInputLeaf{UserInputExists{}};
    }
    cursor_.pos = start;
    return std::nullopt;
  }

  std::optional<UserInputLeaf> term() {
    auto found = simple_term();
    if (!found) return std::nullopt;
    // Words swallow "*" and "~" themselves, so a mark can only follow a quoted text or a negative
    // number.
    read_slop_or_prefix(cursor_, *found);
    return UserInputLeaf{std::move(*found)};
  }

  std::optional<UserInputLiteral> simple_term() {
    // word refuses a leading "-", so negative numbers need their own attempt. They show up behind
    // a field, as in "a:-5"; at the start of an operand read_occur has already taken the "-" as
    // MustNot.
    if (auto number = read_negative_number(cursor_)) {
      return UserInputLiteral{std::nullopt, std::move(*number), Delimiter::Unquoted};
    }
    if (auto text = quoted('\'')) return UserInputLiteral{std::nullopt, std::move(*text), Delimiter::SingleQuotes};
    if (auto text = quoted('"')) return UserInputLiteral{std::nullopt, std::move(*text), Delimiter::DoubleQuotes};
    if (auto text = word()) return UserInputLiteral{std::nullopt, std::move(*text), Delimiter::Unquoted};
    return std::nullopt;
  }

  std::optional<std::string> quoted(char quote) {
    if (!cursor_.next_is(quote)) return std::nullopt;
    const size_t start = cursor_.pos;
    ++cursor_.pos;
    std::string text;
    while (!cursor_.at_end()) {
      Char c = cursor_.peek();
      if (c.cp == static_cast<unsigned char>(quote)) {
        ++cursor_.pos;
        return text;
      }
      if (c.cp == '\\') {
        if (cursor_.pos + 1 >= cursor_.text.size()) break;
        Char escaped = cursor_.char_at(cursor_.pos + 1);
        // Each backslash is dropped and the next character taken literally, unlike in words, where
        // interpret_escape keeps some of them.
        text.append(cursor_.text.substr(cursor_.pos + 1, escaped.len));
        cursor_.pos += 1 + escaped.len;
        continue;
      }
      text.append(cursor_.text.substr(cursor_.pos, c.len));
      cursor_.pos += c.len;
    }
    // Without a closing quote nothing is accepted, and the text collected so far is discarded.
    cursor_.pos = start;
    return std::nullopt;
  }

  std::optional<std::string> word() {
    const size_t start = cursor_.pos;
    bool escaped = false;
    while (!cursor_.at_end()) {
      Char c = cursor_.peek();
      if (c.cp == '\\') {
        // A backslash at the very end is left unread, so the parse cannot reach the end of the
        // text and fails.
        if (cursor_.pos + 1 >= cursor_.text.size()) break;
        escaped = true;
        cursor_.pos += 1 + cursor_.char_at(cursor_.pos + 1).len;
        continue;
      }
      // "-" stops only at the start: "a-b" is one word, and a leading "-" can still be given as
      // "\-".
      if (is_white(c.cp) || is_word_special(c.cp) || (cursor_.pos == start && c.cp == '-')) break;
      cursor_.pos += c.len;
    }
    std::string_view raw = cursor_.text.substr(start, cursor_.pos - start);
    // The test uses the text before escapes are resolved. An empty word fails as well, so callers
    // such as set see progress with every element.
    if (raw.empty() || is_reserved(raw)) {
      cursor_.pos = start;
      return std::nullopt;
    }
    return escaped ? interpret_escape(raw) : std::string(raw);
  }

  Cursor cursor_;
};

}  // namespace

tl::expected<UserInputAst, QuerySyntaxError> parse_query(std::string_view query) {
  return StrictParser(query).parse();
}

}  // namespace korvane::query_grammar
