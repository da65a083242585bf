/*
 * Turns a pattern into a tree of RegexNode, or into one syntax error with its position, and
 * renders both as text. A single loop reads left to right and appends nodes to the top of a stack
 * of open groups; a repetition operator wraps the last node, and a closing parenthesis folds the
 * top frame into one node for the frame below. The helpers share the cursor, flags and error, and
 * the first error ends the parse. Flags take effect as nodes are made, so classes enter the tree
 * already folded and negated.
 */
#include "fst/src/regex/regex_syntax.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "common/src/korvane_error.h"
#include "common/src/utf8.h"

namespace korvane {

namespace {

constexpr char32_t kMaxScalar = 0x10FFFF;
// Memory the syntax tree of one pattern may take. Far more than any pattern
// whose program fits the compile limits needs, yet a huge pattern of classes
// or groups cannot exhaust memory before those limits see it.
constexpr size_t kMaxTreeBytes = size_t{64} << 20;

// Filled by position in the Parser constructor. All members are bool, so a changed order would
// still compile and silently swap their meanings.
struct Flags {
  bool case_insensitive;
  bool multi_line;
  bool dot_matches_new_line;
  bool swap_greed;
  bool unicode;
};

// What an escape stands for.
struct Escape {
  // Byte is kept apart from Char because the two differ from 0x80 on: the character U+00FF is the
  // two bytes C3 BF in UTF-8, the byte 0xFF is just one.
  enum class Kind : uint8_t { Char, Byte, Class, Look };
  Kind kind = Kind::Char;
  char32_t c = 0;         // Char; Byte (0x80..0xFF outside Unicode mode)
  CharClass char_class;   // Class: members already folded and negated
  RegexLook look = RegexLook::StartText;
};

RegexNode leaf(RegexNode::Kind kind) {
  RegexNode node;
  node.kind = kind;
  return node;
}

// The text is kept as UTF-8, so one character may add several bytes; whoever splits a literal has
// to cut at a character boundary.
RegexNode literal_node(char32_t c) {
  RegexNode node = leaf(RegexNode::Kind::Literal);
  append_utf8(node.literal, c);
  return node;
}

// `bytes` decides whether the members are byte values or characters. The program compiler accepts
// only the latter and fails on a ByteClass node.
RegexNode class_node(CharClass char_class, bool bytes) {
  RegexNode node = leaf(bytes ? RegexNode::Kind::ByteClass : RegexNode::Kind::Class);
  node.char_class = std::move(char_class);
  return node;
}

// Parses one pattern with an explicit stack of open groups, so that the
// depth of the machine stack never depends on the pattern. Single-use.
class Parser {
 public:
  Parser(std::string_view pattern, const RegexSyntaxOptions& options)
      : pattern_(pattern),
        nest_limit_(options.nest_limit),
        flags_{options.case_insensitive, options.multi_line, options.dot_matches_new_line, options.swap_greed,
               options.unicode} {}

  tl::expected<RegexNode, RegexSyntaxError> parse() {
    // Must come first: peek() and char_len() ignore decoding failures and rely on the whole
    // pattern being valid. The prefix before the fault is valid, so fail() can count its
    // characters.
    if (auto fault = validate_utf8(pattern_)) return fail(fault->valid_up_to, "the pattern is not valid UTF-8");
    // The root frame stays until the end, so frame() has something to return even outside all
    // groups, and depth() subtracts it.
    frames_.push_back(Frame{{}, {}, flags_, 0, Frame::Kind::Root, 0, {}});
    while (pos_ < pattern_.size()) {
      // Helpers move the cursor, so the start of the item is remembered for error positions.
      const size_t at = pos_;
      const char32_t c = peek();
      switch (c) {
        case '(':
          if (!open_group()) return tl::unexpected(*error_);
          break;
        case ')':
          // Only the root is left, so this parenthesis has no partner; closing would pop the root.
          if (frames_.size() == 1) return fail(at, "unopened group");
          if (!close_group()) return tl::unexpected(*error_);
          break;
        case '|':
          ++pos_;
          // The finished branch moves to `alternatives`, and the items after the bar start a new
          // one. An empty branch becomes an Empty node, so "a||b" has three alternatives.
          frame().alternatives.push_back(finish_concat(std::move(frame().items)));
          frame().items.clear();
          // The item list is now empty; with the mark still set, the next plain character would be
          // appended to a last item that does not exist.
          frame().literal_open = false;
          break;
        case '[': {
          auto node = parse_class();
          if (!node) return tl::unexpected(*error_);
          if (!push_item(std::move(*node), at)) return tl::unexpected(*error_);
          break;
        }
        case '.':
          ++pos_;
          if (!push_item(dot(), at)) return tl::unexpected(*error_);
          break;
        case '^':
        case '$': {
          ++pos_;
          RegexNode node = leaf(RegexNode::Kind::Look);
          if (c == '^') {
            // The flag is read here and its result stored in the node, so a later (?m) does not
            // change anchors already parsed.
            node.look = flags_.multi_line ? RegexLook::StartLine : RegexLook::StartText;
          } else {
            node.look = flags_.multi_line ? RegexLook::EndLine : RegexLook::EndText;
          }
          if (!push_item(std::move(node), at)) return tl::unexpected(*error_);
          break;
        }
        case '*':
        case '+':
        case '?':
        case '{':
          if (!parse_repetition()) return tl::unexpected(*error_);
          break;
        case '\\': {
          auto escape = parse_escape(false);
          if (!escape) return tl::unexpected(*error_);
          if (!push_item(escape_node(std::move(*escape)), at)) return tl::unexpected(*error_);
          break;
        }
        default:
          // Steps over the whole character, as a multi-byte one must not be split; the cursor has
          // to rest on a character boundary for peek().
          pos_ += char_len();
          if (!push_item(char_node(c), at)) return tl::unexpected(*error_);
      }
    }
    // The innermost open group is the one reported: for "(a(b" the position is that of the second
    // parenthesis.
    if (frames_.size() > 1) return fail(frames_.back().open_at, "unclosed group");
    return finish_alternation(frame());
  }

