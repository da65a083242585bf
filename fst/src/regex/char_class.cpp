/*
 * Implements set operations on characters over a sorted list of ranges, and builds the named
 * classes from ICU data or a fixed ASCII table. The operations that change a class finish in
 * canonicalize, whose sorted, disjoint result negate and intersect depend on to work in one pass.
 * Case folding looks up a table that is computed once, on first use, and shared by all classes
 * afterwards.
 */
#include "fst/src/regex/char_class.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include "common/src/no_destructor.h"

namespace korvane {

namespace {

constexpr char32_t kMaxScalar = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;

bool is_surrogate(char32_t c) { return c >= kSurrogateFirst && c <= kSurrogateLast; }

// Next and previous scalar value, stepping over the surrogate block.
char32_t succ(char32_t c) { return c == kSurrogateFirst - 1 ? kSurrogateLast + 1 : c + 1; }
// Must not be given 0, which would wrap around; negate calls it only for a range that starts above
// another value.
char32_t pred(char32_t c) { return c == kSurrogateLast + 1 ? kSurrogateFirst - 1 : c - 1; }

// Simple case folding grouped into orbits: every code point whose folding
// differs from itself, or that is the folding of another, belongs to the
// orbit of the code points sharing its folding. Built once from ICU data.
class FoldOrbits {
 public:
  // The first call pays for a pass over every scalar value. Initialization of a local static is
  // thread-safe, so concurrent first callers wait for one table, which is only read from then on.
  static const FoldOrbits& get() {
    static const NoDestructor<FoldOrbits> orbits;
    return *orbits;
  }

  // Calls add(c) for each code point in the orbit of every member of
  // [first, last] that has an orbit.
  template <class F>
  void for_each_relative(char32_t first, char32_t last, F&& add) const {
    // The binary search needs members_ sorted by code point. It lands on the first member at or
    // above the range's start, so the cost depends on the members inside the range and not on the
    // range's width.
    auto it = std::lower_bound(members_.begin(), members_.end(), first,
                               [](const Member& m, char32_t c) { return m.code_point < c; });
    for (; it != members_.end() && it->code_point <= last; ++it) {
      for (char32_t relative : orbits_[it->orbit]) add(relative);
    }
  }

 private:
  struct Member {
    char32_t code_point;
    uint32_t orbit;
  };

  friend class NoDestructor<FoldOrbits>;

  FoldOrbits() {
    std::unordered_map<char32_t, std::vector<char32_t>> by_folding;
    for (char32_t c = 0; c <= kMaxScalar; ++c) {
      if (is_surrogate(c)) continue;
      const auto folded = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
      // Only characters that change are recorded here; the folding itself joins its orbit below.
      // For example, 'K' and the Kelvin sign U+212A both fold to 'k', which gives the orbit {K, k,
      // U+212A}. Characters without case relatives take no space.
      if (folded != c) by_folding[folded].push_back(c);
    }
    for (auto& [folded, others] : by_folding) {
      std::vector<char32_t> orbit = std::move(others);
      orbit.push_back(folded);
      std::sort(orbit.begin(), orbit.end());
      const auto index = static_cast<uint32_t>(orbits_.size());
      for (char32_t c : orbit) members_.push_back({c, index});
      orbits_.push_back(std::move(orbit));
    }
    // The map is walked in no particular order, so members must be sorted before any lookup. Their
    // orbit indices stay right because orbits_ itself is not reordered.
    std::sort(members_.begin(), members_.end(),
              [](const Member& a, const Member& b) { return a.code_point < b.code_point; });
  }

