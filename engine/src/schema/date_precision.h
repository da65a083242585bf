#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/src/date_time.h"

namespace korvane {

// Names of DatePrecision, the precision at which a date field keeps its
// values. Debug name: "Seconds", "Milliseconds", ...
constexpr std::string_view date_precision_debug_name(DatePrecision precision) {
  switch (precision) {
    case DatePrecision::Seconds: return "Seconds";
    case DatePrecision::Milliseconds: return "Milliseconds";
    case DatePrecision::Microseconds: return "Microseconds";
    case DatePrecision::Nanoseconds: return "Nanoseconds";
  }
  return "?";
}

// The name in the schema JSON: "seconds", "milliseconds", ...
constexpr std::string_view date_precision_json_name(DatePrecision precision) {
  switch (precision) {
    case DatePrecision::Seconds: return "seconds";
    case DatePrecision::Milliseconds: return "milliseconds";
    case DatePrecision::Microseconds: return "microseconds";
    case DatePrecision::Nanoseconds: return "nanoseconds";
  }
  return "?";
}

// Exact, case-sensitive inverse of date_precision_json_name.
constexpr std::optional<DatePrecision> date_precision_from_json_name(std::string_view name) {
  if (name == "seconds") return DatePrecision::Seconds;
  if (name == "milliseconds") return DatePrecision::Milliseconds;
  if (name == "microseconds") return DatePrecision::Microseconds;
  if (name == "nanoseconds") return DatePrecision::Nanoseconds;
  return std::nullopt;
}

}  // namespace korvane