 private:
  // One open group, or the root. `alternatives` holds the branches already ended by a bar, `items`
  // the concatenation being read, and `saved_flags` the flags to restore when the group closes.
  // Frames are built by position, so the order of the members matters.
  struct Frame {
    enum class Kind : uint8_t { Root, Capture, NonCapture };
    std::vector<RegexNode> alternatives;
    std::vector<RegexNode> items;
    Flags saved_flags;
    size_t open_at;
    Kind kind;
    uint32_t capture_index;
    std::string capture_name;
    // The last item is a literal of plain characters that more may join.
    bool literal_open = false;
  };

  Frame& frame() { return frames_.back(); }
  size_t depth() const { return frames_.size() - 1; }

  tl::unexpected<RegexSyntaxError> fail(size_t at, std::string what) {
    // Takes a byte offset but stores a count of characters. In "é)" the parenthesis is at byte 2,
    // and the reported position is 1.
    error_ = RegexSyntaxError{utf8_char_count(pattern_.substr(0, at)), std::move(what)};
    return tl::unexpected(*error_);
  }
  // For helpers that report through a bool or an empty optional.
  void set_error(size_t at, std::string what) { fail(at, std::move(what)); }

  // The cursor is a byte offset into the pattern.
  bool at_end() const { return pos_ >= pattern_.size(); }
  // The character at the cursor. Requires: !at_end(); the pattern is valid UTF-8.
  char32_t peek() const {
    char32_t c = 0;
    decode_utf8(pattern_, pos_, c);
    return c;
  }
  size_t char_len() const {
    char32_t c = 0;
    return decode_utf8(pattern_, pos_, c);
  }
  // False near the end of the pattern too, since substr shortens its result; only a cursor beyond
  // the end would throw, so callers need no at_end() check first.
  bool looking_at(std::string_view text) const { return pattern_.substr(pos_, text.size()) == text; }

  bool open_group() {
    const size_t at = pos_;
    ++pos_;
    // Copies the flags before the group can change them; close_group() puts these back.
    Frame opened{{}, {}, flags_, at, Frame::Kind::Capture, 0, {}};
    if (looking_at("?")) {
      ++pos_;
      // Has to precede the test for a name: "(?<=a)" also begins with "<" and would otherwise fail
      // as a group name starting with "=".
      if (looking_at("=") || looking_at("!") || looking_at("<=") || looking_at("<!")) {
        set_error(at, "look-around is not supported");
        return false;
      }
      if (looking_at("P<") || looking_at("<")) {
        pos_ += looking_at("P<") ? 2 : 1;
        if (!parse_group_name(at, opened.capture_name)) return false;
        // Numbered when the group opens, so indexes follow the opening parentheses and start at 1:
        // in "((a)b)" the outer group is 1 and the inner one 2.
        opened.capture_index = ++captures_;
      } else {
        Flags changed = flags_;
        if (!parse_flags(at, changed)) return false;
        // parse_flags() succeeds only with the cursor on ":" or ")", so this read is in range.
        const bool scoped = pattern_[pos_] == ':';
        ++pos_;
        if (!scoped) {
          // (?flags) changes the flags until the end of the enclosing group.
          flags_ = changed;
          // No frame is pushed. The enclosing group's saved flags undo the change when that group
          // closes; at the top level it lasts to the end of the pattern.
          return true;
        }
        opened.kind = Frame::Kind::NonCapture;
        // `opened` already holds the old flags, so the change ends with this group.
        flags_ = changed;
      }
    } else {
      opened.capture_index = ++captures_;
    }
    frames_.push_back(std::move(opened));
    // Checked on every opening, which bounds the frame stack before the group's content is read.
    if (depth() > nest_limit_) {
      set_error(at, "exceeds the nesting limit of " + std::to_string(nest_limit_));
      return false;
    }
    return true;
  }

