/*
 * Parses a timestamp in one left-to-right pass: small helpers each consume a piece at a shared
 * position and report failure, and the parser gives up at the first mismatch. The collected fields
 * and the zone offset then go to DateTime, whose refusal is sorted into a malformed date or an
 * unrepresentable instant. The optional-returning variant drops that distinction.
 */
#include "common/src/rfc3339.h"

#include <cstdint>

namespace korvane {

namespace {

// Reads exactly `width` digits at `pos`.
bool read_digits(std::string_view text, size_t& pos, size_t width, uint32_t& value) {
  // Checked up front, so the loop below never reads past the end; `pos` moves only on success.
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < width; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  pos += width;
  return true;
}

uint32_t days_in_month(uint32_t year, uint32_t month) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 and 2024 are leap years, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Requires a month from 1 to 12, as it indexes the table.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

bool expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<DateTime> parse_rfc3339(std::string_view text) {
  auto date = parse_rfc3339_checked(text);
  if (!date) return std::nullopt;
  return *date;
}

std::string rfc3339_error_debug(Rfc3339Error error) {
  return error == Rfc3339Error::Invalid ? "Rfc3339Error(Invalid)" : "Rfc3339Error(OutOfRange)";
}

tl::expected<DateTime, Rfc3339Error> parse_rfc3339_checked(std::string_view text) {
  const auto invalid = tl::unexpected(Rfc3339Error::Invalid);
  size_t pos = 0;
  uint32_t year, month, day, hour, minute, second;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') || !read_digits(text, pos, 2, month) ||
      !expect(text, pos, '-') || !read_digits(text, pos, 2, day)) {
    return invalid;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return invalid;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') || !read_digits(text, pos, 2, minute) ||
      !expect(text, pos, ':') || !read_digits(text, pos, 2, second)) {
    return invalid;
  }
  uint32_t nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Nine digits at most reach 999999999, which fits in 32 bits; later digits are consumed but
      // ignored.
      if (digits < 9) nanosecond = nanosecond * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return invalid;
    // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
    // times, giving 500000000.
    for (size_t i = digits; i < 9; ++i) nanosecond *= 10;
  }
  if (pos >= text.size()) return invalid;
  int64_t offset_seconds = 0;
  char zone = text[pos++];
  if (zone == '+' || zone == '-') {
    uint32_t offset_hour, offset_minute;
    if (!read_digits(text, pos, 2, offset_hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return invalid;
    }
    // "+01:30" gives (1 * 60 + 30) * 60 = 5400 seconds.
    offset_seconds = (int64_t{offset_hour} * 60 + offset_minute) * 60;
    if (zone == '-') offset_seconds = -offset_seconds;
  } else if (zone != 'Z' && zone != 'z') {
    return invalid;
  }
  // Text left after the zone makes the whole input invalid.
  if (pos != text.size()) return invalid;
  UtcDateTime local{static_cast<int32_t>(year), static_cast<uint8_t>(month),  static_cast<uint8_t>(day),
                    static_cast<uint8_t>(hour), static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                    nanosecond};
  // Second 60 is refused, so leap seconds are not accepted. A zero month or day passes here and is
  // left to the check after the conversion.
  if (month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59) return invalid;
  // The offset applies before the range check: a local reading outside the
  // range may still name an instant inside it.
  // A day the month lacks is refused here too; any other refusal is an
  // instant outside DateTime.
  auto date = DateTime::from_local(local, static_cast<int32_t>(offset_seconds));
  if (!date) {
    // Month 0 must be tested before days_in_month, which would index before its table. 2023-02-29
    // ends here as Invalid, since 29 > 28.
    if (month == 0 || day == 0 || day > days_in_month(year, month)) return invalid;
    return tl::unexpected(Rfc3339Error::OutOfRange);
  }
  return *date;
}

}  // namespace korvane
