#pragma once
// RFC 3339 date-time text with its offset, read into a DateTime.
//
//   parse_rfc3339("2024-01-02T03:04:05+01:00") -> 2024-01-02T02:04:05Z
//   parse_rfc3339("2024-01-02T03:04:05.5Z")    -> with 500 ms
//   parse_rfc3339("2024-01-02")                -> none (no time, no offset)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/src/date_time.h"

namespace korvane {

// "T" or "t" between date and time, an optional fraction (digits beyond the
// ninth are dropped), "Z", "z" or a "+HH:MM"/"-HH:MM" offset. None for other
// text and for instants outside the range of DateTime.
std::optional<DateTime> parse_rfc3339(std::string_view text);

// Why text is no RFC 3339 date-time: not of its shape (or a field beyond its
// range), or an instant that DateTime cannot hold.
enum class Rfc3339Error : uint8_t { Invalid, OutOfRange };
// "Rfc3339Error(Invalid)", "Rfc3339Error(OutOfRange)".
std::string rfc3339_error_debug(Rfc3339Error error);
tl::expected<DateTime, Rfc3339Error> parse_rfc3339_checked(std::string_view text);

}  // namespace korvane
