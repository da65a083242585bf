#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// How finely a date field keeps its values. The codes are stored in schemas.
enum class DatePrecision : uint8_t { Seconds = 0, Milliseconds = 1, Microseconds = 2, Nanoseconds = 3 };

// A UTC calendar date and time. Fields hold their usual ranges: month 1-12,
// day 1-31, hour 0-23, minute and second 0-59, nanosecond below 10^9.
struct UtcDateTime {
  int32_t year = 1970;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  uint32_t nanosecond = 0;

  bool operator==(const UtcDateTime&) const = default;
};

// A point in time: signed nanoseconds since 1970-01-01T00:00:00 UTC, about
// the years 1677 to 2262. A plain value, safe to copy and share.
//
// Every construction from a coarser unit is checked: a count whose
// nanoseconds leave the 64-bit range has no DateTime. Input from users and
// files must come in through these, never through an unchecked multiply.
class DateTime {
 public:
  static constexpr int64_t kNanosPerMicro = 1'000;
  static constexpr int64_t kNanosPerMilli = 1'000'000;
  static constexpr int64_t kNanosPerSecond = 1'000'000'000;

  constexpr DateTime() = default;

  static constexpr DateTime from_timestamp_nanos(int64_t nanos) { return DateTime(nanos); }
  static std::optional<DateTime> from_timestamp_micros(int64_t micros) { return scaled(micros, kNanosPerMicro); }
  static std::optional<DateTime> from_timestamp_millis(int64_t millis) { return scaled(millis, kNanosPerMilli); }
  static std::optional<DateTime> from_timestamp_secs(int64_t secs) { return scaled(secs, kNanosPerSecond); }
  // The instant of a calendar date and time; nothing when a field is out of
  // its range (February 30 included) or the instant is not representable.
  static std::optional<DateTime> from_utc(const UtcDateTime& utc) { return from_local(utc, 0); }
  // The instant of a local date and time `offset_seconds` east of UTC: the
  // range check applies to the instant, not to the local reading.
  static std::optional<DateTime> from_local(const UtcDateTime& local, int32_t offset_seconds);

  // Reading back divides and truncates toward zero.
  constexpr int64_t into_timestamp_nanos() const { return nanos_; }
  constexpr int64_t into_timestamp_micros() const { return nanos_ / kNanosPerMicro; }
  constexpr int64_t into_timestamp_millis() const { return nanos_ / kNanosPerMilli; }
  constexpr int64_t into_timestamp_secs() const { return nanos_ / kNanosPerSecond; }

  // Drops what lies below `precision`, toward zero (-1.5 s becomes -1 s).
  constexpr DateTime truncate(DatePrecision precision) const {
    int64_t unit = unit_nanos(precision);
    return DateTime(nanos_ - nanos_ % unit);
  }

  // The calendar date and time in UTC; every value has one.
  UtcDateTime to_utc() const;
  // RFC 3339 in UTC: "2024-01-02T03:04:05Z", with ".5" style nanoseconds
  // (trailing zeros removed) only when they are not zero.
  std::string diagnostic() const;

  constexpr auto operator<=>(const DateTime&) const = default;

 private:
  constexpr explicit DateTime(int64_t nanos) : nanos_(nanos) {}
  static std::optional<DateTime> scaled(int64_t count, int64_t unit_in_nanos) {
    int64_t nanos;
    if (__builtin_mul_overflow(count, unit_in_nanos, &nanos)) return std::nullopt;
    return DateTime(nanos);
  }
  static constexpr int64_t unit_nanos(DatePrecision precision) {
    switch (precision) {
      case DatePrecision::Seconds: return kNanosPerSecond;
      case DatePrecision::Milliseconds: return kNanosPerMilli;
      case DatePrecision::Microseconds: return kNanosPerMicro;
      case DatePrecision::Nanoseconds: return 1;
    }
    return 1;
  }

  int64_t nanos_ = 0;
};

}  // namespace korvane
