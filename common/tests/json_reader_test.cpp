/*
 * Checks the JSON reader through its three ways in: `parse_json` for a whole value, `JsonReader`
 * for pulling a text piece by piece, and `read_flat_json_object` for simple objects. Much of it
 * pins exact error texts and positions, since both depend on how far the reader has advanced when
 * it notices a fault. A pulled container is entered with a begin call, stepped with `next_key` or
 * `next_element`, and closed with its end call before `finish`. The flat reader either matches
 * `parse_json` or leaves the text to it.
 */
#include "common/src/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Accepted text yields a marker instead of an error, so a case that should fail but parses shows
// up as a plain mismatch.
std::string error_text(std::string_view text, size_t depth_limit = 128) {
  auto value = parse_json(text, depth_limit);
  if (value) return "<no error>";
  return value.error().to_text();
}

TEST(JsonReaderTest, NumberKindsFollowTheLiteral) {
  struct Case {
    std::string text;
    JsonNumber expected;
  };
  // The literal decides the kind: whole numbers from 0 up are u64, negative ones i64, and a
  // fraction or exponent makes a float even when the value is whole, as in `1.0`. A value too
  // small for a double, like `1e-400`, quietly becomes 0, whereas `1e400` is an error in the test
  // below.
  const std::vector<Case> cases = {
      {"0", JsonNumber::from_u64(0)},
      {"42", JsonNumber::from_u64(42)},
      {"18446744073709551615", JsonNumber::from_u64(UINT64_MAX)},
      {"-1", JsonNumber::from_i64(-1)},
      {"-9223372036854775808", JsonNumber::from_i64(INT64_MIN)},
      // Integers outside both ranges become floats.
      {"18446744073709551616", JsonNumber::from_f64(18446744073709551616.0)},
      {"-9223372036854775809", JsonNumber::from_f64(-9223372036854775809.0)},
      {"1.0", JsonNumber::from_f64(1.0)},
      {"1.5", JsonNumber::from_f64(1.5)},
      {"1e2", JsonNumber::from_f64(100.0)},
      {"1E+2", JsonNumber::from_f64(100.0)},
      {"25e-1", JsonNumber::from_f64(2.5)},
      {"-0.5", JsonNumber::from_f64(-0.5)},
      {"0.1", JsonNumber::from_f64(0.1)},
      {"1e-400", JsonNumber::from_f64(0.0)},
      {"123456789012345678901234567890", JsonNumber::from_f64(1.2345678901234568e29)},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().to_text();
    ASSERT_TRUE(value->is_number()) << c.text;
    EXPECT_EQ(*value->as_number(), c.expected) << c.text;
  }
  // "-0" is a float, and keeps its sign.
  auto negative_zero = parse_json("-0");
  ASSERT_TRUE(negative_zero);
  ASSERT_TRUE(negative_zero->as_number()->is_f64());
  // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(negative_zero->as_number()->f64()));
}

TEST(JsonReaderTest, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A column is the number of bytes consumed on the current line, so `[1` ends at column 2, and a
  // fault noticed on consuming a line break lands at column 0 of the next line. Bad UTF-8 is
  // reported only once the closing quote has been consumed: `"abcdefgh` plus one bad byte and the
  // quote makes 11 bytes, hence column 11.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"{a\":1}", "expected `\"` at line 1 column 2"},
      {"{\"a\":1, b\":2}", "expected `\"` at line 1 column 9"},
      {"{true:1}", "key must be a string at line 1 column 2"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"abcdefgh\xff\"", "invalid unicode code point at line 1 column 11"},
      {"\"ab\xff" "cdefgh\"", "invalid unicode code point at line 1 column 11"},
      {"[\"ab\", \"\xff\"]", "invalid unicode code point at line 1 column 10"},
      {"\"abcdef\x01gh\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e999]", "number out of range at line 1 column 7"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"falsy", "expected ident at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:` at line 3 column 7"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.expected) << c.text;
}

