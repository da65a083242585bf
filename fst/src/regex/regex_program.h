#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fst/src/regex/regex_error.h"
#include "fst/src/regex/regex_syntax.h"

namespace korvane {

// One instruction of a byte-level regex program; instructions are addressed
// by their index in the program.
struct RegexInst {
  enum class Kind : uint8_t {
    Match,  // the bytes read so far are accepted
    Jump,   // continue at `first`
    Split,  // continue at both `first` and `second`
    Range,  // consume one byte in [first, second], continue at the next index
  };
  Kind kind = Kind::Match;
  uint32_t first = 0;
  uint32_t second = 0;

  static RegexInst match() { return {Kind::Match, 0, 0}; }
  static RegexInst jump(uint32_t target) { return {Kind::Jump, target, 0}; }
  static RegexInst split(uint32_t a, uint32_t b) { return {Kind::Split, a, b}; }
  static RegexInst range(uint8_t lo, uint8_t hi) { return {Kind::Range, lo, hi}; }

  bool operator==(const RegexInst&) const = default;

  // "Match", "JUMP 4", "SPLIT 1, 3", "RANGE 61-7A".
  std::string debug() const;
};

// Each instruction counts as this many bytes against the size limit.
inline constexpr uint64_t kRegexInstBytes = 24;

// The program of a syntax tree, ending with Match. Fails on byte classes,
// assertions and lazy repetitions, and once the program grows beyond
// `size_limit` bytes.
RegexResult<std::vector<RegexInst>> compile_regex(const RegexNode& root, uint64_t size_limit);

}  // namespace korvane