  // Reads "name>"; the cursor is after the opening "<".
  bool parse_group_name(size_t group_at, std::string& name) {
    const size_t start = pos_;
    while (!at_end() && pattern_[pos_] != '>') {
      const char c = pattern_[pos_];
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      const bool digit = c >= '0' && c <= '9';
      // Digits are allowed except in first place, so "a1" is a name and "1a" is not. Names are
      // ASCII only, which is why stepping by single bytes is enough.
      if (!letter && !(digit && pos_ > start)) {
        set_error(pos_, "invalid character in a group name");
        return false;
      }
      ++pos_;
    }
    if (at_end()) {
      set_error(group_at, "unclosed group name");
      return false;
    }
    if (pos_ == start) {
      set_error(pos_, "empty group name");
      return false;
    }
    name = std::string(pattern_.substr(start, pos_ - start));
    ++pos_;
    // The insertion doubles as the duplicate test: it reports false when an earlier group has the
    // name.
    if (!names_.insert(name).second) {
      set_error(start, "duplicate group name");
      return false;
    }
    return true;
  }

  // Reads flags up to ":" or ")", leaving the cursor on it.
  bool parse_flags(size_t group_at, Flags& flags) {
    // Everything after "-" is switched off: "i-s" sets case_insensitive and clears
    // dot_matches_new_line. `any` records whether there was a flag at all, `flag_since_negation`
    // whether one followed the "-".
    bool negate = false;
    bool any = false;
    bool flag_since_negation = false;
    while (true) {
      if (at_end()) {
        set_error(group_at, "unclosed group");
        return false;
      }
      const char c = pattern_[pos_];
      if (c == ':' || c == ')') break;
      const bool value = !negate;
      switch (c) {
        case '-':
          if (negate) {
            set_error(pos_, "repeated flag negation");
            return false;
          }
          negate = true;
          // Forgets the flags before the "-", so that "(?i-)" is rejected although it names a
          // flag.
          flag_since_negation = false;
          ++pos_;
          continue;
        case 'i': flags.case_insensitive = value; break;
        case 'm': flags.multi_line = value; break;
        case 's': flags.dot_matches_new_line = value; break;
        case 'U': flags.swap_greed = value; break;
        case 'u': flags.unicode = value; break;
        default:
          set_error(pos_, "unrecognized flag");
          return false;
      }
      any = true;
      flag_since_negation = true;
      ++pos_;
    }
    if (negate && !flag_since_negation) {
      set_error(pos_, "flag negation without a flag");
      return false;
    }
    // "(?)" would change nothing and is an error, while "(?:" without flags is the ordinary group
    // without capture.
    if (!any && pattern_[pos_] == ')') {
      set_error(pos_, "empty flag group");
      return false;
    }
    return true;
  }

  bool close_group() {
    ++pos_;
    // The frame is taken off the stack before its node is pushed, because push_item() appends to
    // the top frame, which must now be the enclosing group.
    Frame closed = std::move(frames_.back());
    frames_.pop_back();
    // Drops both the group's own flags and any (?flags) change made inside it.
    flags_ = closed.saved_flags;
    RegexNode child = finish_alternation(closed);
    if (closed.kind == Frame::Kind::Capture) {
      RegexNode capture = leaf(RegexNode::Kind::Capture);
      capture.capture_index = closed.capture_index;
      capture.capture_name = std::move(closed.capture_name);
      // Nesting counts levels of groups and repetitions below and including a node, so that a
      // later operator can be checked without walking the subtree.
      capture.nesting = child.nesting + 1;
      capture.children.push_back(std::move(child));
      return push_item(std::move(capture), closed.open_at);
    }
    // A group without capture leaves no node, but still counts as nesting.
    child.nesting += 1;
    // The raised nesting also keeps a grouped literal from merging with its neighbours: in
    // "a(?:bc)*" the operator must repeat "bc", not just "c".
    return push_item(std::move(child), closed.open_at);
  }

