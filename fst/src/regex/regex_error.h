#pragma once

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "fst/src/regex/regex_syntax.h"

namespace korvane {

// Why a pattern cannot become an automaton over term bytes. A plain value.
class RegexError {
 public:
  enum class Kind : uint8_t { Syntax, ProgramTooBig, AutomatonTooBig, LazyRepetition, EmptyMatch, ByteClass };

  static RegexError syntax(RegexSyntaxError error);
  static RegexError program_too_big(uint64_t limit_bytes);
  static RegexError automaton_too_big(uint64_t limit_states);
  static RegexError lazy_repetition() { return RegexError(Kind::LazyRepetition); }
  static RegexError empty_match() { return RegexError(Kind::EmptyMatch); }
  static RegexError byte_class() { return RegexError(Kind::ByteClass); }

  Kind kind() const { return kind_; }
  // The syntax error of a Syntax error.
  const RegexSyntaxError& syntax_error() const { return syntax_; }
  // Display text.
  std::string message() const;

 private:
  explicit RegexError(Kind kind) : kind_(kind) {}

  Kind kind_;
  uint64_t limit_ = 0;  // ProgramTooBig, AutomatonTooBig
  RegexSyntaxError syntax_;
};

template <class T>
using RegexResult = tl::expected<T, RegexError>;

}  // namespace korvane
