/*
 * Pins down how typed records and single values are taken out of JSON, and the exact wording and
 * columns of the refusals. Two helpers act as sample readers: one walks an object by hand with the
 * streaming reader, the other describes its fields in a table and hands them to read_json_record.
 * Both gather fields into optionals first, so absence can be told from a real value. The other
 * tests check the refusal texts on their own and the conversions that start from an already built
 * JsonValue, where errors carry no position.
 */
#include "common/src/json_record.h"

#include <gtest/gtest.h>

#include <array>

namespace korvane {
namespace {

// A small record reader as the meta and schema readers write them: "id"
// (u32) required, "name" (string) required, "ratio" (f64) optional, null
// reading as absent, other keys skipped.
struct Record {
  uint32_t id;
  std::string name;
  std::optional<double> ratio;
};

// The steps depend on their order: open the object, loop until next_key yields an empty optional,
// close the object, require the fields, finish. A failing step returns its error at once, so the
// caller sees the first problem in that order and no partly filled record.
JsonResult<Record> read_record(std::string_view text) {
  JsonReader reader(text, 128);
  // An empty optional marks a field not seen yet. A plain uint32_t could not do that, because 0 is
  // a valid id.
  std::optional<uint32_t> id;
  std::optional<std::string> name;
  std::optional<double> ratio;
  bool ratio_seen = false;
  KV_CHECK(reader.begin_object());
  // A key that matches no branch has its value left unread here, and the reader passes over it
  // while moving on. The skipped text must still be valid JSON, as the broken nested "extra" value
  // in the cases below shows.
  while (auto key = KV_TRY(reader.next_key())) {
    if (*key == "id") {
      // This must come before the value is read. Afterwards the first id would already be
      // overwritten, and the error position would lie behind the second value instead of behind
      // the second key.
      KV_CHECK(json_check_unset(reader, id, "id"));
      id = KV_TRY(read_json_u32(reader));
    } else if (*key == "name") {
      KV_CHECK(json_check_unset(reader, name, "name"));
      name = KV_TRY(read_json_string(reader));
    } else if (*key == "ratio") {
      // A flag is needed because a null leaves ratio empty: with {"ratio": null, "ratio": 1} a
      // test for an unset optional would miss the duplicate.
      if (ratio_seen) return json_fail(reader.object_error(json_duplicate_field("ratio")));
      ratio_seen = true;
      // A null is consumed by the check itself, so a number is read only when the check found
      // none.
      if (!KV_TRY(read_json_null_if_present(reader))) ratio = KV_TRY(read_json_f64(reader));
    }
  }
  KV_CHECK(reader.end_object());
  Record record{};
  // When both required fields are absent, the order of these two lines decides that `id` is the
  // one named.
  record.id = KV_TRY(json_require(reader, std::move(id), "id"));
  record.name = KV_TRY(json_require(reader, std::move(name), "name"));
  record.ratio = ratio;
  // Coming after the require checks, this lets a missing field be reported ahead of any stray text
  // behind the object.
  KV_CHECK(reader.finish());
  return record;
}

TEST(JsonRecordTest, RecordReaderErrors) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Columns count the characters consumed so far. A scalar of the wrong type is consumed before it
  // is refused: in {"id": "1" the string fills columns 8 to 10, so the error says 10. An array is
  // refused before its bracket is consumed: the one for "name" opens at column 19 and the error
  // says 18, and a top-level [1] gives column 0.
  const std::vector<Case> cases = {
      // Missing fields are noticed after the closing brace.
      {R"({"name": "a"})", "missing field `id` at line 1 column 13"},
      {R"({"name": "a"}  )", "missing field `id` at line 1 column 13"},
      // A duplicate is noticed after the key and the whitespace after it.
      {R"({"id": 1, "id": 2})", "duplicate field `id` at line 1 column 14"},
      {R"({"id": 1, "id"  : 2})", "duplicate field `id` at line 1 column 16"},
      {R"({"ratio": 1, "ratio": 2, "id": 1})", "duplicate field `ratio` at line 1 column 20"},
      {R"({"id": "1", "name": "a"})", "invalid type: string \"1\", expected u32 at line 1 column 10"},
      {R"({"id": 1.0, "name": "a"})", "invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
      {R"({"id": -1, "name": "a"})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
      {R"({"id": 4294967296, "name": "a"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"id": 1, "name": 7})", "invalid type: integer `7`, expected a string at line 1 column 19"},
      {R"({"id": 1, "name": ["x"]})", "invalid type: sequence, expected a string at line 1 column 18"},
      {R"({"id": 1, "name": "a", "ratio": true})", "invalid type: boolean `true`, expected f64 at line 1 column 36"},
      {R"([1])", "invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"id": 1, "name": "a", "extra": {"deep": [1, 2, {]}})", "key must be a string at line 1 column 50"},
  };
  for (const auto& c : cases) {
    auto record = read_record(c.text);
    // Asserting here stops the test before error() is asked of a record that was read
    // successfully.
    ASSERT_FALSE(record) << c.text;
    EXPECT_EQ(record.error().to_text(), c.expected) << c.text;
  }
  // 4294967295 is the largest u32, one below the value refused above. The fields come in another
  // order than in the struct, and the unknown key comes first.
  auto good = read_record(R"({"extra": [1, {"x": null}], "name": "n", "ratio": null, "id": 4294967295})");
  ASSERT_TRUE(good) << good.error().to_text();
  EXPECT_EQ(good->id, 4294967295u);
  EXPECT_EQ(good->name, "n");
  EXPECT_FALSE(good->ratio.has_value());
  // Zero and the empty string count as present values, and the integer 3 is accepted where an f64
  // is wanted.
  auto with_ratio = read_record(R"({"id": 0, "name": "", "ratio": 3})");
  ASSERT_TRUE(with_ratio);
  EXPECT_EQ(with_ratio->ratio, 3.0);
}

// The list of choices changes its wording with its length: one name stands alone, two are joined
// by "or", three or more follow "one of", and an empty list has its own sentence.
TEST(JsonRecordTest, RefusalTexts) {
  const std::array<std::string_view, 1> one = {"a"};
  const std::array<std::string_view, 2> two = {"none", "lz4"};
  const std::array<std::string_view, 3> three = {"basic", "freq", "position"};
  EXPECT_EQ(json_unknown_variant("x", one).message(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(json_unknown_variant("gzip", two).message(), "unknown variant `gzip`, expected `none` or `lz4`");
  EXPECT_EQ(json_unknown_variant("pos", three).message(),
            "unknown variant `pos`, expected one of `basic`, `freq`, `position`");
  EXPECT_EQ(json_unknown_variant("x", std::span<const std::string_view>()).message(),
            "unknown variant `x`, there are no variants");
  EXPECT_EQ(json_unknown_field("k", two).message(), "unknown field `k`, expected `none` or `lz4`");
  EXPECT_EQ(json_missing_field("opstamp").message(), "missing field `opstamp`");
  EXPECT_EQ(json_duplicate_field("name").message(), "duplicate field `name`");
  EXPECT_EQ(json_invalid_length(2, "struct Token with 5 elements").message(),
            "invalid length 2, expected struct Token with 5 elements");
  EXPECT_EQ(json_invalid_value("map", json_expected::kSingleKeyMap).message(),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(json_untagged_enum_mismatch("FastFieldTextOptions").message(),
            "data did not match any variant of untagged enum FastFieldTextOptions");
  EXPECT_EQ(json_invalid_type_of(JsonValue(), "struct AverageAggregation").message(),
            "invalid type: null, expected struct AverageAggregation");
  // The builders give an error without a position. A reader adds it, as object_error does for the
  // duplicate ratio in read_record.
  EXPECT_FALSE(json_missing_field("x").has_position());
}

// Two kinds of refusal are kept apart: "invalid type" for a value of the wrong kind, "invalid
// value" for an integer that does not fit the range. So 10.0 is a wrong type for u32 although it
// is whole, while -1 is a wrong value.
TEST(JsonRecordTest, ConversionsOfKeptValues) {
  EXPECT_EQ(json_to_u32(JsonValue(7)).value(), 7u);
  EXPECT_EQ(json_to_u32(JsonValue(-1)).error().message(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json_to_u32(JsonValue(10.0)).error().message(), "invalid type: floating point `10.0`, expected u32");
  EXPECT_EQ(json_to_u64(JsonValue(uint64_t{18446744073709551615u})).value(), UINT64_MAX);
  // The limit and the name in the message are separate arguments: 2 to the power 40 is refused
  // because of UINT32_MAX, while the text says usize.
  EXPECT_EQ(json_to_unsigned(JsonValue(uint64_t{1} << 40), UINT32_MAX, "usize").error().message(),
            "invalid value: integer `1099511627776`, expected usize");
  EXPECT_EQ(json_to_i64(JsonValue(-5)).value(), -5);
  // 9223372036854775808 is one more than INT64_MAX.
  EXPECT_EQ(json_to_i64(JsonValue(uint64_t{9223372036854775808u})).error().message(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json_to_f64(JsonValue(3)).value(), 3.0);
  EXPECT_EQ(json_to_f64(JsonValue("3")).error().message(), "invalid type: string \"3\", expected f64");
  EXPECT_EQ(json_to_bool(JsonValue(true)).value(), true);
  EXPECT_EQ(json_to_bool(JsonValue(JsonObject{})).error().message(), "invalid type: map, expected a boolean");
  EXPECT_EQ(json_to_string(JsonValue("s")).value(), "s");
  EXPECT_EQ(json_to_string(JsonValue()).error().message(), "invalid type: null, expected a string");
}

// A unit variant may be written as a plain string or as an object with the variant as its single
// key and null as its value. The result is the index into the list of names, so the order of that
// list matters.
TEST(JsonRecordTest, UnitVariants) {
  const std::array<std::string_view, 4> precisions = {"seconds", "milliseconds", "microseconds", "nanoseconds"};
  // Folds three outcomes into one string: a parse error with its position, a variant error without
  // one, or the index as decimal digits.
  auto read = [&](std::string_view text, bool accept_empty_object = false) -> std::string {
    auto value = parse_json(text);
    if (!value) return value.error().to_text();
    auto index = json_unit_variant(*value, precisions, accept_empty_object);
    return index ? std::to_string(*index) : index.error().message();
  };
  EXPECT_EQ(read(R"("milliseconds")"), "1");
  EXPECT_EQ(read(R"({"nanoseconds": null})"), "3");
  EXPECT_EQ(read(R"({"seconds": {}})"), "invalid type: map, expected unit");
  // The same text as in the line above passes once the flag lets an empty object stand for the
  // unit value.
  EXPECT_EQ(read(R"({"seconds": {}})", true), "0");
  EXPECT_EQ(read(R"({"seconds": 1})"), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read(R"({"seconds": null, "nanoseconds": null})"), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read(R"({})"), "invalid value: map, expected map with a single key");
  // Repeating the same key is accepted, while two different keys are refused.
  EXPECT_EQ(read(R"({"seconds": null, "seconds": null})"), "0");
  EXPECT_EQ(read(R"(5)"), "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(read(R"("Seconds")"),
            "unknown variant `Seconds`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`");
}

// A record of three fields through read_json_record: "size" required, "limit"
// (also "cap") optional, "label" optional and may end an array early.
std::string read_fields(std::string_view text) {
  using Presence = JsonRecordField::Presence;
  static constexpr std::string_view kLimitAliases[] = {"cap"};
  // The field table below writes into these variables, so they have to be declared before it and
  // outlive the read.
  std::optional<uint32_t> size;
  std::optional<uint32_t> limit;
  std::optional<std::string> label;
  JsonReader reader(text, 128);
  // Lets null stand for an absent limit. In an array this is the way to leave out limit and still
  // give a label, as in [1, null, "x"].
  auto optional_u32 = [](JsonReader& r) -> JsonResult<std::optional<uint32_t>> {
    if (KV_TRY(read_json_null_if_present(r))) return std::optional<uint32_t>();
    return std::optional<uint32_t>(KV_TRY(read_json_u32(r)));
  };
  // The order of the entries is also the order of the elements when the record is written as an
  // array.
  const JsonRecordField fields[] = {
      {"size", Presence::Required, json_read_into(size, read_json_u32)},
      {"limit", Presence::Optional, json_read_into(limit, optional_u32), kLimitAliases},
      {"label", Presence::OptionalAtEnd, json_read_into(label, read_json_string)},
  };
  auto read = read_json_record(reader, "struct Sized", fields);
  if (!read) return read.error().to_text();
  // Reading size without a check relies on the Required entry: a successful read has filled it.
  return std::to_string(*size) + " " + (limit ? std::to_string(*limit) : "-") + " " + label.value_or("-");
}

TEST(JsonRecordTest, RecordFieldsWithAliasesAndTrailingOptionals) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Optional and OptionalAtEnd differ in arrays: [1, 2] may stop before label, but [1] is refused
  // because limit needs at least a null. An alias shares its field's duplicate check, so "cap"
  // after "limit" is reported as `limit`. For an array that is too long, the length given counts
  // the surplus elements too: 5, not 4.
  const std::vector<Case> cases = {
      {R"({"size": 1, "cap": 2})", "1 2 -"},
      {R"({"limit": null, "size": 1, "label": "x"})", "1 - x"},
      {R"([1, 2])", "1 2 -"},
      {R"([1, null, "x"])", "1 - x"},
      {R"({"size": 1, "limit": 2, "cap": 3})", "duplicate field `limit` at line 1 column 29"},
      {R"([1])", "invalid length 1, expected struct Sized with 3 elements at line 1 column 3"},
      {R"([1, 2, "x", 4, 5])", "invalid length 5, expected fewer elements in array at line 1 column 17"},
      {R"({"cap": 1})", "missing field `size` at line 1 column 10"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_fields(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace korvane