  // Appends a node to the open concatenation, merging plain characters into
  // one literal, and keeps the tree within its budget.
  bool push_item(RegexNode node, size_t at) {
    Frame& open = frame();
    const bool plain = node.kind == RegexNode::Kind::Literal && node.children.empty() && node.nesting == 0;
    if (plain && open.literal_open) {
      // Joining an existing literal costs only its text; a new item also costs a node and its
      // class ranges. The sum never goes down, so it is an upper estimate of what was added here.
      tree_bytes_ += node.literal.size();
      open.items.back().literal += node.literal;
    } else {
      tree_bytes_ += sizeof(RegexNode) + node.literal.size() + node.char_class.ranges().size() * sizeof(CharRange);
      open.items.push_back(std::move(node));
    }
    // Only a plain literal can be extended by the next character; anything else closes the run.
    open.literal_open = plain;
    if (tree_bytes_ > kMaxTreeBytes) {
      set_error(at, "the pattern is too large");
      return false;
    }
    return true;
  }

  // Joins neighbouring literals that push_item() kept apart. This is possible only now, as no
  // operator can follow any more: "a(?:bc)d" becomes the single literal "abcd". No items give
  // Empty, and a single item is returned without a Concat around it.
  static RegexNode finish_concat(std::vector<RegexNode> items) {
    std::vector<RegexNode> merged;
    for (RegexNode& item : items) {
      if (item.kind == RegexNode::Kind::Literal && !merged.empty() && merged.back().kind == RegexNode::Kind::Literal) {
        merged.back().literal += item.literal;
      } else {
        merged.push_back(std::move(item));
      }
    }
    if (merged.empty()) return leaf(RegexNode::Kind::Empty);
    if (merged.size() == 1) return std::move(merged[0]);
    RegexNode concat = leaf(RegexNode::Kind::Concat);
    for (const RegexNode& item : merged) concat.nesting = std::max(concat.nesting, item.nesting);
    concat.children = std::move(merged);
    return concat;
  }

  // Without a bar the result is the concatenation itself. Otherwise the items after the last bar
  // form the final alternative, which is Empty for "a|".
  static RegexNode finish_alternation(Frame& frame) {
    RegexNode last = finish_concat(std::move(frame.items));
    if (frame.alternatives.empty()) return last;
    RegexNode alternation = leaf(RegexNode::Kind::Alternation);
    alternation.children = std::move(frame.alternatives);
    alternation.children.push_back(std::move(last));
    for (const RegexNode& child : alternation.children) {
      alternation.nesting = std::max(alternation.nesting, child.nesting);
    }
    return alternation;
  }

  bool parse_repetition() {
    const size_t at = pos_;
    const char op = pattern_[pos_];
    uint32_t min = 0;
    // An empty maximum means unbounded, so "*" leaves it unset.
    std::optional<uint32_t> max;
    ++pos_;
    switch (op) {
      case '*': break;
      case '+': min = 1; break;
      case '?': max = 1; break;
      default:
        if (!parse_counted(at, min, max)) return false;
    }
    bool lazy = false;
    if (looking_at("?")) {
      lazy = true;
      ++pos_;
    }
    if (frame().items.empty()) {
      set_error(at, "repetition operator missing expression");
      return false;
    }
    if (frame().literal_open) {
      // Plain characters were merged as they came; the operator takes the
      // last one alone.
      std::string& text = frame().items.back().literal;
      // Walks back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character.
      // For "aé", bytes 61 C3 A9, `last` goes from 2 to 1, which leaves "a" and makes "é" the
      // operand. If it reaches 0, the literal is one character and needs no split.
      size_t last = text.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
      if (last > 0) {
        RegexNode tail = leaf(RegexNode::Kind::Literal);
        tail.literal = text.substr(last);
        text.resize(last);
        // Without this, push_item() would join the tail to the literal it was just cut from.
        frame().literal_open = false;
        if (!push_item(std::move(tail), at)) return false;
      }
      // The push above sets the mark again. It must be off, because the last item is about to
      // become a repetition that no text may join.
      frame().literal_open = false;
    }
    RegexNode repetition = leaf(RegexNode::Kind::Repetition);
    repetition.min = min;
    repetition.max = max;
    // A "?" suffix and swap_greed each reverse greediness and cancel each other: "a+" is greedy
    // without the flag, "a+?" with it.
    repetition.greedy = lazy == flags_.swap_greed;
    repetition.nesting = frame().items.back().nesting + 1;
    // Adds the groups still open around the operator to the levels below it. In "(a*)*" the inner
    // star counts 1 + 1, the outer one 0 + 3: itself, the group and the inner star.
    if (depth() + repetition.nesting > nest_limit_) {
      set_error(at, "exceeds the nesting limit of " + std::to_string(nest_limit_));
      return false;
    }
    repetition.children.push_back(std::move(frame().items.back()));
    // The operand has been moved into the repetition, which takes its slot, so the item count
    // stays the same.
    frame().items.back() = std::move(repetition);
    return true;
  }

