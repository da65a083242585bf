/*
 * Checks how ranges of characters are kept as canonical classes and split into sequences of UTF-8
 * byte ranges. For the sequences, expect_exact_cover encodes the characters of a range one by one
 * and counts the matching sequences, at the boundaries of the encoding and on random ranges; a
 * second test pins exact splits. The class tests compare the stored ranges after construction,
 * negation, intersection and case folding.
 */
#include "fst/src/regex/char_class.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/utf8.h"
#include "fst/src/regex/utf8_sequences.h"

namespace korvane {
namespace {

bool sequence_matches(const Utf8Sequence& sequence, const std::string& bytes) {
  if (bytes.size() != sequence.len) return false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // char may be signed, so without the cast a byte such as 0xC3 could turn negative and fall
    // below `lo`.
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < sequence.bytes[i].lo || b > sequence.bytes[i].hi) return false;
  }
  return true;
}

size_t matching_sequences(const std::vector<Utf8Sequence>& sequences, char32_t c) {
  std::string bytes;
  append_utf8(bytes, c);
  size_t count = 0;
  // Counts on after a hit, so that overlapping sequences show up as 2.
  for (const Utf8Sequence& sequence : sequences) count += sequence_matches(sequence, bytes) ? 1 : 0;
  return count;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Every scalar value of the range is covered by exactly one sequence, and the
// values next to it by none.
void expect_exact_cover(char32_t first, char32_t last) {
  const std::vector<Utf8Sequence> sequences = utf8_sequences(first, last);
  // Needs first <= last, as the loop ends on reaching `last`. Surrogates inside the range are
  // passed over because UTF-8 has no encoding for them.
  for (char32_t c = first;; ++c) {
    if (!is_surrogate(c)) {
      ASSERT_EQ(matching_sequences(sequences, c), 1u) << std::hex << static_cast<uint32_t>(c);
    }
    if (c == last) break;
  }
  if (first > 0 && !is_surrogate(first - 1)) {
    EXPECT_EQ(matching_sequences(sequences, first - 1), 0u);
  }
  if (last < 0x10FFFF && !is_surrogate(last + 1)) {
    EXPECT_EQ(matching_sequences(sequences, last + 1), 0u);
  }
  // Surrogates never get an encoding: no sequence starts ED A0..BF.
  for (const Utf8Sequence& sequence : sequences) {
    // ED leads the encodings of D000 to DFFF, and a second byte of A0 or more would reach D800.
    // Comparing with both lo and hi also finds ED inside a wider range of lead bytes.
    if (sequence.len == 3 && sequence.bytes[0].lo <= 0xED && 0xED <= sequence.bytes[0].hi) {
      EXPECT_LT(sequence.bytes[1].hi, 0xA0);
    }
  }
}

TEST(Utf8SequencesTest, CoverRangesExactly) {
  expect_exact_cover(0, 0x10FFFF);
  expect_exact_cover('a', 'z');
  expect_exact_cover(0x7F, 0x80);
  expect_exact_cover(0x7FF, 0x800);
  expect_exact_cover(0xD7FF, 0xE000);
  expect_exact_cover(0xFFFF, 0x10000);
  expect_exact_cover(0x10FFFF, 0x10FFFF);
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    char32_t a = rng() % 0x110000;
    char32_t b = a + rng() % 5000;
    if (b > 0x10FFFF) b = 0x10FFFF;
    // Pulls the ends out of the surrogates: a goes up to E000, b down to D7FF. With both inside, a
    // ends above b and the round is skipped.
    if (is_surrogate(a)) a = 0xE000;
    if (is_surrogate(b)) b = 0xD7FF;
    if (a <= b) expect_exact_cover(a, b);
  }
}

