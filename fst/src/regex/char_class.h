#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace korvane {

// An inclusive range of Unicode scalar values, or of bytes in a byte class.
struct CharRange {
  char32_t first;
  char32_t last;
  bool operator==(const CharRange&) const = default;
};

// A set of Unicode scalar values as sorted, disjoint, non-adjacent ranges.
// Surrogates are never members: a range may span the surrogate block, but no
// range starts or ends inside it, and U+D7FF and U+E000 count as adjacent.
// A plain value.
class CharClass {
 public:
  CharClass() = default;
  // Any ranges, in any order; surrogates are dropped.
  explicit CharClass(std::vector<CharRange> ranges);

  static CharClass single(char32_t c) { return CharClass({{c, c}}); }
  // Every scalar value.
  static CharClass any();

  const std::vector<CharRange>& ranges() const { return ranges_; }
  bool empty() const { return ranges_.empty(); }
  bool is_single_char() const { return ranges_.size() == 1 && ranges_[0].first == ranges_[0].last; }

  void add(const CharClass& other);
  // Every scalar value that is not a member.
  void negate();
  void intersect(const CharClass& other);
  // Adds every scalar value that simple case folding makes equal to a member.
  void fold_case();
  // Adds the other case of every ASCII letter member (byte classes).
  void fold_case_ascii();

  bool operator==(const CharClass&) const = default;

 private:
  void canonicalize();

  std::vector<CharRange> ranges_;
};

// A Unicode property class from ICU data: a general category ("L", "Lu",
// "Letter"), a script ("Greek"), a binary property ("Alphabetic"), "Any",
// "ASCII", "Assigned", or "name=value". Names match loosely. None when the
// name is unknown.
std::optional<CharClass> unicode_property_class(std::string_view name, std::string_view value);

// The Unicode word, digit and white-space classes of \w, \d and \s.
const CharClass& unicode_word_class();
const CharClass& unicode_digit_class();
const CharClass& unicode_space_class();

// The ASCII classes of \w, \d, \s outside Unicode mode and of [:name:].
// None when the name is unknown.
std::optional<CharClass> ascii_class(std::string_view name);

}  // namespace korvane