  // {n}, {n,} or {n,m}; the cursor is after "{".
  bool parse_counted(size_t at, uint32_t& min, std::optional<uint32_t>& max) {
    std::optional<uint32_t> first = parse_count(at);
    // An empty result means either no digits or a count too large; only the latter has set
    // `error_`, and its message must not be overwritten.
    if (error_) return false;
    if (!first) return malformed_count(at);
    min = *first;
    if (looking_at("}")) {
      ++pos_;
      max = min;
      return true;
    }
    if (!looking_at(",")) return malformed_count(at);
    ++pos_;
    if (looking_at("}")) {
      ++pos_;
      // `max` is left empty: "{2,}" has no upper bound.
      return true;
    }
    std::optional<uint32_t> second = parse_count(at);
    if (error_) return false;
    if (!second || !looking_at("}")) return malformed_count(at);
    ++pos_;
    if (*second < min) {
      set_error(at, "invalid repetition range: the minimum exceeds the maximum");
      return false;
    }
    max = second;
    return true;
  }

  bool malformed_count(size_t at) {
    set_error(at, at_end() ? "unclosed counted repetition" : "malformed counted repetition");
    return false;
  }

  std::optional<uint32_t> parse_count(size_t at) {
    uint64_t value = 0;
    size_t digits = 0;
    while (!at_end() && pattern_[pos_] >= '0' && pattern_[pos_] <= '9') {
      value = value * 10 + static_cast<uint64_t>(pattern_[pos_] - '0');
      // Tested after each digit, so `value` is at most 4294967295 before the next one and the
      // 64-bit product cannot overflow. 4294967295 is accepted, 4294967296 is not.
      if (value > UINT32_MAX) {
        set_error(at, "repetition count too large");
        return std::nullopt;
      }
      ++digits;
      ++pos_;
    }
    if (digits == 0) return std::nullopt;
    return static_cast<uint32_t>(value);
  }

  RegexNode dot() const {
    std::vector<CharRange> ranges;
    const char32_t top = flags_.unicode ? kMaxScalar : 0xFF;
    if (flags_.dot_matches_new_line) {
      ranges.push_back({0, top});
    } else {
      // Everything but the newline: 0-9 and B-10FFFF in hexadecimal, with FF as the upper end
      // outside Unicode mode.
      ranges = {{0, '\n' - 1}, {'\n' + 1, top}};
    }
    return class_node(CharClass(std::move(ranges)), !flags_.unicode);
  }

  RegexNode char_node(char32_t c) const {
    if (!flags_.case_insensitive) return literal_node(c);
    CharClass folded = CharClass::single(c);
    if (flags_.unicode) {
      folded.fold_case();
    } else {
      folded.fold_case_ascii();
    }
    // A character without case variants stays a literal, so it can still merge with its
    // neighbours.
    if (folded.is_single_char()) return literal_node(c);
    return class_node(std::move(folded), !flags_.unicode);
  }

  RegexNode escape_node(Escape escape) const {
    switch (escape.kind) {
      case Escape::Kind::Char:
        return char_node(escape.c);
      case Escape::Kind::Byte:
        // A class of one value rather than a literal, since literals hold UTF-8 text and a lone
        // byte from 0x80 up is not valid there.
        return class_node(CharClass::single(escape.c), true);
      case Escape::Kind::Class:
        return class_node(std::move(escape.char_class), !flags_.unicode);
      case Escape::Kind::Look: {
        RegexNode node = leaf(RegexNode::Kind::Look);
        node.look = escape.look;
        return node;
      }
    }
    return leaf(RegexNode::Kind::Empty);
  }

  // A class of the current mode: folded when case-insensitive, then negated
  // (over bytes outside Unicode mode).
  CharClass finish_class(CharClass char_class, bool negated) const {
    // Folding must come before negation. For (?i)[^a] the set becomes {A, a} and its complement
    // lacks both; negating first would leave "A" in the set, and folding would bring "a" back.
    if (flags_.case_insensitive) {
      if (flags_.unicode) {
        char_class.fold_case();
      } else {
        char_class.fold_case_ascii();
      }
    }
    if (negated) {
      char_class.negate();
      // The complement reaches up to the highest character, so it is cut back to byte values.
      if (!flags_.unicode) char_class.intersect(CharClass({{0, 0xFF}}));
    }
    return char_class;
  }