TEST(JsonReaderTest, NestingLimitFailsAtItsLevel) {
  // Wraps the number 1 in the given number of arrays, or of objects with the single key `k`.
  auto nested = [](size_t levels, char open, char close) {
    std::string text;
    for (size_t i = 0; i < levels; ++i) text += open == '{' ? "{\"k\":" : "[";
    text += "1";
    for (size_t i = 0; i < levels; ++i) text += close;
    return text;
  };
  // A limit of 128 allows 127 open containers; the 128th opening bracket is the one refused.
  EXPECT_TRUE(parse_json(nested(127, '[', ']'), 128));
  EXPECT_EQ(error_text(nested(128, '[', ']'), 128), "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_json(nested(126, '[', ']'), 127));
  EXPECT_EQ(error_text(nested(127, '[', ']'), 127), "recursion limit exceeded at line 1 column 127");
  EXPECT_TRUE(parse_json(nested(127, '{', '}'), 128));
  // Each `{"k":` takes five bytes, so the 128th brace is byte 127 * 5 + 1 = 636.
  EXPECT_EQ(error_text(nested(128, '{', '}'), 128), "recursion limit exceeded at line 1 column 636");

  // Deep input is an error, never a deep recursion, also when skipped.
  std::string deep(1'000'000, '[');
  // The error comes at the 128th bracket, long before the million are read.
  EXPECT_EQ(error_text(deep), "recursion limit exceeded at line 1 column 128");
  const std::string member = "{\"skipped\":" + deep;
  JsonReader reader(member, 128);
  ASSERT_TRUE(reader.begin_object());
  ASSERT_EQ(*reader.next_key().value(), "skipped");
  // Skipping has to apply the same limit as reading, or an unread member could nest without bound.
  auto skipped = reader.skip_value();
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message(), "recursion limit exceeded");
}

TEST(JsonReaderTest, StringsAreUnescaped) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      // Runs of eight bytes and more, with the end inside a word.
      {"\"\xC3\xA9" "1234567890\xC3\xA9\"", "\xC3\xA9" "1234567890\xC3\xA9"},
      {R"("0123456789abcdef")", "0123456789abcdef"},
      {R"("01234\n6789abcdef")", "01234\n6789abcdef"},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error().to_text();
    ASSERT_TRUE(value->is_string()) << c.text;
    EXPECT_EQ(*value->as_string(), c.expected) << c.text;
  }
}

TEST(JsonReaderTest, ObjectsKeepMembersInTextOrder) {
  auto value = parse_json(R"( {"b": 1, "a": [true, null, "x"], "b": {"c": -2}} )");
  ASSERT_TRUE(value) << value.error().to_text();
  const JsonObject& object = *value->as_object();
  ASSERT_EQ(object.size(), 3u);
  EXPECT_EQ(object.members()[0].key, "b");
  EXPECT_EQ(object.members()[1].key, "a");
  EXPECT_EQ(object.members()[2].key, "b");
  // For the repeated key `b`, `find_first` gives the first member, the number 1, while `find`
  // gives the last, the object holding `c`.
  EXPECT_EQ(*object.find_first("b")->as_u64(), 1u);
  EXPECT_EQ(*object.find("b")->find("c")->as_i64(), -2);
  EXPECT_EQ(object.find("zz"), nullptr);
  const JsonArray& array = *object.find("a")->as_array();
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[0].as_bool(), true);
  EXPECT_TRUE(array[1].is_null());
  EXPECT_EQ(*array[2].as_string(), "x");

  // Sorting changes the object in place, so it works on a copy and `object` keeps its text order.
  JsonObject sorted = object;
  sorted.sort_keys_later_wins();
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted.members()[0].key, "a");
  EXPECT_EQ(sorted.members()[1].key, "b");
  // Of the two `b` members the later one stays, so the value is the object and not the number 1.
  EXPECT_TRUE(sorted.members()[1].value.is_object());
}

