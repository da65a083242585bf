/*
 * Holds a date field's switches, all off by default, and its precision of seconds; two are equal
 * when every member matches.
 */
#pragma once

#include <string>

#include "engine/src/schema/date_precision.h"

namespace korvane {

// Options of a date field.
struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DatePrecision precision = DatePrecision::Seconds;

  bool operator==(const DateOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