  // The cursor is on "\".
  std::optional<Escape> parse_escape(bool in_class) {
    const size_t at = pos_;
    ++pos_;
    if (at_end()) {
      set_error(at, "incomplete escape sequence");
      return std::nullopt;
    }
    const char32_t c = peek();
    pos_ += char_len();
    Escape escape;
    auto simple = [&escape](char32_t value) {
      escape.c = value;
      return escape;
    };
    switch (c) {
      case 'a': return simple(0x07);
      case 'f': return simple(0x0C);
      case 't': return simple('\t');
      case 'n': return simple('\n');
      case 'r': return simple('\r');
      case 'v': return simple(0x0B);
      case 'x': return parse_hex(at, 2);
      case 'u': return parse_hex(at, 4);
      case 'U': return parse_hex(at, 8);
      case 'd':
      case 'D':
      case 's':
      case 'S':
      case 'w':
      case 'W': {
        // Setting bit 0x20 turns "D" (44) into "d" (64). A letter changed by this was upper case,
        // which asks for the negated class.
        const char lower = static_cast<char>(c | 0x20);
        CharClass base;
        if (flags_.unicode) {
          base = lower == 'd' ? unicode_digit_class() : lower == 's' ? unicode_space_class() : unicode_word_class();
        } else {
          base = *ascii_class(lower == 'd' ? "digit" : lower == 's' ? "space" : "word");
        }
        escape.kind = Escape::Kind::Class;
        escape.char_class = finish_class(std::move(base), c != static_cast<char32_t>(lower));
        return escape;
      }
      case 'p':
      case 'P':
        return parse_unicode_class(at, c == 'P');
      case 'b':
      case 'B':
      case 'A':
      case 'z':
        // An assertion consumes no character, so it cannot be a member of a class.
        if (in_class) {
          set_error(at, "assertions are not allowed in a character class");
          return std::nullopt;
        }
        escape.kind = Escape::Kind::Look;
        escape.look = c == 'b'   ? RegexLook::WordBoundary
                      : c == 'B' ? RegexLook::NotWordBoundary
                      : c == 'A' ? RegexLook::StartText
                                 : RegexLook::EndText;
        return escape;
      default:
        break;
    }
    if (c >= '0' && c <= '9') {
      set_error(at, "backreferences are not supported");
      return std::nullopt;
    }
    // Printable ASCII other than letters and digits stands for itself, needed or not. Letters
    // without a meaning above are errors instead of literals.
    if (c < 0x80 && c > ' ' && c != 0x7F && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) return simple(c);
    if (c == ' ') return simple(c);
    set_error(at, "unrecognized escape sequence");
    return std::nullopt;
  }

  // \xHH, \uHHHH, \UHHHHHHHH or the braced form \x{H..}; the cursor is after
  // the letter.
  std::optional<Escape> parse_hex(size_t at, size_t digits) {
    const bool braced = looking_at("{");
    if (braced) ++pos_;
    uint64_t value = 0;
    size_t count = 0;
    // The fixed form stops at its digit count, so "\x414" is "A" followed by a literal "4". The
    // braced form runs to the first character that is no hexadecimal digit.
    while (!at_end() && (braced || count < digits)) {
      const char h = pattern_[pos_];
      int v;
      if (h >= '0' && h <= '9') {
        v = h - '0';
      } else if ((h | 0x20) >= 'a' && (h | 0x20) <= 'f') {
        v = (h | 0x20) - 'a' + 10;
      } else {
        break;
      }
      // Eight digits fill 32 bits, so the cast below loses nothing. Leading zeros count as well.
      // Only the braced form gets here, as the others stop at eight or fewer.
      if (count == 8) {
        set_error(at, "hexadecimal escape is too long");
        return std::nullopt;
      }
      value = value * 16 + static_cast<uint64_t>(v);
      ++count;
      ++pos_;
    }
    if (braced) {
      if (!looking_at("}")) {
        set_error(at, at_end() ? "unclosed hexadecimal escape" : "invalid hexadecimal digit");
        return std::nullopt;
      }
      ++pos_;
      if (count == 0) {
        set_error(at, "empty hexadecimal escape");
        return std::nullopt;
      }
    } else if (count < digits) {
      set_error(at, "hexadecimal escape needs " + std::to_string(digits) + " digits");
      return std::nullopt;
    }
    Escape escape;
    escape.c = static_cast<char32_t>(value);
    const bool x_escape = pattern_[at + 1] == 'x';
    if (!flags_.unicode && x_escape && value >= 0x80 && value <= 0xFF) {
      escape.kind = Escape::Kind::Byte;
      return escape;
    }
    // Surrogates are code points but not scalar values, and UTF-8 has no encoding for them.
    if (value > kMaxScalar || (value >= 0xD800 && value <= 0xDFFF)) {
      set_error(at, "escape is not a Unicode scalar value");
      return std::nullopt;
    }
    return escape;
  }