  std::vector<Member> members_;
  std::vector<std::vector<char32_t>> orbits_;
};

// ICU ranges include both ends, as CharRange does. A set may contain surrogates; the constructor
// removes them.
CharClass from_icu(const icu::UnicodeSet& set) {
  std::vector<CharRange> ranges;
  ranges.reserve(static_cast<size_t>(set.getRangeCount()));
  for (int32_t i = 0; i < set.getRangeCount(); ++i) {
    ranges.push_back({static_cast<char32_t>(set.getRangeStart(i)), static_cast<char32_t>(set.getRangeEnd(i))});
  }
  return CharClass(std::move(ranges));
}

std::optional<CharClass> icu_property(std::string_view name, std::string_view value) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set;
  set.applyPropertyAlias(icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))),
                         icu::UnicodeString::fromUTF8(icu::StringPiece(value.data(), static_cast<int32_t>(value.size()))),
                         status);
  // Properties of strings (emoji sequences) cannot be a class of characters.
  if (U_FAILURE(status) || set.hasStrings()) return std::nullopt;
  return from_icu(set);
}

// An unknown property gives an empty class instead of an error, so a class built from several
// properties simply lacks that part.
CharClass required_property(const char* name, const char* value) {
  std::optional<CharClass> found = icu_property(name, value);
  return found ? std::move(*found) : CharClass();
}

}  // namespace

CharClass::CharClass(std::vector<CharRange> ranges) : ranges_(std::move(ranges)) { canonicalize(); }

CharClass CharClass::any() { return CharClass({{0, kMaxScalar}}); }

// Restores the class invariant from arbitrary ranges: clip each one, sort by start, then join
// those that overlap or touch. For example, d-f, a-c and b-b become the single range a-f. Equality
// of classes compares the range lists, so it depends on this form being unique.
void CharClass::canonicalize() {
  std::vector<CharRange> clipped;
  clipped.reserve(ranges_.size());
  for (CharRange r : ranges_) {
    if (r.first > r.last || r.first > kMaxScalar) continue;
    r.last = std::min(r.last, kMaxScalar);
    // Ends inside the surrogate block move outwards to the nearest scalar value: U+D900 to U+E005
    // becomes U+E000 to U+E005. A range wholly inside the block ends up reversed, with U+E000
    // before U+D7FF, and the next check drops it.
    if (is_surrogate(r.first)) r.first = kSurrogateLast + 1;
    if (is_surrogate(r.last)) r.last = kSurrogateFirst - 1;
    if (r.first > r.last) continue;
    clipped.push_back(r);
  }
  std::sort(clipped.begin(), clipped.end(), [](const CharRange& a, const CharRange& b) { return a.first < b.first; });
  ranges_.clear();
  for (const CharRange& r : clipped) {
    // Using succ joins ranges that merely touch, including one ending at U+D7FF with one starting
    // at U+E000. After the last scalar value it gives 0x110000, which does not wrap.
    if (!ranges_.empty() && r.first <= succ(ranges_.back().last)) {
      // The maximum matters when a range lies inside the previous one: c-d after a-z must not
      // shorten it.
      ranges_.back().last = std::max(ranges_.back().last, r.last);
    } else {
      ranges_.push_back(r);
    }
  }
}

void CharClass::add(const CharClass& other) {
  ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
  canonicalize();
}

// Collects the gaps between ranges, with next as the first value not yet covered. For a-z the gaps
// are 0 to '`' and '{' to U+10FFFF; an empty class becomes the full one, and the full one becomes
// empty.
void CharClass::negate() {
  std::vector<CharRange> gaps;
  char32_t next = 0;
  bool open = true;
  for (const CharRange& r : ranges_) {
    if (r.first > next) gaps.push_back({next, pred(r.first)});
    // A range that reaches the maximum leaves no tail, and stepping past it would make next an
    // invalid value.
    if (r.last == kMaxScalar) {
      open = false;
      break;
    }
    next = succ(r.last);
  }
  if (open) gaps.push_back({next, kMaxScalar});
  ranges_ = std::move(gaps);
  canonicalize();
}