TEST(JsonReaderTest, PullReaderPlacesKeyErrorsAfterTheKey) {
  // A record reader that refuses a second "name" reports right after the key,
  // before the colon.
  JsonReader reader("{\"name\": \"a\",\n \"name\": \"b\"}", 128);
  ASSERT_TRUE(reader.begin_object());
  ASSERT_EQ(*reader.next_key().value(), "name");
  EXPECT_EQ(reader.read_string().value(), "a");
  ASSERT_EQ(*reader.next_key().value(), "name");
  // On the second line one space and the six bytes of `"name"` have been consumed, which gives
  // column 7.
  EXPECT_EQ(reader.error("duplicate field `name`").to_text(), "duplicate field `name` at line 2 column 7");

  // Values the caller leaves unread are skipped by the next key.
  JsonReader skipping(R"({"a": [1, {"x": 2}], "b": 3})", 128);
  ASSERT_TRUE(skipping.begin_object());
  ASSERT_EQ(*skipping.next_key().value(), "a");
  // The array under `a`, with the object nested in it, has not been read, so this call must step
  // over all of it to reach `b`.
  ASSERT_EQ(*skipping.next_key().value(), "b");
  EXPECT_EQ(skipping.read_number().value(), JsonNumber::from_u64(3));
  // The call succeeds but holds no key, which is how the end of the members is told apart from an
  // error. The closing brace still has to be taken by `end_object`.
  EXPECT_FALSE(skipping.next_key().value().has_value());
  ASSERT_TRUE(skipping.end_object());
  EXPECT_TRUE(skipping.finish());
  // The text is 28 bytes long, so everything has been consumed, the closing brace included.
  EXPECT_EQ(skipping.position(), (JsonPosition{1, 28}));
}

TEST(JsonReaderTest, ArraysReadElementByElement) {
  JsonReader reader("[1, \"two\", [3]]", 128);
  ASSERT_TRUE(reader.begin_array());
  ASSERT_TRUE(reader.next_element().value());
  EXPECT_EQ(reader.read_number().value(), JsonNumber::from_u64(1));
  ASSERT_TRUE(reader.next_element().value());
  EXPECT_EQ(reader.read_string().value(), "two");
  ASSERT_TRUE(reader.next_element().value());
  EXPECT_EQ(reader.read_value().value(), JsonValue(JsonArray{JsonValue(3)}));
  // `false` means the array has no more elements. The closing bracket is only seen and not
  // consumed, which is why the position below is 14 in a text of 15 bytes.
  EXPECT_FALSE(reader.next_element().value());
  EXPECT_EQ(reader.position(), (JsonPosition{1, 14}));
  ASSERT_TRUE(reader.end_array());
  // Closing the array gives its nesting level back.
  EXPECT_EQ(reader.depth(), 0u);
  EXPECT_TRUE(reader.finish());
}

TEST(JsonReaderTest, RecordErrorsLandWhereTheContainerReaderNoticesThem) {
  // Inside an array: a closing bracket is consumed first, or a comma and the
  // whitespace after it.
  struct Case {
    std::string text;
    size_t elements_read;
    std::string expected;
  };
  // In `[1, 2 ]` both elements are read, so the error lands on the bracket at column 7. In `[1,
  // 2]` only one is read, so the comma and the space after it are consumed and the error lands at
  // column 4; a space before the comma moves that to 5.
  const std::vector<Case> cases = {
      {"[1, 2 ]", 2, "invalid length 2 at line 1 column 7"},
      {"[1, 2]", 1, "invalid length 2 at line 1 column 4"},
      {"[1 , 2]", 1, "invalid length 2 at line 1 column 5"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text, 128);
    ASSERT_TRUE(reader.begin_array());
    for (size_t i = 0; i < c.elements_read; ++i) {
      ASSERT_TRUE(reader.next_element().value());
      ASSERT_TRUE(reader.read_number());
    }
    // After the second element the reader must be asked for a third to learn that the array has
    // ended. The shorter cases stop with the comma still unread.
    if (c.elements_read == 2) {
      ASSERT_FALSE(reader.next_element().value());
    }
    EXPECT_EQ(reader.array_error(JsonError("invalid length 2")).to_text(), c.expected) << c.text;
  }
  // Inside an object, right after a key: whitespace is skipped, the colon stays.
  JsonReader reader("{\"a\" \n : 1}", 128);
  ASSERT_TRUE(reader.begin_object());
  ASSERT_TRUE(reader.next_key().value());
  EXPECT_EQ(reader.object_error(JsonError("duplicate field `a`")).to_text(), "duplicate field `a` at line 2 column 1");
  // An error that has its position keeps it.
  EXPECT_EQ(reader.object_error(JsonError("x", {1, 1})).position(), (JsonPosition{1, 1}));
}

