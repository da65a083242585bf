#pragma once

// The regular-expression syntax: pattern text to a syntax tree.
//
//   auto tree = parse_regex("ab|c[0-9]+");
//   if (!tree) tree.error().message();   // "regex syntax error at position 3: ..."
//
// The syntax is the conventional one in Unicode mode: literals and escapes
// (\t \n \x41 \x{1F600} \u00E9, escaped punctuation), "." (every character
// but \n, unless flag s), bracketed classes with ranges, negation and
// [:ascii:] classes (any other "[" inside a class is a literal), \d \s \w
// and their negations (Unicode classes), \p{..} and \P{..} from ICU data,
// groups (capturing, (?P<name>..), (?<name>..), (?:..)), alternation, the
// repetitions * + ? {n} {n,} {n,m} each with a lazy form, the anchors ^ $ \A
// \z and the word boundaries \b \B, and the flags i (case-insensitive by
// simple case folding), m, s, U (swap greed) and u (Unicode; without it every
// class, and every \x80..\xFF escape, is a class of bytes).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "fst/src/regex/char_class.h"

namespace korvane {

struct RegexSyntaxOptions {
  bool case_insensitive = false;
  bool multi_line = false;
  bool dot_matches_new_line = false;
  bool swap_greed = false;
  bool unicode = true;
  // Groups and repetitions nested deeper than this are refused, so that
  // every walk over the tree has a bounded depth.
  uint32_t nest_limit = 250;
};

enum class RegexLook : uint8_t { StartText, EndText, StartLine, EndLine, WordBoundary, NotWordBoundary };

// One node of the syntax tree; a plain value that owns its children.
struct RegexNode {
  enum class Kind : uint8_t {
    Empty,        // matches the empty string
    Literal,      // `literal`: UTF-8 bytes of one or more characters
    Class,        // `char_class`: one character of the set
    ByteClass,    // `char_class` over 0..255: one byte of the set
    Look,         // `look`: an assertion that matches no character
    Repetition,   // children[0] repeated `min` to `max` (none: unbounded) times
    Capture,      // children[0] as capture group `capture_index`
    Concat,       // children in order
    Alternation,  // one of children
  };

  Kind kind = Kind::Empty;
  std::string literal;
  CharClass char_class;
  RegexLook look = RegexLook::StartText;
  uint32_t min = 0;
  std::optional<uint32_t> max;
  bool greedy = true;
  uint32_t capture_index = 0;
  std::string capture_name;
  std::vector<RegexNode> children;
  // Groups and repetitions on the deepest path below and including this node.
  uint32_t nesting = 0;
};

// A syntax error: what is wrong, and where (counted in characters from 0).
struct RegexSyntaxError {
  size_t position = 0;
  std::string what;

  // "regex syntax error at position 4: unclosed group".
  std::string message() const;
};

tl::expected<RegexNode, RegexSyntaxError> parse_regex(std::string_view pattern,
                                                     const RegexSyntaxOptions& options = {});

// A compact one-line form of a tree for tests and diagnostics, e.g.
// cat(lit("ab"), rep{2,3}(class[61-7A])).
std::string regex_node_debug(const RegexNode& node);

}  // namespace korvane