void CharClass::intersect(const CharClass& other) {
  std::vector<CharRange> out;
  size_t i = 0;
  size_t j = 0;
  while (i < ranges_.size() && j < other.ranges_.size()) {
    const CharRange& a = ranges_[i];
    const CharRange& b = other.ranges_[j];
    const char32_t first = std::max(a.first, b.first);
    const char32_t last = std::min(a.last, b.last);
    if (first <= last) out.push_back({first, last});
    // The range that ends first cannot meet anything further on in the other list, so it is the
    // one to leave. With a-f, m-p against d-n this yields d-f, then m-n. When both end together,
    // the remaining one overlaps nothing later and is passed in turn.
    if (a.last < b.last) {
      ++i;
    } else {
      ++j;
    }
  }
  ranges_ = std::move(out);
  canonicalize();
}

void CharClass::fold_case() {
  // Additions go to a copy, since growing ranges_ would invalidate the loop over it. One pass is
  // enough because an orbit already lists all its relatives.
  std::vector<CharRange> added = ranges_;
  const FoldOrbits& orbits = FoldOrbits::get();
  for (const CharRange& r : ranges_) {
    orbits.for_each_relative(r.first, r.last, [&added](char32_t c) { added.push_back({c, c}); });
  }
  ranges_ = std::move(added);
  canonicalize();
}

void CharClass::fold_case_ascii() {
  std::vector<CharRange> added = ranges_;
  for (const CharRange& r : ranges_) {
    // The cap keeps wide ranges cheap and skips those that start above ASCII. For Y-b the loop
    // adds y, z, A and B.
    for (char32_t c = r.first; c <= std::min<char32_t>(r.last, 0x7F); ++c) {
      if (c >= 'a' && c <= 'z') added.push_back({c - 32, c - 32});
      if (c >= 'A' && c <= 'Z') added.push_back({c + 32, c + 32});
    }
  }
  ranges_ = std::move(added);
  canonicalize();
}

std::optional<CharClass> unicode_property_class(std::string_view name, std::string_view value) {
  return icu_property(name, value);
}

const CharClass& unicode_word_class() {
  // Built on first use and then shared; callers get a reference that stays valid for the life of
  // the process.
  static const NoDestructor<CharClass> word([] {
    CharClass c = required_property("Alphabetic", "");
    c.add(required_property("gc", "M"));
    c.add(required_property("gc", "Nd"));
    c.add(required_property("gc", "Pc"));
    c.add(required_property("Join_Control", ""));
    return c;
  }());
  return *word;
}

const CharClass& unicode_digit_class() {
  static const NoDestructor<CharClass> digit(required_property("gc", "Nd"));
  return *digit;
}

const CharClass& unicode_space_class() {
  static const NoDestructor<CharClass> space(required_property("White_Space", ""));
  return *space;
}

std::optional<CharClass> ascii_class(std::string_view name) {
  struct Entry {
    std::string_view name;
    std::vector<CharRange> ranges;
  };
  static const NoDestructor<std::vector<Entry>> entries(std::vector<Entry>{
      {"alnum", {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}}},
      {"alpha", {{'A', 'Z'}, {'a', 'z'}}},
      {"ascii", {{0x00, 0x7F}}},
      {"blank", {{'\t', '\t'}, {' ', ' '}}},
      {"cntrl", {{0x00, 0x1F}, {0x7F, 0x7F}}},
      {"digit", {{'0', '9'}}},
      {"graph", {{'!', '~'}}},
      {"lower", {{'a', 'z'}}},
      {"print", {{' ', '~'}}},
      {"punct", {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}}},
      {"space", {{'\t', '\r'}, {' ', ' '}}},
      {"upper", {{'A', 'Z'}}},
      {"word", {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}},
      {"xdigit", {{'0', '9'}, {'A', 'F'}, {'a', 'f'}}},
  });
  for (const Entry& entry : *entries) {
    // Names match exactly, including case. The table's ranges are copied, so the caller may change
    // the returned class freely.
    if (entry.name == name) return CharClass(entry.ranges);
  }
  return std::nullopt;
}

}  // namespace korvane
