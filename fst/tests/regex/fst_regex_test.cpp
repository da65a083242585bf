/*
 * Checks compiled regexes as automata over whole keys, alone and as a filter for transducer
 * streams. FstRegex::create returns a regex or an error, and the first tests pin the error texts
 * and the limits on bytes and states. Then matching is checked against tables and, for random
 * terms, against RE2. The last tests cover pruning at dead states, one automaton shared between
 * threads, and deep or long patterns on a small stack.
 */
#include "fst/src/regex/fst_regex.h"

#include <pthread.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "fst/tests/fst_test_util.h"

namespace korvane {
namespace {

using fst_test::build_fst;
using fst_test::text_of;
using Entries = std::vector<std::pair<std::string, uint64_t>>;

std::string error_of(const std::string& pattern, const RegexLimits& limits = {}) {
  auto regex = FstRegex::create(pattern, limits);
  return regex ? "compiled" : regex.error().message();
}

std::vector<std::string> stream_keys(const Fst& fst, const FstRegex& regex) {
  std::vector<std::string> keys;
  auto stream = fst.search(regex).into_stream();
  while (auto entry = stream.next()) keys.push_back(text_of(entry->key));
  EXPECT_FALSE(stream.error().has_value());
  return keys;
}

TEST(FstRegexTest, RefusalTexts) {
  struct Row {
    std::string pattern;
    std::string message;
  };
  const std::string lazy = "Lazy reptition operators such as '+?' are not allowed.";
  const std::string empty = "Empty match operators are not allowed (hopefully temporary).";
  const std::string bytes = "Byte literals are not allowed.";
  // The flag (?U) swaps greed, so a+ is the lazy form there and refused, while a+? further down is
  // greedy and compiles. Under (?-u) a class, the dot and case folding are refused, but the plain
  // ab compiles.
  const std::vector<Row> rows = {
      {"a+?", lazy},
      {"a*?", lazy},
      {"a??", lazy},
      {"a{2,3}?", lazy},
      {"(?U)a+", lazy},
      {"^a", empty},
      {"a$", empty},
      {"(?m)^a$", empty},
      {"\\Aa\\z", empty},
      {"\\ba", empty},
      {"a\\B", empty},
      {"(?-u:\\xFF)", bytes},
      {"(?-u)[a]", bytes},
      {"(?-u).", bytes},
      {"(?-u)(?i)a", bytes},
      {"(a", "regex syntax error at position 0: unclosed group"},
      {"\\p{Nope}", "regex syntax error at position 0: unknown Unicode class"},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(row.pattern), row.message) << row.pattern;
  // Greedy under swapped greed, and plain literals without Unicode mode.
  EXPECT_EQ(error_of("(?U)a+?"), "compiled");
  EXPECT_EQ(error_of("(?-u)ab"), "compiled");
}

TEST(FstRegexTest, SizeLimitCountsInstructions) {
  // n copies of a take n Ranges and a Match; the limit is checked before the
  // Match is appended.
  const uint64_t default_limit = 10485760;
  // The division rounds down, so `most` copies still fit and most + 1 is the first count over the
  // limit.
  const uint64_t most = default_limit / kRegexInstBytes;
  EXPECT_EQ(error_of("a{" + std::to_string(most + 1) + "}"),
            "Compiled regex exceeds size limit of 10485760 bytes");
  // Within the program limit, but the automaton needs a state per a.
  EXPECT_EQ(error_of("a{" + std::to_string(most) + "}"), "Compiled regex exceeds size limit of 1000 states");

  RegexLimits limits;
  // Ten instructions fit this limit and an eleventh breaks it. (?:a|b){5} also holds ten literals,
  // but the alternation takes instructions of its own and goes over.
  limits.size_limit = 240;
  EXPECT_EQ(error_of("a{10}", limits), "compiled");
  EXPECT_EQ(error_of("a{11}", limits), "Compiled regex exceeds size limit of 240 bytes");
  EXPECT_EQ(error_of("(?:a|b){5}", limits), "Compiled regex exceeds size limit of 240 bytes");
}

TEST(FstRegexTest, StateLimitCountsAutomatonStates) {
  // The automaton has to remember which of the last nine characters were an a, which gives 2^9 =
  // 512 states. With {10} it is the last eleven, and 2^11 = 2048 is over 1000.
  EXPECT_EQ(error_of("[ab]*a[ab]{8}"), "compiled");  // 512 states
  EXPECT_EQ(error_of("[ab]*a[ab]{10}"), "Compiled regex exceeds size limit of 1000 states");

  RegexLimits limits;
  // For ab the states are the start, after a and after ab; abc needs a fourth.
  limits.state_limit = 3;
  EXPECT_EQ(error_of("ab", limits), "compiled");
  EXPECT_EQ(error_of("abc", limits), "Compiled regex exceeds size limit of 3 states");
}

TEST(FstRegexTest, PathologicalPatternsFailInsteadOfRunningLong) {
  // Every closure walks a chain of 300,000 empty alternatives.
  std::string control;
  for (int c = 1; c < 32; ++c) control += "\\x" + std::string(c < 16 ? "0" : "") + "0123456789abcdef"[c / 16] + "0123456789abcdef"[c % 16] + "|";
  control.pop_back();
  EXPECT_EQ(error_of("(?:(?:" + control + "|a|b)(?:){0,300000})*a[ab]{8}"),
            "Compiled regex exceeds size limit of 10485760 bytes");
  // States that each hold most of a long program.
  EXPECT_EQ(error_of("(?:a?){100000}"), "Compiled regex exceeds size limit of 10485760 bytes");
}

TEST(FstRegexTest, WholeKeySemantics) {
  struct Row {
    std::string pattern;
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;
  };
  // For [a-zé], an e with a combining accent is two characters and C3 alone is half of one. The
  // dot refuses a newline, a stray FF and the bytes of a surrogate. The class [^\x00-\x{10FFFF}]
  // has no members, so it matches nothing, and x with it as an option matches x alone.
  const std::vector<Row> rows = {
      {"a+", {"a", "aa", "aaa"}, {"", "b", "ab", "ba"}},
      {"a*", {"", "a", "aaaa"}, {"b", "ab"}},
      {"a{2,3}", {"aa", "aaa"}, {"", "a", "aaaa"}},
      {"ab|c", {"ab", "c"}, {"a", "abc", "ac", "cab"}},
      {"", {""}, {"a"}},
      {"[a-zé]", {"a", "q", "z", "é"}, {"", "A", "e\xCC\x81", "\xC3", "ée"}},
      {".", {"a", "é", "日", "\U0001F600"}, {"\n", "", "ab", "\xFF", "\xED\xA0\x80"}},
      {"(?s).", {"\n"}, {""}},
      {"(?i)k", {"k", "K", "\u212A"}, {"x"}},
      {"[^\\x00-\\x{10FFFF}]", {}, {"", "a"}},
      {"x[^\\x00-\\x{10FFFF}]?", {"x"}, {"xa"}},
      {"\\w+", {"héllo_1", "日本"}, {"a-b", ""}},
      {"\\d", {"7", "٣"}, {"a"}},
  };
  for (const Row& row : rows) {
    auto regex = FstRegex::create(row.pattern);
    ASSERT_TRUE(regex.has_value()) << row.pattern;
    for (const std::string& key : row.accepted) EXPECT_TRUE(regex->matches(key)) << row.pattern << " / " << key;
    for (const std::string& key : row.rejected) EXPECT_FALSE(regex->matches(key)) << row.pattern << " / " << key;
  }
}

// Random terms over an alphabet of one- to four-byte characters, with case
// variants and characters that fold together.
std::vector<std::string> random_terms(size_t count, uint32_t seed) {
  const std::vector<std::string> alphabet = {"a", "b", "c", "x", "k", "K", "\u212A", "s", "\u017F", "é", "É",
                                             "ß", "σ", "Σ", "ς", "日", "1", "-", "\U0001F600"};
  std::mt19937 rng(seed);
  // The set sorts the terms and drops duplicates, as build_fst needs strictly increasing keys.
  // std::string compares bytes as unsigned, so its order is the byte order of the keys.
  std::set<std::string> terms = {""};
  // Duplicates don't grow the set, so `count` has to stay well below the number of terms with up
  // to six characters.
  while (terms.size() < count) {
    std::string term;
    const size_t len = rng() % 7;
    for (size_t i = 0; i < len; ++i) term += alphabet[rng() % alphabet.size()];
    terms.insert(term);
  }
  return {terms.begin(), terms.end()};
}

TEST(FstRegexTest, StreamsYieldWhatFullMatchesAccept) {
  const std::vector<std::string> terms = random_terms(4000, 7);
  Entries entries;
  for (size_t i = 0; i < terms.size(); ++i) entries.emplace_back(terms[i], i);
  const Fst fst = build_fst(entries);
  const std::vector<std::string> patterns = {
      "a", "a+", "a*", "ab|c", "a{2,3}", "[a-c]+", "[^a]*", ".*", ".", "..", "(a|b)*c", "a?b?c?",
      "(?i)k+", "(?i)σ+", "(?i)[a-cé]x", "(?i)s.", "\\pL+", "\\p{Greek}+", "\\P{L}*", "\\p{Lu}.?",
      "[é日]+", "(ab|a)(bc|c)?", "x*é{1,2}", "(?s).+", "[[:alpha:]]+", "[^[:alpha:]]", "(a|)+", "()",
      "(?:a|b|c){2,}", "\\x{1F600}.*", "[\\x{80}-\\x{10FFFF}]+", "[^\\x{80}-\\x{7FF}]{2}", "(?i)ß|ς",
      "日?[-1]+", "(?:é|[a-c]{2})*k", "(?i)(?:ab|k){1,3}",
  };
  for (const std::string& pattern : patterns) {
    auto regex = FstRegex::create(pattern);
    ASSERT_TRUE(regex.has_value()) << pattern << ": " << regex.error().message();
    // RE2 serves as the reference. FullMatch ties it to the whole term, and walking `terms` in
    // order gives the expected keys in the order of the stream.
    const RE2 oracle(pattern);
    ASSERT_TRUE(oracle.ok()) << pattern;
    std::vector<std::string> expected;
    for (const std::string& term : terms) {
      if (RE2::FullMatch(term, oracle)) expected.push_back(term);
    }
    EXPECT_EQ(stream_keys(fst, *regex), expected) << pattern;
  }
}

// Wraps the automaton to see every step the stream takes.
struct WatchedRegex {
  using State = FstRegex::State;
  FstRegex regex;
  int* steps_from_dead;
  State start() const { return regex.start(); }
  bool is_match(State state) const { return regex.is_match(state); }
  bool can_match(State state) const { return regex.can_match(state); }
  State accept(State state, uint8_t byte) const {
    // Looks at the state before the step. Entering a dead state is how the stream learns of it;
    // feeding it another byte is what counts.
    if (!regex.can_match(state)) ++*steps_from_dead;
    return regex.accept(state, byte);
  }
};

TEST(FstRegexTest, StreamsNeverStepBelowADeadPrefix) {
  // ax, ba, z and abdd are dead prefixes for ab.|b. For axe the stream may feed the x, but must
  // then leave out the e.
  const Fst fst = build_fst({{"abc", 0}, {"abd", 1}, {"abdd", 2}, {"axe", 3}, {"b", 4}, {"bab", 5}, {"zab", 6}});
  auto regex = FstRegex::create("ab.|b");
  ASSERT_TRUE(regex.has_value());
  int steps_from_dead = 0;
  std::vector<std::string> keys;
  auto stream = fst.search(WatchedRegex{*regex, &steps_from_dead}).into_stream();
  while (auto entry = stream.next()) keys.push_back(text_of(entry->key));
  EXPECT_EQ(keys, (std::vector<std::string>{"abc", "abd", "b"}));
  EXPECT_EQ(steps_from_dead, 0);
}

TEST(FstRegexTest, CopiesShareOneAutomatonAcrossThreads) {
  const std::vector<std::string> terms = random_terms(2000, 11);
  Entries entries;
  for (size_t i = 0; i < terms.size(); ++i) entries.emplace_back(terms[i], i);
  const Fst fst = build_fst(entries);
  auto regex = FstRegex::create("(?i)[a-k]+.");
  ASSERT_TRUE(regex.has_value());
  const FstRegex copy = *regex;
  EXPECT_EQ(&copy.dfa(), &regex->dfa());
  const std::vector<std::string> expected = stream_keys(fst, *regex);
  // An empty result would let the threads agree without having matched a key.
  EXPECT_FALSE(expected.empty());
  std::vector<std::string> seen[4];
  std::vector<std::thread> threads;
  // Each thread writes to its own vector, which is read after the joins, so the threads share just
  // the transducer and the regex.
  for (auto& out : seen) threads.emplace_back([&fst, &copy, &out] { out = stream_keys(fst, copy); });
  for (std::thread& thread : threads) thread.join();
  for (const auto& out : seen) EXPECT_EQ(out, expected);
}

// Runs `body` on a thread with a stack of `stack_bytes`.
void run_with_stack(size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &body), 0);
  // `body` is passed by address, so the function must not return before the thread has ended.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(FstRegexTest, DeepPatternsRunOnASmallStack) {
  // The stack is 1 MiB, so code that recursed once per character or per empty alternative could
  // overflow it on the long patterns below.
  run_with_stack(1 << 20, [] {
    // The deepest tree the limit lets through: a group, an alternation and a
    // concatenation per level.
    std::string deepest = "a";
    // One round turns a into (b|ca), the next gives (b|c(b|ca)). After 250 rounds the a is reached
    // behind 250 c's, while b is accepted after none.
    for (int i = 0; i < 250; ++i) deepest = "(b|c" + deepest + ")";
    auto regex = FstRegex::create(deepest);
    ASSERT_TRUE(regex.has_value()) << regex.error().message();
    EXPECT_TRUE(regex->matches("b"));
    EXPECT_TRUE(regex->matches(std::string(250, 'c') + "a"));
    EXPECT_FALSE(regex->matches(std::string(249, 'c') + "a"));

    // The groups at positions 0 to 249 use up the 250 levels. In the next pattern a stands at 0
    // and the pluses at 1 to 250 use them up, which moves the refusal to 251.
    EXPECT_EQ(error_of(std::string(100000, '(')), "regex syntax error at position 250: exceeds the nesting limit of 250");
    EXPECT_EQ(error_of("a" + std::string(100000, '+')),
              "regex syntax error at position 251: exceeds the nesting limit of 250");

    // Closures along a chain of 200,000 empty alternatives.
    auto chain = FstRegex::create("(?:){0,200000}a");
    ASSERT_TRUE(chain.has_value()) << chain.error().message();
    EXPECT_TRUE(chain->matches("a"));
    EXPECT_FALSE(chain->matches(""));

    // With a state per a this is far over the limit of 1000; what matters is a refusal without
    // exhausting the stack, whatever its text.
    auto long_concat = FstRegex::create(std::string(100000, 'a') + "|b");
    ASSERT_FALSE(long_concat.has_value());
  });
}

}  // namespace
}  // namespace korvane
