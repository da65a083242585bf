/*
 * Renders a JSON failure for users and for diagnostics, and attaches a position to errors raised
 * without one.
 */
#include "common/src/json_error.h"

#include "common/src/korvane_error.h"
#include "common/src/number_text.h"

namespace korvane {

std::string JsonError::to_text() const {
  if (!has_position()) return message_;
  std::string out = message_;
  out += " at line ";
  append_u64(out, position_.line);
  out += " column ";
  append_u64(out, position_.column);
  return out;
}

std::string JsonError::diagnostic() const {
  std::string out = "Error(";
  out += debug_quote(message_);
  out += ", line: ";
  append_u64(out, position_.line);
  out += ", column: ";
  append_u64(out, position_.column);
  out += ')';
  return out;
}

JsonError JsonError::with_position(JsonPosition position) const& {
  JsonError copy = *this;
  return std::move(copy).with_position(position);
}

JsonError JsonError::with_position(JsonPosition position) && {
  // The first position wins, so an outer caller cannot replace the more exact place recorded
  // deeper down.
  if (!has_position()) position_ = position;
  return std::move(*this);
}

}  // namespace korvane
