/*
 * Turns a pattern into a shareable byte automaton and runs whole keys through it. Creation is a
 * chain of parsing, compiling and automaton building in which the first failing stage ends the
 * work and its error is returned. Matching then only follows the finished transitions, one per key
 * byte.
 */
#include "fst/src/regex/fst_regex.h"

#include <cstdio>

#include "common/src/korvane_error.h"
#include "fst/src/regex/regex_syntax.h"

namespace korvane {

namespace {

// Pads to at least three digits, so 7 gives "007" and 1234 stays "1234"; ten digits at most fit
// the buffer.
void append_index(std::string& out, uint32_t index) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%03u", index);
  out += buffer;
}

}  // namespace

RegexResult<FstRegex> FstRegex::create(std::string_view pattern, const RegexLimits& limits) {
  tl::expected<RegexNode, RegexSyntaxError> tree = parse_regex(pattern);
  if (!tree) return tl::unexpected(RegexError::syntax(std::move(tree).error()));
  RegexResult<std::vector<RegexInst>> program = compile_regex(*tree, limits.size_limit);
  if (!program) return tl::unexpected(std::move(program).error());
  RegexResult<RegexDfa> dfa = RegexDfa::build(*program, limits.state_limit, limits.size_limit);
  if (!dfa) return tl::unexpected(std::move(dfa).error());
  // The parts reach their final place before the handle is made, because its constructor takes raw
  // pointers into the automaton's tables.
  auto shared = std::make_shared<Shared>(Shared{std::string(pattern), std::move(*program), std::move(*dfa)});
  return FstRegex(std::move(shared));
}

std::string FstRegex::dump() const {
  std::string out = "Regex(" + debug_quote(pattern()) + ")\n";
  const std::vector<RegexInst>& insts = program();
  for (size_t i = 0; i < insts.size(); ++i) {
    append_index(out, static_cast<uint32_t>(i));
    out += ' ';
    out += insts[i].debug();
    out += '\n';
  }
  out += "------------\n";
  const RegexDfa& automaton = dfa();
  for (uint32_t state = 0; state < automaton.num_states(); ++state) {
    append_index(out, state);
    out += automaton.is_match(state) ? "* [" : "  [";
    bool first = true;
    for (uint32_t inst : automaton.insts(state)) {
      if (!first) out += ", ";
      first = false;
      out += std::to_string(inst);
    }
    out += "]\n";
    for (uint32_t byte = 0; byte < 256; ++byte) {
      const uint32_t target = automaton.next(state, static_cast<uint8_t>(byte));
      // Dead transitions are left out, otherwise every state would print 256 lines.
      if (target == kNoState) continue;
      append_index(out, state);
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "   %X => %u\n", byte, target);
      out += buffer;
    }
  }
  return out;
}

bool FstRegex::matches(std::string_view key) const {
  State state = start();
  for (char c : key) {
    state = accept(state, static_cast<uint8_t>(c));
    // No byte leads out of kNoState, so the rest of the key cannot matter. An empty key skips the
    // loop and is judged by the start state.
    if (state == kNoState) return false;
  }
  return is_match(state);
}

}  // namespace korvane
