/*
 * Feeds tables of good and bad JSON to two readers of request values: the "missing" number of an
 * avg record, read through the whole request path, and read_direction, called on JSON values
 * directly. Both tests turn the outcome into one string, the value read or the error message, so a
 * single comparison per row covers success and failure.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/aggregation/request_record.h"
#include "engine/tests/aggregation/request_test_util.h"

namespace korvane {
namespace {

using test_support::read_record_of;

TEST(RequestValuesTest, NumberOrNumericText) {
  struct Case {
    std::string missing;
    std::string expected;
  };
  // 18446744073709551615 is 2^64-1, which a double can't hold; it rounds to 2^64 and prints as
  // 1.8446744073709552e+19. Text that isn't a number gets the parse message, while text that reads
  // as NaN or infinite gets the other one, and "1e400" belongs there because it exceeds the double
  // range.
  const std::vector<Case> cases = {
      {"1", "1"},
      {"-2.5", "-2.5"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {R"("0.5")", "0.5"},
      {R"("+1e3")", "1000"},
      {R"("-.5")", "-0.5"},
      {R"("5.")", "5"},
      {R"("1E-2")", "0.01"},
      {R"(" 1")", R"(Failed to parse f64 from string: " 1")"},
      {R"("1,5")", R"(Failed to parse f64 from string: "1,5")"},
      {R"("")", R"(Failed to parse f64 from string: "")"},
      {R"("1_000")", R"(Failed to parse f64 from string: "1_000")"},
      {R"("a\"b")", R"(Failed to parse f64 from string: "a\"b")"},
      {R"("NaN")", R"(Value is not a valid f64 (NaN or Infinity): "NaN")"},
      {R"("inf")", R"(Value is not a valid f64 (NaN or Infinity): "inf")"},
      {R"("-Infinity")", R"(Value is not a valid f64 (NaN or Infinity): "-Infinity")"},
      {R"("1e400")", R"(Value is not a valid f64 (NaN or Infinity): "1e400")"},
      {"true", "invalid type: boolean `true`, expected a string or a float"},
      {"[]", "invalid type: sequence, expected a string or a float"},
      {"{}", "invalid type: map, expected a string or a float"},
  };
  for (const Case& c : cases) {
    auto avg = read_record_of<AverageAggregation>("avg", R"({"field": "x", "missing": )" + c.missing + "}");
    std::string got;
    if (avg) {
      char buffer[64];
      // Seventeen significant digits tell any two doubles apart. A new row whose value has no
      // short form must list all of them: 0.1 would print as 0.10000000000000001.
      std::snprintf(buffer, sizeof(buffer), "%.17g", *avg->missing);
      got = buffer;
    } else {
      got = avg.error();
    }
    EXPECT_EQ(got, c.expected) << c.missing;
  }
}

TEST(RequestValuesTest, DirectionForms) {
  struct Case {
    JsonValue value;
    std::string expected;
  };
  // The object form takes exactly one key, whose value must be null, as in {"desc": null}. Names
  // are matched with their case, so "ASC" is refused.
  const std::vector<Case> cases = {
      {JsonValue("asc"), "asc"},
      {JsonValue("desc"), "desc"},
      {JsonValue(JsonObject{{"desc", JsonValue()}}), "desc"},
      {JsonValue("ASC"), "unknown variant `ASC`, expected `asc` or `desc`"},
      {JsonValue(JsonObject{}), "invalid value: map, expected map with a single key"},
      {JsonValue(JsonObject{{"asc", JsonValue("x")}}), "invalid type: string \"x\", expected unit"},
      {JsonValue(JsonArray{}), "invalid type: sequence, expected string or map"},
      {JsonValue(), "invalid type: null, expected string or map"},
  };
  for (const Case& c : cases) {
    auto direction = read_direction(c.value);
    EXPECT_EQ(direction ? order_direction_name(*direction) : direction.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace korvane
