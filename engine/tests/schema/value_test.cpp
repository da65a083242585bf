/*
 * Exercises OwnedValue, the variant type that holds one document value, from several sides: built
 * from JSON without a field type, written back as JSON, printed for diagnostics, seen through
 * views and compared. Most tests are tables of a value and its expected text or kind, run by a
 * short loop. The JSON form and the diagnostic form are checked apart because they differ: the
 * first drops the variant, the second names it.
 */
#include "engine/src/schema/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/src/json_reader.h"
#include "common/src/rfc3339.h"

namespace korvane {
namespace {

// The parse result is dereferenced unchecked, so callers must pass valid JSON.
OwnedValue from_json_text(std::string_view text) { return OwnedValue::from_json_value(*parse_json(text)); }

// The writer appends to out, which therefore has to be declared first and outlive it.
std::string json_of(const OwnedValue& value) {
  std::string out;
  JsonWriter writer(out);
  value.serialize_json(writer);
  return out;
}

// position_length keeps its default, which the expected texts below show as 1.
PreTokenizedString sample_pre_tok() {
  Token token;
  token.offset_from = 0;
  token.offset_to = 2;
  token.position = 0;
  token.text = "hi";
  return PreTokenizedString{"hi", {token}};
}

TEST(OwnedValueTest, FromJsonValueWithoutFieldType) {
  struct Case {
    const char* json;
    const char* debug;
  };
  // Without a field type the JSON decides the variant. Integers prefer I64 and move to U64 just
  // past its limit, at 9223372036854775808. A string becomes a Date if it is a full RFC 3339 time
  // that can be held; a date alone, or the year 9999, stays a Str and is no error. Of two equal
  // keys the last one wins.
  const Case cases[] = {
      {"null", "Null"},
      {"true", "Bool(true)"},
      {"-3", "I64(-3)"},
      {"9223372036854775807", "I64(9223372036854775807)"},
      {"9223372036854775808", "U64(9223372036854775808)"},
      {"1.5", "F64(1.5)"},
      {R"("2024-01-01T00:00:00Z")", "Date(2024-01-01T00:00:00Z)"},
      {R"("x2024-01-01T00:00:00Z")", R"(Str("x2024-01-01T00:00:00Z"))"},
      {R"("2024-01-01")", R"(Str("2024-01-01"))"},
      {R"("9999-01-01T00:00:00Z")", R"(Str("9999-01-01T00:00:00Z"))"},
      {R"([1, "a", [null]])", R"(Array([I64(1), Str("a"), Array([Null])]))"},
      {R"({"b": {"y": 1, "x": 2}, "a": [], "b": {"z": 3}})", R"(Object([("a", Array([])), ("b", Object([("z", I64(3))]))]))"},
      {R"({"b": {"y": 1, "x": 2}})", R"(Object([("b", Object([("x", I64(2)), ("y", I64(1))]))]))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(from_json_text(c.json).debug_text(), c.debug);
  }
}

TEST(OwnedValueTest, SerializeJson) {
  struct Case {
    OwnedValue value;
    const char* json;
  };
  const uint8_t raw[] = {1, 2, 0xFF};
  // NaN and infinities have no JSON number and become null, while 1.0 keeps its fraction so that
  // it still reads as a float. Trailing zeros of a second are dropped, .120 to .12. The bytes 1,
  // 2, 255 give AQL/, which pins the standard base64 alphabet with its slash. An object built by
  // hand keeps duplicate keys and their order.
  const Case cases[] = {
      {OwnedValue::null(), "null"},
      {OwnedValue::str("a\"b"), R"("a\"b")"},
      {OwnedValue::u64(18446744073709551615ULL), "18446744073709551615"},
      {OwnedValue::i64(-1), "-1"},
      {OwnedValue::f64(1.0), "1.0"},
      {OwnedValue::f64(std::nan("")), "null"},
      {OwnedValue::f64(-std::numeric_limits<double>::infinity()), "null"},
      {OwnedValue::boolean(false), "false"},
      {OwnedValue::date(*parse_rfc3339("2024-01-02T03:04:05.120Z")), R"("2024-01-02T03:04:05.12Z")"},
      {OwnedValue::date(DateTime::from_timestamp_nanos(0)), R"("1970-01-01T00:00:00Z")"},
      {OwnedValue::facet(*Facet::from_text("/a/b")), R"("/a/b")"},
      {OwnedValue::facet(Facet::root()), R"("/")"},
      {OwnedValue::bytes({}), R"("")"},
      {OwnedValue::bytes(std::vector<uint8_t>(raw, raw + 3)), R"("AQL/")"},
      {OwnedValue::ip_addr(*parse_ip_addr("1.2.3.4")), R"("1.2.3.4")"},
      {OwnedValue::ip_addr(*parse_ip_addr("::1")), R"("::1")"},
      {OwnedValue::array({OwnedValue::u64(1), OwnedValue::null()}), "[1,null]"},
      {OwnedValue::object({{"k", OwnedValue::str("v")}, {"k", OwnedValue::i64(2)}}), R"({"k":"v","k":2})"},
      {OwnedValue::pre_tok(sample_pre_tok()),
       R"({"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_of(c.value), c.json) << c.value.debug_text();
}

TEST(OwnedValueTest, DiagnosticForms) {
  const uint8_t raw[] = {0, 255};
  struct Case {
    OwnedValue value;
    const char* debug;
  };
  // The first string holds a real tab, and the raw literal beside it expects a backslash and a t,
  // so control characters are escaped. Minus one nanosecond falls just before 1970 and must borrow
  // from the second, giving 23:59:59.999999999.
  const Case cases[] = {
      {OwnedValue::object({{"a", OwnedValue::str("x")},
                           {"b", OwnedValue::array({OwnedValue::u64(1), OwnedValue::null()})}}),
       R"(Object([("a", Str("x")), ("b", Array([U64(1), Null]))]))"},
      {OwnedValue::str("tab\there"), R"(Str("tab\there"))"},
      {OwnedValue::f64(1e16), "F64(1e16)"},
      {OwnedValue::f64(-0.0), "F64(-0.0)"},
      {OwnedValue::bytes(std::vector<uint8_t>(raw, raw + 2)), "Bytes([0, 255])"},
      {OwnedValue::facet(*Facet::from_text("/a")), "Facet(Facet(/a))"},
      {OwnedValue::ip_addr(*parse_ip_addr("2001:db8::1")), "IpAddr(2001:db8::1)"},
      {OwnedValue::date(DateTime::from_timestamp_nanos(-1)), "Date(1969-12-31T23:59:59.999999999Z)"},
      {OwnedValue::pre_tok(sample_pre_tok()),
       R"(PreTokStr(PreTokenizedString { text: "hi", tokens: [Token { offset_from: 0, offset_to: 2, position: 0, text: "hi", position_length: 1 }] }))"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.debug_text(), c.debug);
}

TEST(OwnedValueTest, ViewsMapVariantsToKinds) {
  // Both containers are named locals, because the iterators further down walk them after the table
  // has taken its copies.
  OwnedValue object = OwnedValue::object({{"k", OwnedValue::i64(-1)}});
  OwnedValue array = OwnedValue::array({OwnedValue::u64(7), OwnedValue::str("s")});
  struct Case {
    OwnedValue value;
    ValueKind kind;
  };
  // Default payloads suffice here, since the kind depends on the variant and not on its content.
  const Case cases[] = {
      {OwnedValue::null(), ValueKind::Null},        {OwnedValue::str("x"), ValueKind::String},
      {OwnedValue::u64(1), ValueKind::U64},          {OwnedValue::i64(1), ValueKind::I64},
      {OwnedValue::f64(1), ValueKind::F64},          {OwnedValue::date({}), ValueKind::DateTime},
      {OwnedValue::facet({}), ValueKind::Facet},     {OwnedValue::bytes({}), ValueKind::Bytes},
      {OwnedValue::ip_addr({}), ValueKind::IpAddr},  {OwnedValue::boolean(true), ValueKind::Bool},
      {OwnedValue::pre_tok({}), ValueKind::PreTokStr}, {array, ValueKind::Array},
      {object, ValueKind::Object},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.debug_text());
    EXPECT_EQ(c.value.as_view().kind(), c.kind);
    // Arrays and objects have no leaf form; the other variants in the table, null included, do.
    EXPECT_EQ(c.value.as_leaf().has_value(), c.kind != ValueKind::Array && c.kind != ValueKind::Object);
    // Turning the view back into an owned value must give an equal one, nested content included.
    EXPECT_EQ(c.value.as_view().to_owned(), c.value);
  }
  // next() returns an empty optional past the last element, so two elements need a third call to
  // see the end.
  ArrayIter elements = array.as_view().array_iter();
  EXPECT_EQ(elements.next()->as_u64(), 7u);
  EXPECT_EQ(elements.next()->as_str(), "s");
  EXPECT_FALSE(elements.next().has_value());
  auto entry = object.as_view().object_iter().next();
  EXPECT_EQ(entry->first, "k");
  EXPECT_EQ(entry->second.as_i64(), -1);
  EXPECT_EQ(value_kind_name(ValueKind::DateTime), "DateTime");
  EXPECT_EQ(value_kind_name(ValueKind::JSONObject), "JSONObject");
}

TEST(OwnedValueTest, FloatsCompareByBits) {
  // Comparing doubles with == would call these equal; their sign bits differ.
  EXPECT_NE(OwnedValue::f64(0.0), OwnedValue::f64(-0.0));
  // The same bit rule makes a NaN equal to itself, which == on doubles denies.
  EXPECT_EQ(OwnedValue::f64(std::nan("")), OwnedValue::f64(std::nan("")));
  // The variant takes part in the comparison, so equal numbers of different types differ.
  EXPECT_NE(OwnedValue::u64(1), OwnedValue::i64(1));
}

}  // namespace
}  // namespace korvane
