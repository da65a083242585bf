/*
 * Checks how a parsed JSON value becomes a typed field value, and which error text results when it
 * cannot. A table pairs a field type and a JSON text with an expected text; one loop parses the
 * JSON, hands it to value_from_json and compares the outcome in its diagnostic form. The builders
 * below vary a single flag, coerce, which lets a field take values of another JSON type. A second
 * test covers the messages that wrap such errors for a whole document. Texts are compared in full,
 * so a change of wording in the converter fails here.
 */
#include "engine/src/schema/value_from_json.h"

#include <gtest/gtest.h>

#include "common/src/json_reader.h"

namespace korvane {
namespace {

FieldType text_field(bool coerce) {
  TextOptions options;
  options.coerce = coerce;
  return FieldType::str(options);
}

// The u64, i64, f64 and boolean field types share NumericOptions, so one builder serves the four
// of them.
NumericOptions numeric(bool coerce) {
  NumericOptions options;
  options.coerce = coerce;
  return options;
}

TEST(ValueFromJsonTest, ConvertsByFieldTypeWithExactErrors) {
  struct Case {
    FieldType field_type;
    const char* json;
    const char* expected;  // the value's or the error's diagnostic form
  };
  // Strict and coercing variants let the same input be shown both ways: the JSON string "7" is a
  // TypeError for u64 and U64(7) for u64_coerce.
  const FieldType str = text_field(false);
  // A coerced string takes the scalar's JSON text: 1e20 stays "1e20" and null becomes the
  // four-letter string "null".
  const FieldType str_coerce = text_field(true);
  const FieldType u64 = FieldType::u64(numeric(false));
  // Coercion accepts a leading plus, so "+7" gives 7. A string that does not fit, such as "-7", is
  // a TypeError, while the plain number -1 is an OverflowError.
  const FieldType u64_coerce = FieldType::u64(numeric(true));
  const FieldType i64 = FieldType::i64(numeric(false));
  // The whole string has to parse: "12a" is rejected rather than read as 12.
  const FieldType i64_coerce = FieldType::i64(numeric(true));
  // A float field takes integers too and rounds where needed: 18446744073709551615 becomes
  // 1.8446744073709552e19. The reverse does not hold, as 2.0 is refused by i64 and 1e2 by u64
  // although both are whole numbers.
  const FieldType f64 = FieldType::f64(numeric(false));
  const FieldType f64_coerce = FieldType::f64(numeric(true));
  const FieldType boolean = FieldType::boolean(numeric(false));
  const FieldType bool_coerce = FieldType::boolean(numeric(true));
  // Offsets are folded into UTC, so 03:04:05+01:00 becomes 02:04:05Z. A bare integer is accepted
  // but yields an I64 value, not a Date, and 5.5 therefore fails with the i64 error.
  const FieldType date = FieldType::date(DateOptions{});
  const FieldType facet = FieldType::facet(FacetOptions{});
  // The bytes 1 and 2 encode as AQI= and the padding is required. InvalidBase64 carries the text
  // itself where the other errors carry the JSON value.
  const FieldType bytes = FieldType::bytes(BytesOptions{});
  // Members have no field type of their own, so their kind follows from the JSON: an RFC 3339
  // string becomes a Date and 1 an I64. Keys come out sorted, a before b, whatever their order in
  // the input.
  const FieldType json = FieldType::json_object(JsonObjectOptions{});
  const FieldType ip = FieldType::ip_addr(IpAddrOptions{});
  const Case cases[] = {
      {str, R"("hello")", R"(Str("hello"))"},
      {str, "5", R"(TypeError { expected: "a string", json: Number(5) })"},
      {str, "true", R"(TypeError { expected: "a string", json: Bool(true) })"},
      {str, "null", R"(TypeError { expected: "a string", json: Null })"},
      {str, "[[1]]", R"(TypeError { expected: "Str", json: Array [Array [Number(1)]] })"},
      {str, R"({"a": 1})", R"(TypeError { expected: "a string or an pretokenized string", json: Object {"a": Number(1)} })"},
      {str, R"({"text": "hi", "tokens": [{"offset_from": 0, "offset_to": 2, "position": 0, "text": "hi", "position_length": 1}]})",
       R"(PreTokStr(PreTokenizedString { text: "hi", tokens: [Token { offset_from: 0, offset_to: 2, position: 0, text: "hi", position_length: 1 }] }))"},
      {str_coerce, "5", R"(Str("5"))"},
      {str_coerce, "-2.5", R"(Str("-2.5"))"},
      {str_coerce, "1e20", R"(Str("1e20"))"},
      {str_coerce, "false", R"(Str("false"))"},
      {str_coerce, "null", R"(Str("null"))"},
      {u64, "7", "U64(7)"},
      {u64, "18446744073709551615", "U64(18446744073709551615)"},
      {u64, "-1", R"(OverflowError { expected: "u64", json: Number(-1) })"},
      {u64, "1.5", R"(OverflowError { expected: "u64", json: Number(1.5) })"},
      {u64, "1e2", R"(OverflowError { expected: "u64", json: Number(100.0) })"},
      {u64, R"("7")", R"(TypeError { expected: "a u64", json: String("7") })"},
      {u64, "true", R"(TypeError { expected: "U64", json: Bool(true) })"},
      {u64, "null", R"(TypeError { expected: "U64", json: Null })"},
      {u64, "{}", R"(TypeError { expected: "U64", json: Object {} })"},
      {u64_coerce, R"("7")", "U64(7)"},
      {u64_coerce, R"("+7")", "U64(7)"},
      {u64_coerce, R"("-7")", R"(TypeError { expected: "a u64 or a u64 as string", json: String("-7") })"},
      {i64, "-9223372036854775808", "I64(-9223372036854775808)"},
      {i64, "9223372036854775807", "I64(9223372036854775807)"},
      {i64, "18446744073709551615", R"(OverflowError { expected: "an i64 int", json: Number(18446744073709551615) })"},
      {i64, "2.0", R"(OverflowError { expected: "an i64 int", json: Number(2.0) })"},
      {i64, R"("1")", R"(TypeError { expected: "a i64", json: String("1") })"},
      {i64, "[]", R"(TypeError { expected: "I64", json: Array [] })"},
      {i64_coerce, R"("-12")", "I64(-12)"},
      {i64_coerce, R"("12a")", R"(TypeError { expected: "a i64 or a i64 as string", json: String("12a") })"},
      {f64, "3", "F64(3.0)"},
      {f64, "-0.0", "F64(-0.0)"},
      {f64, "18446744073709551615", "F64(1.8446744073709552e19)"},
      {f64, R"("1.5")", R"(TypeError { expected: "a f64", json: String("1.5") })"},
      {f64, "false", R"(TypeError { expected: "F64", json: Bool(false) })"},
      {f64_coerce, R"("1.5")", "F64(1.5)"},
      {f64_coerce, R"("inf")", "F64(inf)"},
      {f64_coerce, R"("x")", R"(TypeError { expected: "a f64 or a f64 as string", json: String("x") })"},
      {boolean, "true", "Bool(true)"},
      {boolean, "1", R"(TypeError { expected: "a boolean", json: Number(1) })"},
      {boolean, R"("true")", R"(TypeError { expected: "a boolean", json: String("true") })"},
      {boolean, "null", R"(TypeError { expected: "Bool", json: Null })"},
      {bool_coerce, R"("true")", "Bool(true)"},
      {bool_coerce, R"("false")", "Bool(false)"},
      {bool_coerce, R"("yes")", R"(TypeError { expected: "a boolean or a boolean as string", json: String("yes") })"},
      {date, R"("2024-01-02T03:04:05+01:00")", "Date(2024-01-02T02:04:05Z)"},
      {date, R"("2024-01-02T03:04:05.250Z")", "Date(2024-01-02T03:04:05.25Z)"},
      {date, R"("yesterday")", R"(TypeError { expected: "rfc3339 format", json: String("yesterday") })"},
      {date, R"("9999-12-31T23:59:59Z")", R"(TypeError { expected: "rfc3339 format", json: String("9999-12-31T23:59:59Z") })"},
      {date, "5", "I64(5)"},
      {date, "5.5", R"(OverflowError { expected: "an i64 int", json: Number(5.5) })"},
      {date, "true", R"(TypeError { expected: "Date", json: Bool(true) })"},
      {facet, R"("/a/b")", "Facet(Facet(/a/b))"},
      {facet, R"("a/b")", R"(ParseError { error: "Failed to parse the facet string: 'a/b'", json: String("a/b") })"},
      {facet, "1", R"(TypeError { expected: "a string", json: Number(1) })"},
      {facet, "null", R"(TypeError { expected: "Facet", json: Null })"},
      {bytes, R"("AQI=")", "Bytes([1, 2])"},
      {bytes, R"("")", "Bytes([])"},
      {bytes, R"("AQI")", R"(InvalidBase64 { base64: "AQI" })"},
      {bytes, "1", R"(TypeError { expected: "a string", json: Number(1) })"},
      {bytes, "[]", R"(TypeError { expected: "Bytes", json: Array [] })"},
      {json, R"({"b": 1, "a": "2024-01-01T00:00:00Z", "c": "x"})",
       R"(Object([("a", Date(2024-01-01T00:00:00Z)), ("b", I64(1)), ("c", Str("x"))]))"},
      {json, R"("x")", R"(TypeError { expected: "a json object", json: String("x") })"},
      {json, "1", R"(TypeError { expected: "a json object", json: Number(1) })"},
      {json, "true", R"(TypeError { expected: "Json", json: Bool(true) })"},
      {json, "[[]]", R"(TypeError { expected: "Json", json: Array [Array []] })"},
      {ip, R"("1.2.3.4")", "IpAddr(::ffff:1.2.3.4)"},
      {ip, R"("::1")", "IpAddr(::1)"},
      {ip, R"("1.2.3")", R"(ParseError { error: "invalid IP address syntax", json: String("1.2.3") })"},
      {ip, "1", R"(TypeError { expected: "a string with an ip addr", json: Number(1) })"},
      {ip, "false", R"(TypeError { expected: "IpAddr", json: Bool(false) })"},
  };
  for (const Case& c : cases) {
    // The checks below share their source lines across the table, so the trace tells which row
    // failed. It omits the coerce flag; the expected text tells such rows apart.
    SCOPED_TRACE(std::string(field_type_kind_name(c.field_type.kind())) + " " + c.json);
    auto json_value = parse_json(c.json);
    // Guards the dereference on the next line. A failure ends the test, so later rows do not run.
    ASSERT_TRUE(json_value.has_value());
    auto value = value_from_json(c.field_type, std::move(*json_value));
    // One comparison covers both outcomes: a row that expects an error also fails when the
    // conversion succeeds, because the value's text then differs.
    EXPECT_EQ(value ? value->debug_text() : value.error().diagnostic(), c.expected);
  }
}

TEST(ValueFromJsonTest, DocumentParseErrorMessages) {
  // The field name appears in its quoted form inside the single quotes, and the inner error is
  // printed in the same form as in the table above.
  auto bad = DocumentParseError::bad_field_value(
      "count", FieldValueError::type_error("a u64", JsonValue(std::string("12a"))));
  EXPECT_EQ(bad.message(), R"(The field '"count"' could not be parsed: TypeError { expected: "a u64", json: String("12a") })");
  // The message leaves the input out; its beginning is kept in text_start, here the first 20 of 26
  // characters.
  auto not_json = DocumentParseError::not_json("0123456789abcdefghijklmnop");
  EXPECT_EQ(not_json.message(), "The provided string is not valid JSON");
  EXPECT_EQ(not_json.text_start, "0123456789abcdefghij");
  // The cut counts characters, not bytes. Each é takes two bytes in UTF-8, so a cut at 20 bytes
  // would leave ten of them.
  EXPECT_EQ(DocumentParseError::not_json("ééééééééééééééééééééééé").text_start, "éééééééééééééééééééé");
}

}  // namespace
}  // namespace korvane
