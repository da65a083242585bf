#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "fst/src/regex/regex_error.h"
#include "fst/src/regex/regex_program.h"

namespace korvane {

// The deterministic automaton over bytes of a regex program: each state
// stands for the Match and Range instructions reachable at one point of the
// input, with one transition per byte value. Immutable once built; safe to
// share between threads.
class RegexDfa {
 public:
  static constexpr uint32_t kNoState = UINT32_MAX;

  // Fails with the automaton-too-big error once more than `state_limit`
  // states are needed, and with the program-too-big error (naming
  // `size_limit`) when the states would hold more than 2^21 instruction
  // indexes together or their construction would take more than 2^26 steps
  // (instructions scanned or followed).
  // Requires: `program` comes from compile_regex.
  static RegexResult<RegexDfa> build(const std::vector<RegexInst>& program, uint64_t state_limit,
                                     uint64_t size_limit);

  uint32_t num_states() const { return static_cast<uint32_t>(matches_.size()); }
  // The state after `byte`, or kNoState. Requires: state < num_states().
  uint32_t next(uint32_t state, uint8_t byte) const { return transitions_[size_t{state} * 256 + byte]; }
  bool is_match(uint32_t state) const { return matches_[state] != 0; }
  // The instruction indexes a state stands for, in the order found.
  std::span<const uint32_t> insts(uint32_t state) const {
    return {inst_pool_.data() + inst_offsets_[state], inst_offsets_[state + 1] - inst_offsets_[state]};
  }

  // Row-major transitions (256 per state) and match flags; valid while the
  // automaton lives.
  const uint32_t* transitions() const { return transitions_.data(); }
  const uint8_t* matches() const { return matches_.data(); }

 private:
  friend class RegexDfaBuilder;

  std::vector<uint32_t> transitions_;
  std::vector<uint8_t> matches_;
  std::vector<uint32_t> inst_pool_;
  std::vector<uint32_t> inst_offsets_{0};
};

}  // namespace korvane
