/*
 * Compares the printed form of compiled patterns with fixed text. The first test goes through
 * FstRegex::create and dump, which prints the instructions, a separator and then the automaton's
 * states; the second prints instructions alone through program_of, for classes whose programs are
 * long. Together they pin down instruction layout, jump targets, the order of alternatives and
 * state numbers.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fst/src/regex/fst_regex.h"

namespace korvane {
namespace {

// Programs and state numbers show in query debug forms, so these are frozen:
// any change to compilation or to the order states are built in shows here.
TEST(RegexDumpTest, ProgramAndStatesOfPatterns) {
  // The dump is compared byte for byte, so the raw strings start right after their delimiter, keep
  // their lines at column zero and end with a newline.
  struct Row {
    std::string pattern;
    std::string dump;
  };
  // A star marks a matching state, brackets hold its instructions, and byte => state lines give
  // its transitions in hex. Numbers are given on discovery, and the newest state is expanded
  // first: in abc|xyz state 0 finds 1 by 61 and 2 by 78, then 2 is expanded and leads to 3 and 4,
  // and only then does 1 find 5. For (?i)k the third branch E2 84 AA is U+212A, which folds to k.
  // An empty class becomes RANGE 1-0, which no byte satisfies, so state 1 of that row matches but
  // has no way out.
  const std::vector<Row> rows = {
      {R"(a)", R"dump(Regex("a")
000 RANGE 61-61
001 Match
------------
000  [0]
000   61 => 1
001* [1]
)dump"},
      {R"(a+)", R"dump(Regex("a+")
000 RANGE 61-61
001 SPLIT 2, 4
002 RANGE 61-61
003 JUMP 1
004 Match
------------
000  [0]
000   61 => 1
001* [2, 4]
001   61 => 1
)dump"},
      {R"(a*)", R"dump(Regex("a*")
000 SPLIT 1, 3
001 RANGE 61-61
002 JUMP 0
003 Match
------------
000* [1, 3]
000   61 => 0
)dump"},
      {R"(ab|c)", R"dump(Regex("ab|c")
000 SPLIT 1, 4
001 RANGE 61-61
002 RANGE 62-62
003 JUMP 5
004 RANGE 63-63
005 Match
------------
000  [1, 4]
000   61 => 1
000   63 => 2
001  [2]
001   62 => 2
002* [5]
)dump"},
      {R"(a{2,3})", R"dump(Regex("a{2,3}")
000 RANGE 61-61
001 RANGE 61-61
002 SPLIT 3, 4
003 RANGE 61-61
004 Match
------------
000  [0]
000   61 => 1
001  [1]
001   61 => 2
002* [3, 4]
002   61 => 3
003* [4]
)dump"},
      {R"()", R"dump(Regex("")
000 Match
------------
000* [0]
)dump"},
      {R"(abc|xyz)", R"dump(Regex("abc|xyz")
000 SPLIT 1, 5
001 RANGE 61-61
002 RANGE 62-62
003 RANGE 63-63
004 JUMP 8
005 RANGE 78-78
006 RANGE 79-79
007 RANGE 7A-7A
008 Match
------------
000  [1, 5]
000   61 => 1
000   78 => 2
001  [2]
001   62 => 5
002  [6]
002   79 => 3
003  [7]
003   7A => 4
004* [8]
005  [3]
005   63 => 4
)dump"},
      {R"([a-c]x)", R"dump(Regex("[a-c]x")
000 RANGE 61-63
001 RANGE 78-78
002 Match
------------
000  [0]
000   61 => 1
000   62 => 1
000   63 => 1
001  [1]
001   78 => 2
002* [2]
)dump"},
      {R"((?i)ab)", R"dump(Regex("(?i)ab")
000 SPLIT 1, 3
001 RANGE 41-41
002 JUMP 4
003 RANGE 61-61
004 SPLIT 5, 7
005 RANGE 42-42
006 JUMP 8
007 RANGE 62-62
008 Match
------------
000  [1, 3]
000   41 => 1
000   61 => 1
001  [5, 7]
001   42 => 2
001   62 => 2
002* [8]
)dump"},
      {R"((?i)k)", R"dump(Regex("(?i)k")
000 SPLIT 1, 3
001 RANGE 4B-4B
002 JUMP 9
003 SPLIT 4, 6
004 RANGE 6B-6B
005 JUMP 9
006 RANGE E2-E2
007 RANGE 84-84
008 RANGE AA-AA
009 Match
------------
000  [1, 4, 6]
000   4B => 1
000   6B => 1
000   E2 => 2
001* [9]
002  [7]
002   84 => 3
003  [8]
003   AA => 1
)dump"},
      {R"(é)", R"dump(Regex("é")
000 RANGE C3-C3
001 RANGE A9-A9
002 Match
------------
000  [0]
000   C3 => 1
001  [1]
001   A9 => 2
002* [2]
)dump"},
      {R"(日)", R"dump(Regex("日")
000 RANGE E6-E6
001 RANGE 97-97
002 RANGE A5-A5
003 Match
------------
000  [0]
000   E6 => 1
001  [1]
001   97 => 2
002  [2]
002   A5 => 3
003* [3]
)dump"},
      {R"((a|b)*c)", R"dump(Regex("(a|b)*c")
000 SPLIT 1, 6
001 SPLIT 2, 4
002 RANGE 61-61
003 JUMP 5
004 RANGE 62-62
005 JUMP 0
006 RANGE 63-63
007 Match
------------
000  [2, 4, 6]
000   61 => 0
000   62 => 0
000   63 => 1
001* [7]
)dump"},
      {R"(x[^\x00-\x{10FFFF}]?)", R"dump(Regex("x[^\\x00-\\x{10FFFF}]?")
000 RANGE 78-78
001 SPLIT 2, 3
002 RANGE 1-0
003 Match
------------
000  [0]
000   78 => 1
001* [2, 3]
)dump"},
      {R"("\.)", R"dump(Regex("\"\\.")
000 RANGE 22-22
001 RANGE 2E-2E
002 Match
------------
000  [0]
000   22 => 1
001  [1]
001   2E => 2
002* [2]
)dump"},
      {R"([a-zé])", R"dump(Regex("[a-zé]")
000 SPLIT 1, 3
001 RANGE 61-7A
002 JUMP 5
003 RANGE C3-C3
004 RANGE A9-A9
005 Match
------------
000  [1, 3]
000   61 => 1
000   62 => 1
000   63 => 1
000   64 => 1
000   65 => 1
000   66 => 1
000   67 => 1
000   68 => 1
000   69 => 1
000   6A => 1
000   6B => 1
000   6C => 1
000   6D => 1
000   6E => 1
000   6F => 1
000   70 => 1
000   71 => 1
000   72 => 1
000   73 => 1
000   74 => 1
000   75 => 1
000   76 => 1
000   77 => 1
000   78 => 1
000   79 => 1
000   7A => 1
000   C3 => 2
001* [5]
002  [4]
002   A9 => 1
)dump"},
      {R"([α-ω])", R"dump(Regex("[α-ω]")
000 SPLIT 1, 4
001 RANGE CE-CE
002 RANGE B1-BF
003 JUMP 6
004 RANGE CF-CF
005 RANGE 80-89
006 Match
------------
000  [1, 4]
000   CE => 1
000   CF => 2
001  [2]
001   B1 => 3
001   B2 => 3
001   B3 => 3
001   B4 => 3
001   B5 => 3
001   B6 => 3
001   B7 => 3
001   B8 => 3
001   B9 => 3
001   BA => 3
001   BB => 3
001   BC => 3
001   BD => 3
001   BE => 3
001   BF => 3
002  [5]
002   80 => 3
002   81 => 3
002   82 => 3
002   83 => 3
002   84 => 3
002   85 => 3
002   86 => 3
002   87 => 3
002   88 => 3
002   89 => 3
003* [6]
)dump"},

  };
  for (const Row& row : rows) {
    auto regex = FstRegex::create(row.pattern);
    ASSERT_TRUE(regex.has_value()) << row.pattern << ": " << regex.error().message();
    // Not fatal, so one run shows the differences of every row that compiles.
    EXPECT_EQ(regex->dump(), row.dump) << row.pattern;
  }
}

// Joins the instructions, one to a line and without their indexes; targets in the expected text
// count lines from zero. A pattern that fails to compile records a failure and gives an empty
// string, as a fatal assertion cannot be used in a function that returns a value.
std::string program_of(const std::string& pattern) {
  auto regex = FstRegex::create(pattern);
  EXPECT_TRUE(regex.has_value()) << pattern;
  if (!regex) return {};
  std::string out;
  for (const RegexInst& inst : regex->program()) out += inst.debug() + "\n";
  return out;
}

// A class compiles range by range, and each range by its UTF-8 sequences.
TEST(RegexDumpTest, ProgramsOfWideClasses) {
  // The dot leaves out only A, so the ranges are 0-9, B-7F and everything above. The rest splits
  // by lead byte wherever the allowed second byte changes: E0 needs A0-BF to keep out overlong
  // forms, ED stops at 9F to keep out surrogates, and F4 stops at 8F, the end of Unicode. The last
  // alternative needs neither split nor jump, as it runs straight into Match at index 46.
  EXPECT_EQ(program_of("."),
            "SPLIT 1, 3\nRANGE 0-9\nJUMP 46\n"
            "SPLIT 4, 6\nRANGE B-7F\nJUMP 46\n"
            "SPLIT 7, 10\nRANGE C2-DF\nRANGE 80-BF\nJUMP 46\n"
            "SPLIT 11, 15\nRANGE E0-E0\nRANGE A0-BF\nRANGE 80-BF\nJUMP 46\n"
            "SPLIT 16, 20\nRANGE E1-EC\nRANGE 80-BF\nRANGE 80-BF\nJUMP 46\n"
            "SPLIT 21, 25\nRANGE ED-ED\nRANGE 80-9F\nRANGE 80-BF\nJUMP 46\n"
            "SPLIT 26, 30\nRANGE EE-EF\nRANGE 80-BF\nRANGE 80-BF\nJUMP 46\n"
            "SPLIT 31, 36\nRANGE F0-F0\nRANGE 90-BF\nRANGE 80-BF\nRANGE 80-BF\nJUMP 46\n"
            "SPLIT 37, 42\nRANGE F1-F3\nRANGE 80-BF\nRANGE 80-BF\nRANGE 80-BF\nJUMP 46\n"
            "RANGE F4-F4\nRANGE 80-8F\nRANGE 80-BF\nRANGE 80-BF\n"
            "Match\n");
  // The three alternatives cover U+10000 to U+3FFFF, U+40000 to U+FFFFF and U+100000 to U+10FFFF.
  // They take 6, 6 and 4 instructions, which puts Match at 16.
  EXPECT_EQ(program_of("[\\x{10000}-\\x{10FFFF}]"),
            "SPLIT 1, 6\nRANGE F0-F0\nRANGE 90-BF\nRANGE 80-BF\nRANGE 80-BF\nJUMP 16\n"
            "SPLIT 7, 12\nRANGE F1-F3\nRANGE 80-BF\nRANGE 80-BF\nRANGE 80-BF\nJUMP 16\n"
            "RANGE F4-F4\nRANGE 80-8F\nRANGE 80-BF\nRANGE 80-BF\n"
            "Match\n");
}

}  // namespace
}  // namespace korvane
