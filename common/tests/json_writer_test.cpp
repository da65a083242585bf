/*
 * Fixes the exact bytes produced for JSON in compact and pretty layout, both for whole values and
 * for calls made one by one on JsonWriter. Strings and whole documents are also read back with the
 * parser, so that writer and reader stay in agreement. A final test covers the separate diagnostic
 * form, which names the kind of each value and is not JSON.
 */
#include "common/src/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/src/json_reader.h"

namespace korvane {
namespace {

// Mixes nested containers, empty ones and several scalar kinds, so both layout tests exercise the
// same branches from one value.
JsonValue sample() {
  return JsonValue(JsonObject{
      {"index_settings", JsonObject{{"docstore_compression", "lz4"}, {"docstore_blocksize", 16384}}},
      {"segments", JsonArray{}},
      {"schema", JsonArray{JsonObject{{"name", "title"}, {"options", JsonObject{}}}}},
      {"opstamp", 0},
      {"mixed", JsonArray{JsonValue(), true, -3, 2.5, "x"}},
  });
}

TEST(JsonWriterTest, CompactLayout) {
  EXPECT_EQ(json_compact_text(sample()),
            R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},"segments":[],)"
            R"("schema":[{"name":"title","options":{}}],"opstamp":0,"mixed":[null,true,-3,2.5,"x"]})");
}

TEST(JsonWriterTest, PrettyLayout) {
  EXPECT_EQ(json_pretty_text(sample()),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [\n"
            "    {\n"
            "      \"name\": \"title\",\n"
            "      \"options\": {}\n"
            "    }\n"
            "  ],\n"
            "  \"opstamp\": 0,\n"
            "  \"mixed\": [\n"
            "    null,\n"
            "    true,\n"
            "    -3,\n"
            "    2.5,\n"
            "    \"x\"\n"
            "  ]\n"
            "}");
  // An empty container stays on one line even in pretty layout, and a lone scalar gets no trailing
  // newline.
  EXPECT_EQ(json_pretty_text(JsonValue(JsonArray{})), "[]");
  EXPECT_EQ(json_pretty_text(JsonValue(7)), "7");
}

// The calls must nest properly, and inside an object each value needs its key first. Commas, line
// breaks and indentation come from the writer.
TEST(JsonWriterTest, StreamingMatchesValueWriting) {
  std::string out;
  JsonWriter writer(out, JsonLayout::Pretty);
  writer.begin_array();
  writer.u64_value(UINT64_MAX);
  writer.i64_value(INT64_MIN);
  // The f32 is printed with the shortest digits that identify it as a float. Widened to double
  // first, it would come out as 0.10000000149011612.
  writer.f32_value(0.1f);
  writer.f64_value(0.1);
  writer.begin_object();
  writer.key("k");
  // Raw text is copied as it stands, which is why it remains compact inside the pretty output.
  writer.raw_value("{\"a\":1}");
  writer.end_object();
  writer.end_array();
  EXPECT_EQ(out,
            "[\n  18446744073709551615,\n  -9223372036854775808,\n  0.1,\n  0.1,\n  {\n    \"k\": {\"a\":1}\n  }\n]");
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"a/b", R"("a/b")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_compact_text(JsonValue(c.text)), c.expected);
    // What we write reads back unchanged.
    auto back = parse_json(c.expected);
    ASSERT_TRUE(back) << back.error().to_text();
    EXPECT_EQ(*back->as_string(), c.text);
  }
}

TEST(JsonWriterTest, NumbersAsTheyAreRead) {
  struct Case {
    JsonValue value;
    std::string expected;
  };
  // A whole double keeps its ".0", so it reads back as floating point and not as an integer. JSON
  // has no NaN or infinity; both are written as null and therefore do not survive a round trip.
  const std::vector<Case> cases = {
      {JsonValue(1.0), "1.0"},
      {JsonValue(-0.0), "-0.0"},
      {JsonValue(1e16), "1e16"},
      {JsonValue(1.5e-7), "1.5e-7"},
      {JsonValue(std::numeric_limits<double>::quiet_NaN()), "null"},
      {JsonValue(-std::numeric_limits<double>::infinity()), "null"},
      {JsonValue(uint64_t{18446744073709551615u}), "18446744073709551615"},
      {JsonValue(int64_t{-5}), "-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_compact_text(c.value), c.expected);
}

TEST(JsonWriterTest, ReadWriteRoundTrip) {
  const std::string text =
      R"({"a":[1,-2,3.25,1e300,"\u0001",{"b":null,"b":false}],"c":{},"d":[],"e":"\ud83d\ude00"})";
  auto value = parse_json(text);
  ASSERT_TRUE(value) << value.error().to_text();
  const std::string written = json_compact_text(*value);
  EXPECT_EQ(written, "{\"a\":[1,-2,3.25,1e300,\"\\u0001\",{\"b\":null,\"b\":false}],\"c\":{},\"d\":[],\"e\":\"\xF0\x9F\x98\x80\"}");
  // Going through the pretty text shows that added whitespace does not change the value read.
  auto again = parse_json(json_pretty_text(*value));
  ASSERT_TRUE(again) << again.error().to_text();
  EXPECT_EQ(*again, *value);
}

TEST(JsonWriterTest, ValueDiagnosticForm) {
  auto value = parse_json(R"({"a": [1, -2, 1.5, null, true], "b\"": "x", "c": {}})");
  ASSERT_TRUE(value);
  // Strings and keys are quoted and escaped here, while Number does not tell signed, unsigned and
  // floating values apart.
  EXPECT_EQ(json_value_diagnostic(*value),
            "Object {\"a\": Array [Number(1), Number(-2), Number(1.5), Null, Bool(true)], "
            "\"b\\\"\": String(\"x\"), \"c\": Object {}}");
}

}  // namespace
}  // namespace korvane
