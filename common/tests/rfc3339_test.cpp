/*
 * Checks the conversion of RFC 3339 text to signed 64-bit nanoseconds since 1970, a range from
 * September 1677 to April 2262. One parser gives an optional date; the checked one also tells
 * malformed text from well-formed instants that do not fit.
 */
#include "common/src/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvane {
namespace {

// The offset is subtracted to reach UTC: 03:04:05+01:00 equals 02:04:05Z, and 23:59:59-00:30 on
// the last day of 1969 is 1799 seconds after the epoch. Fraction digits beyond the ninth are
// dropped, and lower-case t and z are accepted.
TEST(Rfc3339Test, ReadsInstantsInUtc) {
  struct Case {
    const char* text;
    int64_t nanos;
  };
  // In the row with .5 the whole second alone lies below INT64_MIN and only the fraction brings it
  // back: the minimum falls at .145224192, and .5 is 354775808 ns later. Scaling seconds to
  // nanoseconds before adding the fraction would overflow.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01t00:00:01z", 1'000'000'000},
      {"2024-01-02T03:04:05+01:00", 1704161045'000'000'000},
      {"2024-01-02T02:04:05Z", 1704161045'000'000'000},
      {"2024-01-02T02:04:05.5Z", 1704161045'500'000'000},
      {"2024-01-02T02:04:05.123456789123Z", 1704161045'123'456'789},
      {"1969-12-31T23:59:59-00:30", 1'799'000'000'000},
      {"1969-12-31T23:59:59.999999999Z", -1},
      // At the ends of the range: the local reading lies outside it, the
      // instant inside; and the lowest second with a fraction.
      {"1677-09-20T23:12:43.145224192-01:00", INT64_MIN},
      {"1677-09-21T00:12:43.5Z", INT64_MIN + 354'775'808},
      {"2262-04-12T00:47:16.854775807+01:00", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<DateTime> date = parse_rfc3339(c.text);
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(date->into_timestamp_nanos(), c.nanos);
  }
}

TEST(Rfc3339Test, RefusesOtherText) {
  // The last four texts are one nanosecond beyond either end, with and without an offset, so the
  // range must be judged on the UTC instant. The zone is mandatory, its offset needs a colon, and
  // second 60 is refused.
  for (const char* text : {"", "yesterday", "2024-01-02", "2024-01-02T03:04:05", "2024-01-02 03:04:05Z",
                           "2024-13-02T03:04:05Z", "2024-02-30T03:04:05Z", "2024-01-02T24:00:00Z",
                           "2024-01-02T03:04:05.Z", "2024-01-02T03:04:05+0100", "2024-01-02T03:04:05Z ",
                           "24-01-02T03:04:05Z", "2024-01-02T03:04:60Z", "9999-01-01T00:00:00Z",
                           "2262-04-11T23:47:16.854775808Z", "2262-04-12T00:47:16.854775808+01:00",
                           "1677-09-21T00:12:43.145224191Z", "1677-09-20T23:12:43.145224191-01:00"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339(text), std::nullopt);
  }
}

// Calendar errors such as 29 February 2023 are Invalid, while the year 0000 is well formed and
// merely too early.
TEST(Rfc3339Test, TellsMalformedTextFromInstantsOutOfRange) {
  struct Case {
    const char* text;
    Rfc3339Error error;
  };
  const Case cases[] = {
      {"yesterday", Rfc3339Error::Invalid},
      {"2023-02-29T00:00:00Z", Rfc3339Error::Invalid},
      {"2024-04-31T00:00:00Z", Rfc3339Error::Invalid},
      {"2024-00-01T00:00:00Z", Rfc3339Error::Invalid},
      {"9999-01-01T00:00:00Z", Rfc3339Error::OutOfRange},
      {"0000-01-01T00:00:00Z", Rfc3339Error::OutOfRange},
      {"2262-04-11T23:47:16.854775808Z", Rfc3339Error::OutOfRange},
  };
  for (const Case& c : cases) {
    auto date = parse_rfc3339_checked(c.text);
    ASSERT_FALSE(date.has_value()) << c.text;
    EXPECT_EQ(date.error(), c.error) << c.text;
  }
  EXPECT_EQ(rfc3339_error_debug(Rfc3339Error::OutOfRange), "Rfc3339Error(OutOfRange)");
  // The counterpart to the refused date above: 2024 is a leap year, so its 29 February is read.
  EXPECT_EQ(parse_rfc3339_checked("2024-02-29T00:00:00Z")->into_timestamp_secs(), 1709164800);
}

}  // namespace
}  // namespace korvane
