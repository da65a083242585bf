/*
 * Checks RegexDfa state by state against ReferenceDfa, a second construction run on the same
 * compiled program. Each pattern is parsed, compiled and given to both, and the state counts must
 * agree before instruction lists, match flags and all 256 transitions are compared. Numbering has
 * to agree too, so the order of the closure, of the byte loop and of the worklist in the reference
 * all decide the result.
 */
#include "fst/src/regex/regex_dfa.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fst/src/regex/regex_program.h"
#include "fst/src/regex/regex_syntax.h"

namespace korvane {
namespace {

// The construction as plainly as it can be written: recursive closures, one
// byte at a time, the most recently queued state expanded first. The
// automaton under test takes shortcuts and must still number and fill every
// state the same way.
struct ReferenceDfa {
  struct State {
    std::vector<uint32_t> insts;
    bool is_match = false;
    std::vector<uint32_t> next = std::vector<uint32_t>(256, RegexDfa::kNoState);
  };
  const std::vector<RegexInst>& program;
  std::vector<State> states;
  std::map<std::vector<uint32_t>, uint32_t> cache;

  // Lists the closure of i in preorder, first before second. The member check also ends the
  // recursion: in (a*)*b the inner loop can reach the outer split again without consuming a byte.
  void follow(uint32_t i, std::vector<uint32_t>& set, std::vector<bool>& member) {
    if (member[i]) return;
    member[i] = true;
    set.push_back(i);
    if (program[i].kind == RegexInst::Kind::Jump) follow(program[i].first, set, member);
    if (program[i].kind == RegexInst::Kind::Split) {
      follow(program[i].first, set, member);
      follow(program[i].second, set, member);
    }
  }

  // Jumps and splits are dropped, so closures that differ only in them share a state: for a*, the
  // start closure 0, 1, 3 and the closure after a byte, 2, 0, 1, 3, both reduce to 1, 3. The key
  // keeps its order, so the same instructions in another order make another state.
  uint32_t cached(const std::vector<uint32_t>& set, std::vector<uint32_t>& worklist) {
    State state;
    for (uint32_t i : set) {
      if (program[i].kind == RegexInst::Kind::Match || program[i].kind == RegexInst::Kind::Range) {
        state.insts.push_back(i);
        state.is_match |= program[i].kind == RegexInst::Kind::Match;
      }
    }
    if (state.insts.empty()) return RegexDfa::kNoState;
    auto found = cache.find(state.insts);
    if (found != cache.end()) return found->second;
    const auto number = static_cast<uint32_t>(states.size());
    // The key has to be copied before the next line moves state away.
    cache.emplace(state.insts, number);
    states.push_back(std::move(state));
    worklist.push_back(number);
    return number;
  }

  explicit ReferenceDfa(const std::vector<RegexInst>& p) : program(p) {
    std::vector<uint32_t> worklist;
    std::vector<uint32_t> set;
    std::vector<bool> member(program.size());
    follow(0, set, member);
    cached(set, worklist);
    while (!worklist.empty()) {
      const uint32_t s = worklist.back();
      worklist.pop_back();
      for (uint32_t b = 0; b < 256; ++b) {
        set.clear();
        member.assign(program.size(), false);
        for (uint32_t i : std::vector<uint32_t>(states[s].insts)) {
          // Both bounds are inclusive, so a range of 1-0 accepts no byte.
          if (program[i].kind == RegexInst::Kind::Range && program[i].first <= b && b <= program[i].second) {
            follow(i + 1, set, member);
          }
        }
        // cached may grow states and move its elements, so no reference into states[s] may be held
        // across this call.
        const uint32_t target = cached(set, worklist);
        states[s].next[b] = target;
      }
    }
  }
};

TEST(RegexDfaTest, NumbersAndFillsStatesAsThePlainConstruction) {
  const std::vector<std::string> patterns = {
      "a", "a+", "ab|c", "abc|xyz", "a{2,3}", "(a|b)*c", "[ab]*a[ab]{6}", ".{0,5}x", "(?i)[a-f]+q?",
      "\\p{Greek}+", "(?i)σ+ς?", "[^a-z]{1,3}", "(?:ab|a)(?:bc|c)?", "x(?:){0,50}y*", "(a*)*b", ".*ab.*",
      "[\\x{10000}-\\x{10FFFF}]é", "(?i)k|日本", "()|a", "(?:a?){20}a{20}",
  };
  for (const std::string& pattern : patterns) {
    auto tree = parse_regex(pattern);
    ASSERT_TRUE(tree.has_value()) << pattern;
    auto program = compile_regex(*tree, 10485760);
    ASSERT_TRUE(program.has_value()) << pattern;
    auto dfa = RegexDfa::build(*program, 1000, 10485760);
    ASSERT_TRUE(dfa.has_value()) << pattern << ": " << dfa.error().message();
    const ReferenceDfa reference(*program);
    // Fatal, because the loop below indexes reference.states by the state numbers of dfa.
    ASSERT_EQ(dfa->num_states(), reference.states.size()) << pattern;
    for (uint32_t s = 0; s < dfa->num_states(); ++s) {
      const auto insts = dfa->insts(s);
      EXPECT_EQ(std::vector<uint32_t>(insts.begin(), insts.end()), reference.states[s].insts) << pattern << " " << s;
      EXPECT_EQ(dfa->is_match(s), reference.states[s].is_match) << pattern << " " << s;
      for (uint32_t b = 0; b < 256; ++b) {
        ASSERT_EQ(dfa->next(s, static_cast<uint8_t>(b)), reference.states[s].next[b]) << pattern << " " << s << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace korvane
