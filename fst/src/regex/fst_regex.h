#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fst/src/regex/regex_dfa.h"
#include "fst/src/regex/regex_error.h"
#include "fst/src/regex/regex_program.h"

namespace korvane {

struct RegexLimits {
  // Bytes of the compiled program, at kRegexInstBytes per instruction.
  uint64_t size_limit = 10 * 1024 * 1024;
  uint64_t state_limit = 1000;
};

// A regular expression as an automaton over the bytes of whole keys: a
// stream over a transducer with it yields exactly the keys the pattern
// matches from first to last byte, and skips every sub-tree below a prefix
// no match can start with. A shared handle: copies share one immutable
// automaton, and any number of streams on any threads may use it at once.
class FstRegex {
 public:
  using State = uint32_t;
  static constexpr State kNoState = RegexDfa::kNoState;

  // Parses `pattern` with the default syntax options, compiles it and builds
  // its automaton.
  static RegexResult<FstRegex> create(std::string_view pattern, const RegexLimits& limits = {});

  const std::string& pattern() const { return shared_->pattern; }
  const std::vector<RegexInst>& program() const { return shared_->program; }
  const RegexDfa& dfa() const { return shared_->dfa; }

  // The pattern, the program and the states with their transitions, one per
  // line, as debug forms of queries show them.
  std::string dump() const;

  State start() const { return 0; }
  bool is_match(State state) const { return state != kNoState && matches_[state] != 0; }
  bool can_match(State state) const { return state != kNoState; }
  State accept(State state, uint8_t byte) const {
    return state == kNoState ? kNoState : transitions_[size_t{state} * 256 + byte];
  }

  // Whether the automaton accepts the whole of `key`.
  bool matches(std::string_view key) const;

 private:
  struct Shared {
    std::string pattern;
    std::vector<RegexInst> program;
    RegexDfa dfa;
  };

  explicit FstRegex(std::shared_ptr<const Shared> shared)
      : shared_(std::move(shared)), transitions_(shared_->dfa.transitions()), matches_(shared_->dfa.matches()) {}

  std::shared_ptr<const Shared> shared_;
  // Into shared_, for one load per step.
  const uint32_t* transitions_;
  const uint8_t* matches_;
};

}  // namespace korvane
