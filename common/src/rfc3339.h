#pragma once
// RFC 3339 date-time text with its offset, read into a DateTime.
//
//   parse_rfc3339("2024-01-02T03:04:05+01:00") -> 2024-01-02T02:04:05Z
//   parse_rfc3339("2024-01-02T03:04:05.5Z")    -> with 500 ms
//   parse_rfc3339("2024-01-02")                -> none (no time, no offset)
#include <optional>
#include <string_view>

#include "common/src/date_time.h"

namespace korvane {

// "T" or "t" between date and time, an optional fraction (digits beyond the
// ninth are dropped), "Z", "z" or a "+HH:MM"/"-HH:MM" offset. None for other
// text and for instants outside the range of DateTime.
std::optional<DateTime> parse_rfc3339(std::string_view text);

}  // namespace korvane
