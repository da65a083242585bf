/*
 * Checks conversions between a signed 64-bit count of nanoseconds since the Unix epoch and
 * calendar fields, local readings, coarser units and text. Much of the weight lies on the two ends
 * of the range, in 1677 and 2262, where an intermediate product can overflow although the result
 * fits. Two roundings must be kept apart: calendar fields round down, so that the fraction is
 * never negative, while truncation and reading back in coarser units go toward zero.
 */
#include "common/src/date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace korvane {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(DateTimeTest, DiagnosticText) {
  struct Case {
    int64_t nanos;
    const char* text;
  };
  // The fraction is left out when zero and loses its trailing zeros otherwise. Before the epoch it
  // still counts forward: -1.5 s is second -2 plus 0.5 s, hence 23:59:58.5.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1'500'000'000, "1970-01-01T00:00:01.5Z"},
      {-1'500'000'000, "1969-12-31T23:59:58.5Z"},
      {1'704'164'645'678'000'000, "2024-01-02T03:04:05.678Z"},
      {951'782'400'000'000'000, "2000-02-29T00:00:00Z"},
      {kMax, "2262-04-11T23:47:16.854775807Z"},
      {kMin, "1677-09-21T00:12:43.145224192Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateTime::from_timestamp_nanos(c.nanos).diagnostic(), c.text) << c.nanos;
}

TEST(DateTimeTest, CalendarRoundTripsEveryDayBoundary) {
  // Each day of the representable range, at its first and last nanosecond,
  // maps to a calendar date and back, and consecutive days are one apart.
  constexpr int64_t kDay = 86'400 * DateTime::kNanosPerSecond;
  std::optional<UtcDateTime> previous;
  // Division goes toward zero, so the loop runs from day -106751 to day 106751. The partial day
  // that holds `kMin` lies before the first of these; other tests here cover that instant.
  for (int64_t day = kMin / kDay; day <= kMax / kDay; ++day) {
    for (int64_t offset : {int64_t{0}, kDay - 1}) {
      int64_t nanos;
      // The last day begins inside the range but ends after `kMax`, so its final nanosecond
      // overflows and is skipped.
      if (__builtin_mul_overflow(day, kDay, &nanos) || __builtin_add_overflow(nanos, offset, &nanos)) continue;
      UtcDateTime utc = DateTime::from_timestamp_nanos(nanos).to_utc();
      auto back = DateTime::from_utc(utc);
      ASSERT_TRUE(back.has_value()) << nanos;
      ASSERT_EQ(back->into_timestamp_nanos(), nanos);
      // Only first nanoseconds are compared, so `previous` is always the day before. The step must
      // be to the next day of the same month or to day 1 of the next month, December being
      // followed by January.
      if (offset == 0 && previous) {
        bool next_day = utc.day == previous->day + 1 && utc.month == previous->month;
        bool next_month = utc.day == 1 && (utc.month == previous->month + 1 || (utc.month == 1 && previous->month == 12));
        ASSERT_TRUE(next_day || next_month) << DateTime::from_timestamp_nanos(nanos).diagnostic();
      }
      if (offset == 0) previous = utc;
    }
  }
}

TEST(DateTimeTest, ToUtcFields) {
  UtcDateTime utc = DateTime::from_timestamp_nanos(kMin).to_utc();
  EXPECT_EQ(utc, (UtcDateTime{1677, 9, 21, 0, 12, 43, 145'224'192}));
  EXPECT_EQ(DateTime::from_timestamp_nanos(-1).to_utc(), (UtcDateTime{1969, 12, 31, 23, 59, 59, 999'999'999}));
}

TEST(DateTimeTest, FromUtcRefusesImpossibleDates) {
  // The leap year rule from both sides: 2024 divides by 4, while 1900 divides by 100 but not by
  // 400 and so has no 29 February.
  EXPECT_FALSE(DateTime::from_utc({2023, 2, 29, 0, 0, 0, 0}));
  EXPECT_TRUE(DateTime::from_utc({2024, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(DateTime::from_utc({1900, 2, 29, 0, 0, 0, 0}));
  EXPECT_FALSE(DateTime::from_utc({2024, 13, 1, 0, 0, 0, 0}));
  EXPECT_FALSE(DateTime::from_utc({2024, 1, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(DateTime::from_utc({2024, 1, 1, 24, 0, 0, 0}));
  EXPECT_FALSE(DateTime::from_utc({2024, 1, 1, 0, 0, 0, 1'000'000'000}));
  // Outside the nanosecond range, on either side and far away.
  EXPECT_FALSE(DateTime::from_utc({2262, 4, 11, 23, 47, 16, 854'775'808}));
  EXPECT_TRUE(DateTime::from_utc({2262, 4, 11, 23, 47, 16, 854'775'807}));
  EXPECT_FALSE(DateTime::from_utc({1677, 9, 21, 0, 12, 43, 145'224'191}));
  // Years this far out overflow 64 bits once turned into nanoseconds, so they must come back as a
  // refusal, not as a wrapped instant.
  EXPECT_FALSE(DateTime::from_utc({std::numeric_limits<int32_t>::max(), 12, 31, 23, 59, 59, 0}));
  EXPECT_FALSE(DateTime::from_utc({std::numeric_limits<int32_t>::min(), 1, 1, 0, 0, 0, 0}));
}

// In the lowest second the whole seconds alone are below the range; the
// fraction brings the instant back inside.
TEST(DateTimeTest, FromUtcReachesEveryInstantOfTheLowestSecond) {
  struct Case {
    uint32_t nanosecond;
    int64_t nanos;
  };
  // Second 43 starts at -9'223'372'037 s, which is 145'224'192 ns below `kMin`. Multiplying the
  // seconds out first would overflow, yet adding that fraction lands exactly on `kMin`.
  const Case cases[] = {
      {145'224'192, kMin},
      {145'224'193, kMin + 1},
      {999'999'999, kMin + (999'999'999 - 145'224'192)},
  };
  for (const Case& c : cases) {
    auto instant = DateTime::from_utc({1677, 9, 21, 0, 12, 43, c.nanosecond});
    ASSERT_TRUE(instant.has_value()) << c.nanosecond;
    EXPECT_EQ(instant->into_timestamp_nanos(), c.nanos);
  }
  EXPECT_EQ(DateTime::from_utc(DateTime::from_timestamp_nanos(kMin).to_utc())->into_timestamp_nanos(), kMin);
  // The next whole second is -9'223'372'036 s, the lowest one that fits without help from a
  // fraction.
  EXPECT_EQ(DateTime::from_utc({1677, 9, 21, 0, 12, 44, 0})->into_timestamp_nanos(), kMin + 854'775'808);
  EXPECT_EQ(DateTime::from_utc({1969, 12, 31, 23, 59, 59, 1})->into_timestamp_nanos(), -999'999'999);
}

TEST(DateTimeTest, FromLocalChecksTheInstantNotTheReading) {
  // The offset is in seconds and is subtracted from the reading: 23:12:43 at -3'600 is 00:12:43
  // UTC the next day, exactly `kMin`. Taken as UTC, the reading itself would be out of range.
  EXPECT_EQ(DateTime::from_local({1677, 9, 20, 23, 12, 43, 145'224'192}, -3'600)->into_timestamp_nanos(), kMin);
  EXPECT_EQ(DateTime::from_local({2262, 4, 12, 0, 47, 16, 854'775'807}, 3'600)->into_timestamp_nanos(), kMax);
  // The opposite case: the reading alone would be `kMax`, but an offset of -1 puts the instant one
  // second past it.
  EXPECT_FALSE(DateTime::from_local({2262, 4, 11, 23, 47, 16, 854'775'807}, -1));
  EXPECT_EQ(DateTime::from_local({1970, 1, 1, 1, 0, 0, 0}, 3'600)->into_timestamp_nanos(), 0);
}

TEST(DateTimeTest, CheckedConstructionFromCoarserUnits) {
  EXPECT_EQ(DateTime::from_timestamp_secs(1)->into_timestamp_nanos(), 1'000'000'000);
  EXPECT_EQ(DateTime::from_timestamp_millis(-1500)->into_timestamp_nanos(), -1'500'000'000);
  EXPECT_EQ(DateTime::from_timestamp_micros(7)->into_timestamp_nanos(), 7'000);
  // The largest counts that still fit, and the first that do not.
  EXPECT_TRUE(DateTime::from_timestamp_secs(kMax / 1'000'000'000));
  // The quotient is 9'223'372'036, and one more second multiplies out to a value above `kMax`. On
  // the negative side the quotient is also cut toward zero, so subtracting one passes `kMin`.
  EXPECT_FALSE(DateTime::from_timestamp_secs(kMax / 1'000'000'000 + 1));
  EXPECT_TRUE(DateTime::from_timestamp_secs(kMin / 1'000'000'000));
  EXPECT_FALSE(DateTime::from_timestamp_secs(kMin / 1'000'000'000 - 1));
  EXPECT_FALSE(DateTime::from_timestamp_millis(kMax / 1'000'000 + 1));
  EXPECT_FALSE(DateTime::from_timestamp_micros(kMin / 1'000 - 1));
  // Here the count is a valid 64-bit number, but scaling it to nanoseconds overflows by far.
  EXPECT_FALSE(DateTime::from_timestamp_secs(kMax));
  EXPECT_FALSE(DateTime::from_timestamp_micros(kMin));
}

TEST(DateTimeTest, ReadingBackAndTruncationGoTowardZero) {
  DateTime minus = DateTime::from_timestamp_nanos(-1'500'000'000);
  // -1.5 s becomes -1 s, not -2 s, unlike the calendar fields, which would show second 58.
  EXPECT_EQ(minus.truncate(DatePrecision::Seconds).into_timestamp_nanos(), -1'000'000'000);
  EXPECT_EQ(minus.into_timestamp_secs(), -1);
  DateTime plus = DateTime::from_timestamp_nanos(1'999'999'999);
  EXPECT_EQ(plus.truncate(DatePrecision::Seconds).into_timestamp_nanos(), 1'000'000'000);
  EXPECT_EQ(plus.truncate(DatePrecision::Milliseconds).into_timestamp_nanos(), 1'999'000'000);
  EXPECT_EQ(plus.truncate(DatePrecision::Microseconds).into_timestamp_nanos(), 1'999'999'000);
  EXPECT_EQ(plus.truncate(DatePrecision::Nanoseconds), plus);
  EXPECT_EQ(plus.into_timestamp_millis(), 1'999);
  EXPECT_EQ(DateTime::from_timestamp_nanos(-1'999).into_timestamp_micros(), -1);
  // Going toward zero keeps the result in range even for `kMin`; rounding down would need
  // -9'223'372'037 s, which does not fit.
  EXPECT_EQ(DateTime::from_timestamp_nanos(kMin).truncate(DatePrecision::Seconds).into_timestamp_nanos(),
            -9'223'372'036'000'000'000);
  EXPECT_EQ(DateTime::from_timestamp_nanos(kMax).truncate(DatePrecision::Seconds).into_timestamp_nanos(),
            9'223'372'036'000'000'000);
  EXPECT_LT(DateTime::from_timestamp_nanos(-1), DateTime());
}

}  // namespace
}  // namespace korvane
