/*
 * Builds the errors that carry data and renders the text for every kind. Each factory fills only
 * the payload its kind uses, so `limit_` counts bytes in one kind and states in the other, and
 * message() picks the unit by kind.
 */
#include "fst/src/regex/regex_error.h"

#include <utility>

namespace korvane {

RegexError RegexError::syntax(RegexSyntaxError error) {
  RegexError out(Kind::Syntax);
  out.syntax_ = std::move(error);
  return out;
}

RegexError RegexError::program_too_big(uint64_t limit_bytes) {
  RegexError out(Kind::ProgramTooBig);
  out.limit_ = limit_bytes;
  return out;
}

RegexError RegexError::automaton_too_big(uint64_t limit_states) {
  RegexError out(Kind::AutomatonTooBig);
  out.limit_ = limit_states;
  return out;
}

std::string RegexError::message() const {
  switch (kind_) {
    case Kind::Syntax:
      return syntax_.message();
    case Kind::ProgramTooBig:
      return "Compiled regex exceeds size limit of " + std::to_string(limit_) + " bytes";
    case Kind::AutomatonTooBig:
      return "Compiled regex exceeds size limit of " + std::to_string(limit_) + " states";
    case Kind::LazyRepetition:
      return "Lazy reptition operators such as '+?' are not allowed.";
    case Kind::EmptyMatch:
      return "Empty match operators are not allowed (hopefully temporary).";
    case Kind::ByteClass:
      return "Byte literals are not allowed.";
  }
  // Each listed kind returns above; this only serves a value outside the enumeration.
  return {};
}

}  // namespace korvane