  // \pL, \p{Name}, \p{^Name}, \p{name=value}, \p{name!=value}; the cursor is
  // after the letter.
  std::optional<Escape> parse_unicode_class(size_t at, bool negated) {
    if (!flags_.unicode) {
      set_error(at, "Unicode classes need Unicode mode");
      return std::nullopt;
    }
    if (at_end()) {
      set_error(at, "incomplete escape sequence");
      return std::nullopt;
    }
    std::string_view body;
    if (looking_at("{")) {
      const size_t close = pattern_.find('}', pos_);
      if (close == std::string_view::npos) {
        set_error(at, "unclosed Unicode class");
        return std::nullopt;
      }
      // Excludes both braces: with "{" at 2 and "}" at 5, as in "\p{Lu}", two characters are taken
      // from offset 3.
      body = pattern_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
    } else {
      const size_t len = char_len();
      body = pattern_.substr(pos_, len);
      pos_ += len;
    }
    if (!body.empty() && body[0] == '^') {
      // Each negation flips the result, so "\P{^L}" is the same as "\p{L}".
      negated = !negated;
      body.remove_prefix(1);
    }
    std::string_view name = body;
    std::string_view value;
    // Looked for before "=", which is part of it; otherwise the name would keep the "!" and the
    // negation would be lost.
    if (const size_t ne = body.find("!="); ne != std::string_view::npos) {
      negated = !negated;
      name = body.substr(0, ne);
      value = body.substr(ne + 2);
    } else if (const size_t eq = body.find_first_of("=:"); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    std::optional<CharClass> found;
    if (!name.empty()) found = unicode_property_class(name, value);
    if (!found) {
      set_error(at, "unknown Unicode class");
      return std::nullopt;
    }
    Escape escape;
    escape.kind = Escape::Kind::Class;
    escape.char_class = finish_class(std::move(*found), negated);
    return escape;
  }

  // A bracketed class; the cursor is on "[".
  std::optional<RegexNode> parse_class() {
    const size_t at = pos_;
    ++pos_;
    bool negated = false;
    if (looking_at("^")) {
      negated = true;
      ++pos_;
    }
    std::vector<CharRange> members;
    CharClass escapes;
    // A "]" in first place, also after "^", is an ordinary member: "[]a]" holds "]" and "a".
    bool first = true;
    while (true) {
      if (at_end()) {
        set_error(at, "unclosed character class");
        return std::nullopt;
      }
      if (looking_at("]") && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (looking_at("[:")) {
        const size_t close = pattern_.find(":]", pos_ + 2);
        // Without a closing ":]" the bracket falls through and is read as a plain member.
        if (close != std::string_view::npos) {
          std::string_view name = pattern_.substr(pos_ + 2, close - pos_ - 2);
          const bool posix_negated = !name.empty() && name[0] == '^';
          if (posix_negated) name.remove_prefix(1);
          std::optional<CharClass> posix = ascii_class(name);
          if (!posix) {
            set_error(pos_, "unknown POSIX class");
            return std::nullopt;
          }
          escapes.add(finish_class(std::move(*posix), posix_negated));
          pos_ = close + 2;
          continue;
        }
      }
      const size_t item_at = pos_;
      std::optional<char32_t> lo = parse_class_char(escapes);
      if (error_) return std::nullopt;
      // An escaped class was added and cannot start a range, so in "[\d-z]" the "-" is read next
      // as a member of its own.
      if (!lo) continue;
      // A "-" just before the closing bracket is a member too: "[a-]" holds "a" and "-".
      if (looking_at("-") && pos_ + 1 < pattern_.size() && pattern_[pos_ + 1] != ']') {
        ++pos_;
        CharClass unused;
        std::optional<char32_t> hi = parse_class_char(unused);
        if (error_) return std::nullopt;
        if (!hi) {
          set_error(item_at, "a class cannot end a range");
          return std::nullopt;
        }
        if (*hi < *lo) {
          set_error(item_at, "invalid character class range");
          return std::nullopt;
        }
        members.push_back({*lo, *hi});
      } else {
        members.push_back({*lo, *lo});
      }
    }
    CharClass char_class(std::move(members));
    if (!flags_.unicode) {
      for (const CharRange& r : char_class.ranges()) {
        if (r.last > 0xFF) {
          set_error(at, "a byte class cannot hold characters above \\xFF");
          return std::nullopt;
        }
      }
    }
    // Joined before finish_class(), so a leading "^" negates the escaped classes along with the
    // plain members, as in "[^\d_]".
    char_class.add(escapes);
    return class_node(finish_class(std::move(char_class), negated), !flags_.unicode);
  }

  // One character of a class, or none after adding an escaped class to
  // `classes`.
  std::optional<char32_t> parse_class_char(CharClass& classes) {
    // An empty result also stands for failure, so callers look at `error_` before they take it for
    // a class.
    if (at_end()) {
      set_error(pos_, "unclosed character class");
      return std::nullopt;
    }
    if (!looking_at("\\")) {
      const char32_t c = peek();
      // Such a character takes several bytes in the pattern, while a member of a byte class is a
      // single one.
      if (!flags_.unicode && c >= 0x80) {
        set_error(pos_, "a byte class cannot hold non-ASCII characters; use \\x escapes");
        return std::nullopt;
      }
      pos_ += char_len();
      return c;
    }
    std::optional<Escape> escape = parse_escape(true);
    if (!escape) return std::nullopt;
    if (escape->kind == Escape::Kind::Class) {
      classes.add(escape->char_class);
      return std::nullopt;
    }
    return escape->c;
  }

  std::string_view pattern_;
  uint32_t nest_limit_;
  Flags flags_;
  size_t pos_ = 0;
  std::vector<Frame> frames_;
  // Index of the latest capture group; 0 means none so far and is also what groups without capture
  // keep.
  uint32_t captures_ = 0;
  std::set<std::string> names_;
  std::optional<RegexSyntaxError> error_;
  size_t tree_bytes_ = 0;
};

void append_class_debug(std::string& out, const CharClass& char_class) {
  out += '[';
  bool first = true;
  for (const CharRange& r : char_class.ranges()) {
    if (!first) out += ' ';
    first = false;
    char buffer[32];
    if (r.first == r.last) {
      std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(r.first));
    } else {
      std::snprintf(buffer, sizeof buffer, "%X-%X", static_cast<unsigned>(r.first), static_cast<unsigned>(r.last));
    }
    out += buffer;
  }
  out += ']';
}

// Writes the kind, then the children in parentheses, recursing once per tree level. Classes show
// their ranges in hexadecimal, and an unbounded repetition leaves its maximum blank, as in
// "rep{2,}".
void append_debug(std::string& out, const RegexNode& node) {
  auto children = [&out, &node] {
    out += '(';
    for (size_t i = 0; i < node.children.size(); ++i) {
      if (i > 0) out += ", ";
      append_debug(out, node.children[i]);
    }
    out += ')';
  };
  switch (node.kind) {
    case RegexNode::Kind::Empty:
      out += "empty";
      break;
    case RegexNode::Kind::Literal:
      out += "lit(" + debug_quote(node.literal) + ")";
      break;
    case RegexNode::Kind::Class:
      out += "class";
      append_class_debug(out, node.char_class);
      break;
    case RegexNode::Kind::ByteClass:
      out += "bytes";
      append_class_debug(out, node.char_class);
      break;
    case RegexNode::Kind::Look: {
      // Indexed by the value of the assertion, so the order must follow that of RegexLook.
      static const char* const names[] = {"start", "end", "start_line", "end_line", "word", "not_word"};
      out += "look(";
      out += names[static_cast<int>(node.look)];
      out += ')';
      break;
    }
    case RegexNode::Kind::Repetition:
      out += "rep{" + std::to_string(node.min) + "," + (node.max ? std::to_string(*node.max) : "") + "}";
      if (!node.greedy) out += '?';
      children();
      break;
    case RegexNode::Kind::Capture:
      out += "group" + std::to_string(node.capture_index);
      if (!node.capture_name.empty()) out += "<" + node.capture_name + ">";
      children();
      break;
    case RegexNode::Kind::Concat:
      out += "cat";
      children();
      break;
    case RegexNode::Kind::Alternation:
      out += "alt";
      children();
      break;
  }
}

}  // namespace

std::string RegexSyntaxError::message() const {
  return "regex syntax error at position " + std::to_string(position) + ": " + what;
}

tl::expected<RegexNode, RegexSyntaxError> parse_regex(std::string_view pattern, const RegexSyntaxOptions& options) {
  // A new parser for each call, since cursor, names and error are not reset.
  return Parser(pattern, options).parse();
}

std::string regex_node_debug(const RegexNode& node) {
  std::string out;
  append_debug(out, node);
  return out;
}

}  // namespace korvane