TEST(Utf8SequencesTest, StandardDecomposition) {
  auto text = [](char32_t first, char32_t last) {
    std::string out;
    for (const Utf8Sequence& sequence : utf8_sequences(first, last)) {
      out += "[";
      for (uint8_t i = 0; i < sequence.len; ++i) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "%s%X-%X", i ? " " : "", sequence.bytes[i].lo, sequence.bytes[i].hi);
        out += buffer;
      }
      out += "]";
    }
    return out;
  };
  EXPECT_EQ(text('a', 'z'), "[61-7A]");
  // 0xE9 is C3 A9, so the two-byte part splits by lead byte: C2 takes 0x80 to 0xBF and C3 takes
  // 0xC0 to 0xE9.
  EXPECT_EQ(text(0x61, 0xE9), "[61-7F][C2-C2 80-BF][C3-C3 80-A9]");
  EXPECT_EQ(text(0x80, 0x7FF), "[C2-DF 80-BF]");
  EXPECT_EQ(text(0x3B1, 0x3C9), "[CE-CE B1-BF][CF-CF 80-89]");
  EXPECT_EQ(text(0x800, 0xFFFF),
            "[E0-E0 A0-BF 80-BF][E1-EC 80-BF 80-BF][ED-ED 80-9F 80-BF][EE-EF 80-BF 80-BF]");
}

TEST(CharClassTest, CanonicalFormAndNegation) {
  // a-b and c-e don't overlap but touch, so they are joined to a-e.
  EXPECT_EQ(CharClass({{'c', 'e'}, {'a', 'b'}, {'x', 'x'}}).ranges(),
            (std::vector<CharRange>{{'a', 'e'}, {'x', 'x'}}));
  // Surrogates are no members, and the values around them are adjacent.
  EXPECT_EQ(CharClass({{0xD000, 0xD900}, {0xDA00, 0xDB00}, {0xDC00, 0xE010}}).ranges(),
            (std::vector<CharRange>{{0xD000, 0xE010}}));
  EXPECT_TRUE(CharClass({{0xD800, 0xDFFF}}).empty());

  CharClass a({{'a', 'a'}});
  a.negate();
  EXPECT_EQ(a.ranges(), (std::vector<CharRange>{{0, 0x60}, {0x62, 0x10FFFF}}));
  a.negate();
  EXPECT_EQ(a.ranges(), (std::vector<CharRange>{{'a', 'a'}}));
  CharClass all = CharClass::any();
  all.negate();
  EXPECT_TRUE(all.empty());
  all.negate();
  EXPECT_EQ(all, CharClass::any());

  CharClass letters({{'a', 'z'}});
  letters.intersect(CharClass({{'x', 0x100}, {0, 'b'}}));
  EXPECT_EQ(letters.ranges(), (std::vector<CharRange>{{'a', 'b'}, {'x', 'z'}}));
}

TEST(CharClassTest, SimpleCaseFoldingClosesOrbits) {
  struct Row {
    char32_t member;
    std::vector<CharRange> folded;
  };
  // k, K and the Kelvin sign 0x212A fold together, and starting from k or from the sign has to
  // give all three. ς and σ are neighbours in code order, hence one range for the two.
  const std::vector<Row> rows = {
      {U'k', {{U'K', U'K'}, {U'k', U'k'}, {0x212A, 0x212A}}},
      {0x212A, {{U'K', U'K'}, {U'k', U'k'}, {0x212A, 0x212A}}},
      {U'ς', {{U'Σ', U'Σ'}, {U'ς', U'σ'}}},
      {U'ß', {{U'ß', U'ß'}, {0x1E9E, 0x1E9E}}},
      // Full folding would relate it to "i" and a combining dot; simple
      // folding leaves it alone.
      {0x130, {{0x130, 0x130}}},
      {U'1', {{U'1', U'1'}}},
  };
  for (const Row& row : rows) {
    CharClass c = CharClass::single(row.member);
    c.fold_case();
    EXPECT_EQ(c.ranges(), row.folded) << std::hex << static_cast<uint32_t>(row.member);
  }
  CharClass ascii({{'a', 'c'}, {'1', '1'}});
  ascii.fold_case_ascii();
  EXPECT_EQ(ascii.ranges(), (std::vector<CharRange>{{'1', '1'}, {'A', 'C'}, {'a', 'c'}}));
}

}  // namespace
}  // namespace korvane