TEST(JsonReaderTest, EndOfContainerRefusesLeftovers) {
  // A reader that stops after a fixed number of elements meets what is left.
  struct Case {
    std::string text;
    std::string expected;
  };
  // Only the first element is read before `end_array`. In `[1, 2]` it passes the comma and the
  // space and then meets the 2 at column 5. In `[1 2]` it reports trailing characters, where
  // `parse_json` says it expected a comma or a bracket.
  const std::vector<Case> cases = {
      {"[1, 2]", "trailing characters at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "trailing characters at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text, 128);
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(reader.next_element().value());
    ASSERT_TRUE(reader.read_number());
    auto end = reader.end_array();
    ASSERT_FALSE(end) << c.text;
    EXPECT_EQ(end.error().to_text(), c.expected) << c.text;
  }
}

TEST(JsonReaderTest, InvalidTypeDescribesTheValueFound) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // A scalar is read through before it is reported, so the column is its end: ` false` gives 6
  // with its leading space. Arrays and objects are reported without being entered, at column 0.
  // Text that holds no value at all gives its syntax error instead of a type error.
  const std::vector<Case> cases = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {" false", "invalid type: boolean `false`, expected a string at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected a string at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"10.0", "invalid type: floating point `10.0`, expected a string at line 1 column 4"},
      {"1e21", "invalid type: floating point `1e21`, expected a string at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
      {"@", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text, 128);
    EXPECT_EQ(reader.invalid_type("a string").to_text(), c.expected) << c.text;
  }
  JsonReader strings("\"a\\\"b\"", 128);
  // The found string is shown escaped again, and its six bytes of source, both quotes and the
  // backslash included, give column 6.
  EXPECT_EQ(strings.invalid_type("a map").to_text(), "invalid type: string \"a\\\"b\", expected a map at line 1 column 6");
}

TEST(JsonReaderTest, DescribesValues) {
  EXPECT_EQ(describe_json(JsonValue()), "null");
  EXPECT_EQ(describe_json(JsonValue(false)), "boolean `false`");
  EXPECT_EQ(describe_json(JsonValue(7)), "integer `7`");
  EXPECT_EQ(describe_json(JsonValue(-7)), "integer `-7`");
  // The `.0` is kept so that a whole float does not read like an integer.
  EXPECT_EQ(describe_json(JsonValue(2.0)), "floating point `2.0`");
  EXPECT_EQ(describe_json(JsonValue("x\ny")), "string \"x\\ny\"");
  EXPECT_EQ(describe_json(JsonValue(JsonArray{})), "sequence");
  EXPECT_EQ(describe_json(JsonValue(JsonObject{})), "map");
}

TEST(JsonReaderTest, DamagedTextFailsCleanly) {
  // Every cut and every byte replacement of a valid text either reads or
  // fails with a position inside the text; nothing reads out of bounds.
  const std::string text =
      "{\"a\": [1, -2, 3.5e-3, true, false, null],\n \"s\": \"x\\u00e9\\ud83d\\ude00\\n\xC3\xA9\", \"o\": {\"k\": []}}";
  ASSERT_TRUE(parse_json(text)) << parse_json(text).error().to_text();
  auto check = [](const std::string& damaged) {
    auto value = parse_json(damaged);
    // Some damage still leaves valid JSON, such as one digit replaced by another, and that is
    // accepted.
    if (value) return;
    const JsonPosition position = value.error().position();
    EXPECT_GE(position.line, 1u) << damaged;
    EXPECT_LE(position.line, 3u) << damaged;
    EXPECT_LE(position.column, damaged.size()) << damaged;
  };
  for (size_t cut = 0; cut < text.size(); ++cut) {
    auto value = parse_json(text.substr(0, cut));
    // The outer brace closes at the very last byte, so no shorter prefix can be a complete value.
    EXPECT_FALSE(value) << cut;
    check(text.substr(0, cut));
  }
  // These are the bytes that change the structure, break a string or a number, or spoil UTF-8:
  // 0xFF never occurs in UTF-8, and 0x80 is a continuation byte with no lead.
  const char replacements[] = {'\0', '"', '\\', '[', ']', '{', '}', ',', ':', '\n', 'e', '-', '0', '\xFF', '\x80'};
  for (size_t i = 0; i < text.size(); ++i) {
    for (char replacement : replacements) {
      std::string damaged = text;
      damaged[i] = replacement;
      check(damaged);
    }
  }
}

