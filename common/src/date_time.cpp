#include "common/src/date_time.h"

#include <cstdio>

namespace korvane {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNanosPerDay = kSecondsPerDay * DateTime::kNanosPerSecond;

struct CivilDate {
  int64_t year;
  uint32_t month;
  uint32_t day;
};

// Proleptic Gregorian calendar over 400-year eras of 146097 days, with the
// year starting on March 1 so that the leap day ends it. Exact for any day
// count a DateTime can produce (and far beyond).
CivilDate civil_from_days(int64_t days_since_epoch) {
  int64_t z = days_since_epoch + 719'468;  // days since 0000-03-01
  int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  int64_t day_of_era = z - era * 146'097;  // [0, 146096]
  int64_t year_of_era = (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  int64_t month_from_march = (5 * day_of_year + 2) / 153;                                         // [0, 11]
  uint32_t day = static_cast<uint32_t>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  uint32_t month = static_cast<uint32_t>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{year, month, day};
}

int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  int64_t year_of_era = year - era * 400;
  int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

uint32_t days_in_month(int64_t year, uint32_t month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<DateTime> DateTime::from_local(const UtcDateTime& utc, int32_t offset_seconds) {
  if (utc.month < 1 || utc.month > 12 || utc.day < 1 || utc.day > days_in_month(utc.year, utc.month) ||
      utc.hour > 23 || utc.minute > 59 || utc.second > 59 || utc.nanosecond >= kNanosPerSecond) {
    return std::nullopt;
  }
  // A 32-bit year keeps the seconds far inside 64 bits; only the step to
  // nanoseconds can overflow.
  int64_t days = days_from_civil(utc.year, utc.month, utc.day);
  int64_t secs = days * kSecondsPerDay + int64_t{utc.hour} * 3'600 + int64_t{utc.minute} * 60 + utc.second -
                 offset_seconds;
  int64_t fraction = utc.nanosecond;
  // Below the epoch the fraction is taken from the next second up: in the
  // lowest second, secs * 10^9 alone already leaves the range.
  if (secs < 0 && fraction > 0) {
    secs += 1;
    fraction -= kNanosPerSecond;
  }
  int64_t nanos;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &nanos) || __builtin_add_overflow(nanos, fraction, &nanos)) {
    return std::nullopt;
  }
  return DateTime(nanos);
}

UtcDateTime DateTime::to_utc() const {
  // Floor division by remainder: days * kNanosPerDay itself can leave the
  // 64-bit range near the lower limit.
  int64_t days = nanos_ / kNanosPerDay;
  int64_t nanos_of_day = nanos_ % kNanosPerDay;
  if (nanos_of_day < 0) {
    nanos_of_day += kNanosPerDay;
    days -= 1;
  }
  CivilDate date = civil_from_days(days);
  int64_t secs_of_day = nanos_of_day / kNanosPerSecond;
  UtcDateTime utc;
  utc.year = static_cast<int32_t>(date.year);
  utc.month = static_cast<uint8_t>(date.month);
  utc.day = static_cast<uint8_t>(date.day);
  utc.hour = static_cast<uint8_t>(secs_of_day / 3'600);
  utc.minute = static_cast<uint8_t>(secs_of_day / 60 % 60);
  utc.second = static_cast<uint8_t>(secs_of_day % 60);
  utc.nanosecond = static_cast<uint32_t>(nanos_of_day % kNanosPerSecond);
  return utc;
}

std::string DateTime::diagnostic() const {
  UtcDateTime utc = to_utc();
  char buffer[48];
  int len = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u", static_cast<int>(utc.year),
                          unsigned{utc.month}, unsigned{utc.day}, unsigned{utc.hour}, unsigned{utc.minute},
                          unsigned{utc.second});
  std::string text(buffer, static_cast<size_t>(len));
  if (utc.nanosecond != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(utc.nanosecond));
    std::string digits(fraction);
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  text += 'Z';
  return text;
}

}  // namespace korvane
