/*
 * Checks the in-memory JSON model: which kind a number or value takes when built, what its typed
 * accessors return, and how objects treat repeated keys. Objects keep members in insertion order,
 * duplicates included, until a sort is asked for. The last test joins these with the parser and
 * compact writer to show that sorting reaches nested objects and leaves the source of a copy
 * alone.
 */
#include "common/src/json_value.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"

namespace korvane {
namespace {

TEST(JsonValueTest, NumberConversions) {
  struct Case {
    JsonNumber number;
    std::optional<uint64_t> as_u64;
    std::optional<int64_t> as_i64;
    double as_f64;
  };
  // An accessor answers only when the number fits its type: UINT64_MAX has no i64 reading, and 2.0
  // has no integer reading at all. As a double, UINT64_MAX rounds up to 2 to the power 64, hence
  // the expected value ending in 616.
  const std::vector<Case> cases = {
      {JsonNumber::from_u64(5), 5, 5, 5.0},
      {JsonNumber::from_u64(UINT64_MAX), UINT64_MAX, std::nullopt, 18446744073709551616.0},
      {JsonNumber::from_i64(-5), std::nullopt, -5, -5.0},
      {JsonNumber::from_f64(2.0), std::nullopt, std::nullopt, 2.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.number.as_u64(), c.as_u64) << c.number.text();
    EXPECT_EQ(c.number.as_i64(), c.as_i64) << c.number.text();
    EXPECT_EQ(c.number.as_f64(), c.as_f64) << c.number.text();
  }
  // A non-negative signed value is the same number as its unsigned reading.
  EXPECT_TRUE(JsonNumber::from_i64(7).is_u64());
  EXPECT_EQ(JsonNumber::from_i64(7), JsonNumber::from_u64(7));
  // Kinds are part of equality: 2 and 2.0 are different numbers.
  EXPECT_NE(JsonNumber::from_u64(2), JsonNumber::from_f64(2.0));
  // Zeros compare equal whatever their sign, although the writer prints them differently.
  EXPECT_EQ(JsonValue(-0.0), JsonValue(0.0));
}

TEST(JsonValueTest, ConstructorsPickTheKind) {
  EXPECT_TRUE(JsonValue().is_null());
  EXPECT_TRUE(JsonValue(nullptr).is_null());
  EXPECT_TRUE(JsonValue(true).is_bool());
  EXPECT_TRUE(JsonValue("text").is_string());
  EXPECT_TRUE(JsonValue(std::string_view("text")).is_string());
  EXPECT_TRUE(JsonValue(3).as_number()->is_u64());
  EXPECT_TRUE(JsonValue(-3).as_number()->is_i64());
  EXPECT_TRUE(JsonValue(uint32_t{3}).as_number()->is_u64());
  EXPECT_TRUE(JsonValue(3.0f).as_number()->is_f64());
  // Asking for the wrong kind gives a null pointer or an empty optional, not a converted value.
  EXPECT_EQ(JsonValue(true).as_string(), nullptr);
  EXPECT_EQ(JsonValue("x").as_bool(), std::nullopt);
  EXPECT_EQ(JsonValue("x").as_u64(), std::nullopt);
}

TEST(JsonValueTest, ObjectViews) {
  // With "a" present twice, find returns the later member and find_first the earlier one.
  JsonObject object{{"b", 1}, {"a", 2}, {"\xC3\xA9", 3}, {"B", 4}, {"a", 5}};
  EXPECT_EQ(*object.find("a")->as_u64(), 5u);
  EXPECT_EQ(*object.find_first("a")->as_u64(), 2u);

  // Assigning changes the member that find sees, the later "a", and adds nothing. Only "c" is new,
  // so the five members become six.
  object.insert_or_assign("a", 6);
  EXPECT_EQ(*object.find("a")->as_u64(), 6u);
  EXPECT_EQ(*object.find_first("a")->as_u64(), 2u);
  object.insert_or_assign("c", 7);
  EXPECT_EQ(object.size(), 6u);

  // Ascending byte order (upper case before lower case, non-ASCII last),
  // the later of equal keys kept.
  object.sort_keys_later_wins();
  std::vector<std::string> keys;
  for (const JsonMember& member : object) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b", "c", "\xC3\xA9"}));
  EXPECT_EQ(*object.find("a")->as_u64(), 6u);
}

TEST(JsonValueTest, NestedSortAndDeepCopy) {
  auto value = parse_json(R"({"z": [{"y": 1, "x": 2}], "a": {"d": 1, "c": 2, "d": 3}})");
  ASSERT_TRUE(value);
  JsonValue copy = *value;
  // The sort also goes through arrays, so the object inside "z" is reordered, and "d" keeps its
  // later value 3.
  copy.as_object()->sort_keys_later_wins_recursively();
  EXPECT_EQ(json_compact_text(copy), R"({"a":{"c":2,"d":3},"z":[{"x":2,"y":1}]})");
  // The original is untouched by changes to its copy.
  EXPECT_EQ(json_compact_text(*value), R"({"z":[{"y":1,"x":2}],"a":{"d":1,"c":2,"d":3}})");
  EXPECT_NE(copy, *value);
}

}  // namespace
}  // namespace korvane