// Tricky strings, whole and as the stop byte moves through sixteen-byte
// blocks: each reads to the same content or fails with the same error and
// position, through the reader's own room and through a borrowed one.
TEST(JsonReaderTest, TrickyStringsReadTheSameInEveryPlace) {
  struct Case {
    std::string body;      // between the quotes
    std::string expected;  // the content, or the error text at padding 0
  };
  const std::vector<Case> cases = {
      {R"(a\"b\\c\/d\be\ff\ng\rh\ti)", "a\"b\\c/d\be\ff\ng\rh\ti"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\uD834\uDD1E!)", "\xF0\x9D\x84\x9E!"},
      {R"(\u00e9\u0000\uFFFF)", std::string("\xC3\xA9\0\xEF\xBF\xBF", 6)},
      {"\xE2\x82\xAC \xF4\x8F\xBF\xBF", "\xE2\x82\xAC \xF4\x8F\xBF\xBF"},
      // Lone and misplaced surrogates.
      {R"(\ud83d)", "unexpected end of hex escape at line 1 column 9"},
      {R"(\ud83dx)", "unexpected end of hex escape at line 1 column 9"},
      {R"(\ud83d\u0041)", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(\ude00)", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"(\u12g4)", "invalid escape at line 1 column 8"},
      {R"(\x)", "invalid escape at line 1 column 4"},
      // Invalid UTF-8: overlong, surrogate, beyond U+10FFFF, cut, stray.
      {"\xC0\xAF", "invalid unicode code point at line 1 column 5"},
      {"\xED\xA0\x80", "invalid unicode code point at line 1 column 6"},
      {"\xF4\x90\x80\x80", "invalid unicode code point at line 1 column 7"},
      {"\xE2\x82\\n", "invalid unicode code point at line 1 column 7"},
      {"a\x80", "invalid unicode code point at line 1 column 5"},
      {"\xFF", "invalid unicode code point at line 1 column 4"},
      // Control characters, and the line a raw line break starts.
      {"a\x01", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"a\nb", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {std::string("a\0b", 3), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
      {"\x7F~", "\x7F~"},
  };
  for (const Case& c : cases) {
    // A case counts as failing when its expected text carries a position. The second condition
    // keeps a string that merely contains such words, and reads back unchanged, from being taken
    // for an error.
    const bool fails = c.expected.find(" at line ") != std::string::npos && c.expected != c.body;
    // 34 paddings carry the interesting bytes through every offset of a sixteen-byte block, and
    // past two whole blocks.
    for (size_t padding = 0; padding <= 33; ++padding) {
      const std::string body = std::string(padding, 'p') + c.body;
      const std::string text = "[\"" + body + "\", 1]";
      SCOPED_TRACE(text);
      // Starts with stale contents so that a reader that failed to clear the borrowed string would
      // give a wrong value.
      std::string borrowed = "left over";
      for (int room = 0; room < 2; ++room) {
        JsonReader own(text, kJsonDefaultDepthLimit);
        JsonReader lent(text, kJsonDefaultDepthLimit, borrowed);
        JsonReader& reader = room == 0 ? own : lent;
        ASSERT_TRUE(reader.begin_array());
        ASSERT_TRUE(*reader.next_element());
        auto value = reader.read_string();
        if (fails) {
          ASSERT_FALSE(value);
          std::string expected = c.expected;
          // Padding moves the column of errors on the first line.
          const size_t at = expected.rfind("column ");
          const size_t column = std::stoul(expected.substr(at + 7));
          if (expected.find("at line 1 ") != std::string::npos) {
            expected = expected.substr(0, at + 7) + std::to_string(column + padding);
          }
          EXPECT_EQ(value.error().to_text(), expected);
          continue;
        }
        ASSERT_TRUE(value) << value.error().to_text();
        EXPECT_EQ(*value, std::string(padding, 'p') + c.expected);
        // Moving on to the number shows that the reader stopped exactly after the closing quote,
        // wherever that fell in a block.
        ASSERT_TRUE(reader.next_element());
        EXPECT_EQ(reader.read_number()->u64(), 1u);
      }
    }
  }
}

// Members in compact and spaced layouts, empty and repeated keys, numbers at
// the edges of their kinds and deep nesting, event by event.
TEST(JsonReaderTest, CompactAndSpacedMembersReadAlike) {
  // Both texts hold the same six members, once packed tight and once with whitespace in varying
  // places, so they must give the same log.
  const std::vector<std::string> texts = {
      R"({"a":"x","a":"y","":18446744073709551615,"n":-9223372036854775808,"f":18446744073709551616,"z":-0})",
      "{ \"a\" : \"x\" ,\n\t\"a\":\"y\" , \"\" :18446744073709551615,\"n\":-9223372036854775808 ,"
      "\"f\": 18446744073709551616, \"z\":\r\n-0 }",
  };
  std::vector<std::string> logs;
  for (const std::string& text : texts) {
    JsonReader reader(text, kJsonDefaultDepthLimit);
    std::string log;
    ASSERT_TRUE(reader.begin_object());
    // The loop condition fails on an error and the `break` handles the normal end. After an error
    // the `end_object` check below is what is meant to fail the test.
    while (auto key = reader.next_key()) {
      if (!*key) break;
      log += std::string(**key) + "=";
      auto kind = reader.peek_kind();
      ASSERT_TRUE(kind);
      if (*kind == JsonKind::String) {
        log += std::string(*reader.read_string());
      } else {
        JsonNumber number = *reader.read_number();
        // The letter records the kind as well as the value, so a number that changed kind without
        // changing its text would still be noticed.
        log += number.text() + (number.is_u64() ? "u" : number.is_i64() ? "i" : "f");
      }
      log += ";";
    }
    ASSERT_TRUE(reader.end_object());
    ASSERT_TRUE(reader.finish());
    logs.push_back(log);
  }
  // 18446744073709551616 is one more than the largest u64, so it is logged as a float, and `-0` is
  // logged as -0.0.
  EXPECT_EQ(logs[0], "a=x;a=y;=18446744073709551615u;n=-9223372036854775808i;f=1.8446744073709552e19f;z=-0.0f;");
  EXPECT_EQ(logs[1], logs[0]);
  // Nineteen and twenty digits: the last that always fit, and the edge.
  EXPECT_EQ(parse_json("9999999999999999999")->as_number()->u64(), 9999999999999999999u);
  // This has twenty digits, just as the largest u64 does, so counting digits is not enough to
  // choose the kind.
  EXPECT_TRUE(parse_json("18446744073709551616")->as_number()->is_f64());
  EXPECT_FALSE(parse_json("00"));
  EXPECT_EQ(error_text(R"({"a" "x"})"), "expected `:` at line 1 column 6");
  EXPECT_EQ(error_text(R"({"a":})"), "expected value at line 1 column 6");
  EXPECT_EQ(error_text(R"({"a":"x",})"), "trailing comma at line 1 column 10");
  EXPECT_EQ(error_text(R"({"a":"x" "b":1})"), "expected `,` or `}` at line 1 column 10");
  EXPECT_EQ(error_text(R"({"a":"x",,"b":1})"), "key must be a string at line 1 column 10");
  // The innermost array is empty here, so the limit is reached by brackets alone, without a value
  // inside.
  EXPECT_EQ(error_text(std::string(127, '[') + std::string(127, ']')), "<no error>");
  EXPECT_EQ(error_text(std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReaderTest, ErrorForms) {
  JsonError error("expected value", JsonPosition{2, 5});
  EXPECT_EQ(error.to_text(), "expected value at line 2 column 5");
  EXPECT_EQ(error.diagnostic(), "Error(\"expected value\", line: 2, column: 5)");
  JsonError unplaced("missing field `x`");
  EXPECT_EQ(unplaced.to_text(), "missing field `x`");
  EXPECT_EQ(unplaced.with_position({1, 3}).to_text(), "missing field `x` at line 1 column 3");
  // `with_position` fills in a position only where there is none, so the innermost place that set
  // one is kept.
  EXPECT_EQ(error.with_position({9, 9}).position(), (JsonPosition{2, 5}));
}

// The members read_flat_json_object gives, as an object; none when it
// leaves the text to JsonReader.
std::optional<JsonValue> read_flat(std::string_view text, std::string& scratch) {
  // Members are gathered in the order of the callbacks, repeated keys included, and thrown away if
  // the read reports false.
  JsonObject members;
  const bool read = read_flat_json_object(text, scratch, [&](std::string_view key, const JsonFlatValue& value) {
    // Flat values come in two kinds only, an unsigned integer or a string, so the flag is enough
    // to pick the right field.
    members.push_back(std::string(key), value.is_number ? JsonValue(JsonNumber::from_u64(value.number))
                                                        : JsonValue(value.string));
  });
  if (!read) return std::nullopt;
  return JsonValue(std::move(members));
}

TEST(JsonReaderTest, FlatObjectsReadAsTheReaderReadsThem) {
  // Every text here is read whole by the flat reader, to the members
  // parse_json gives.
  const std::vector<std::string> taken = {
      "{}",
      " {\n} \t",
      "{\"a\":\"x\"}",
      "{\"title\":\"cat\",\"body\":\"a small \\\"feline\\\"\",\"offset\":1740}",
      " { \"a\" :\t\"x\" ,\r\n \"b\" : 0 } ",
      "{\"a\":0,\"a\":9999999999999999999}",
      "{\"\":\"\",\"k\":\"\\\\\\/\\b\\f\\n\\r\\t\"}",
      "{\"caf\u00e9\":\"na\u00efve \u65e5\u672c\\n\u00e9\"}",
      // Escapes at each end, and two strings unescaped in one text.
      "{\"a\":\"\\\"x\",\"b\":\"y\\\"\",\"c\":\"\\n\"}",
      "{\"long\":\"0123456789abcdef0123456789abcdef\\t0123456789abcdef0123456789abcdef\"}",
  };
  for (const std::string& text : taken) {
    // Holds old text on purpose, which must not leak into the unescaped strings.
    std::string scratch = "left from before";
    std::optional<JsonValue> flat = read_flat(text, scratch);
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_TRUE(flat.has_value()) << text;
    // Comparing with `parse_json` also covers repeated keys and the nineteen-digit number, the
    // longest length the flat reader takes.
    EXPECT_EQ(*flat, *parsed) << text;
  }
  // Texts it leaves to JsonReader: other values, signs, fractions, numbers
  // of 20 digits, keys with escapes, \u escapes, and every fault.
  const std::vector<std::string> left = {
      "", " ", "[]", "\"x\"", "{\"a\":null}", "{\"a\":true}", "{\"a\":[1]}", "{\"a\":{}}",
      "{\"a\":-1}", "{\"a\":1.5}", "{\"a\":1e2}", "{\"a\":01}", "{\"a\":12345678901234567890}",
      "{\"\\u0061\":1}", "{\"a\\\"\":1}", "{\"a\":\"\\u00e9\"}", "{\"a\":\"\\x\"}",
      "{\"a\":\"x\n\"}", "{\"a\":\"\xff\"}", "{\"\xc3\":1}", "{\"a\":\"x\"", "{\"a\":\"x",
      "{\"a\":1,}", "{,\"a\":1}", "{\"a\" 1}", "{\"a\":1 \"b\":2}", "{\"a\":1}x", "{\"a\":1}{}",
      "{a:1}", "{\"a\":}", "{\"a\":1\v}",
  };
  // A refusal is not a verdict on the text: `{"a":null}` is valid JSON, and 12345678901234567890
  // would even fit a u64 but has twenty digits. Accepting any of these would bypass the full
  // reader, which handles the other kinds of value and reports faults with their position.
  for (const std::string& text : left) {
    std::string scratch;
    EXPECT_FALSE(read_flat(text, scratch).has_value()) << text;
  }
}

}  // namespace
}  // namespace korvane
