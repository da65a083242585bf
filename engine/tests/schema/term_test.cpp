/*
 * Pins the byte layout of Term and the behaviour built on it. A term is a four-byte big-endian
 * field id, one type byte and the value bytes; the tests build terms through the factories or by
 * editing in place, then compare raw bytes, compare terms with each other, or decode them through
 * value(). JSON terms nest a second level: a path closed by a zero byte, then an inner type byte
 * and value, added by the append methods or by json_term_from_text. The expected bytes also
 * describe terms read back from storage, so changing them changes how existing data is understood.
 */
#include "engine/src/schema/term.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/src/rfc3339.h"
#include "engine/src/schema/json_term.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

using json_utils::json_path_term;
using json_utils::json_term_from_text;
using json_utils::split_json_path;

using Bytes = std::vector<uint8_t>;

// Copies the bytes because std::span has no equality operator. The copy is made within the calling
// expression, while a temporary Term passed to it still exists.
Bytes bytes_of(std::span<const uint8_t> span) { return Bytes(span.begin(), span.end()); }
Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(TermTest, NumberTermsAreBigEndianAndOrderPreserving) {
  EXPECT_EQ(bytes_of(Term::from_field_u64(Field(1), 5).as_bytes()),
            (Bytes{0, 0, 0, 1, 'u', 0, 0, 0, 0, 0, 0, 0, 5}));
  struct Case {
    Term term;
    Bytes value_bytes;
  };
  // Signed integers and dates have their sign bit flipped: -1 is all ones and becomes 7F FF..,
  // while the minimum becomes all zeros. Doubles that are not negative get the sign bit set, so
  // 1.0 goes from 3F F0.. to BF F0..; negative ones have every bit inverted, so -1.0 goes from BF
  // F0.. to 40 0F FF... Unsigned comparison of the bytes then follows numeric order.
  const Case cases[] = {
      {Term::from_field_i64(Field(2), -1), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Term::from_field_i64(Field(2), 0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_i64(Field(2), std::numeric_limits<int64_t>::min()), {0, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_f64(Field(2), 1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_f64(Field(2), 0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_f64(Field(2), -0.0), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Term::from_field_f64(Field(2), -1.0), {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Term::from_field_bool(Field(2), true), {0, 0, 0, 0, 0, 0, 0, 1}},
      {Term::from_field_bool(Field(2), false), {0, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_date(Field(2), DateTime::from_timestamp_nanos(1)), {0x80, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term.debug_text());
    EXPECT_EQ(bytes_of(c.term.serialized_value_bytes()), c.value_bytes);
    // Four id bytes, one type byte and eight value bytes; a bool takes a full eight-byte word too.
    EXPECT_EQ(c.term.size(), 13u);
  }
}

TEST(TermTest, OrderOfBytesIsOrderOfValues) {
  // Listed in the expected byte order, which is stricter than operator< on doubles: -0.0 sorts
  // below 0.0, and this NaN sorts above infinity.
  const double floats[] = {-std::numeric_limits<double>::infinity(), -1e300, -1.0, -1e-300, -0.0, 0.0,
                           1e-300, 1.0, 1e300, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  // Comparing neighbours is enough, since a strict order between each pair carries over to the
  // whole list.
  for (size_t i = 1; i < std::size(floats); ++i) {
    EXPECT_LT(Term::from_field_f64(Field(0), floats[i - 1]), Term::from_field_f64(Field(0), floats[i])) << i;
  }
  // The step from 1 to 256 crosses a byte boundary, so it would fail if the low byte were stored
  // first.
  const int64_t ints[] = {std::numeric_limits<int64_t>::min(), -300, -1, 0, 1, 256, std::numeric_limits<int64_t>::max()};
  for (size_t i = 1; i < std::size(ints); ++i) {
    EXPECT_LT(Term::from_field_i64(Field(0), ints[i - 1]), Term::from_field_i64(Field(0), ints[i]));
    EXPECT_LT(Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(ints[i - 1])),
              Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(ints[i])));
  }
}

TEST(TermTest, ValuesReadBackExactly) {
  for (double value : {-1.0, -0.0, 0.0, 1.0, 1e-310, -std::numeric_limits<double>::infinity()}) {
    std::optional<double> back = Term::from_field_f64(Field(0), value).value().as_f64();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
    // -0.0 == 0.0 holds in C++, so the comparison above cannot notice a lost sign; the sign bit is
    // checked separately.
    EXPECT_EQ(std::signbit(*back), std::signbit(value));
  }
  // NaN is unequal to itself, so it needs isnan and cannot join the loop above.
  EXPECT_TRUE(std::isnan(*Term::from_field_f64(Field(0), std::nan("")).value().as_f64()));
  for (int64_t value : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0}, int64_t{42}}) {
    EXPECT_EQ(Term::from_field_i64(Field(0), value).value().as_i64(), value);
    EXPECT_EQ(Term::from_field_date(Field(0), DateTime::from_timestamp_nanos(value)).value().as_date(),
              DateTime::from_timestamp_nanos(value));
  }
  EXPECT_EQ(Term::from_field_u64(Field(0), std::numeric_limits<uint64_t>::max()).value().as_u64(),
            std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(Term::from_field_bool(Field(0), true).value().as_bool(), true);
  EXPECT_EQ(Term::from_field_bool(Field(0), false).value().as_bool(), false);
  EXPECT_EQ(Term::from_field_text(Field(0), "héllo").value().as_str(), "héllo");
  Ipv6Addr addr = *parse_ip_addr("2001:db8::1");
  EXPECT_EQ(Term::from_field_ip_addr(Field(0), addr).value().as_ip_addr(), addr);
}

TEST(TermTest, AccessorsOfAnotherTypeOrLengthGiveNone) {
  // The value has the eight bytes that as_u64 and as_f64 also expect, so the type byte alone must
  // make them return nothing.
  Term signed_term = Term::from_field_i64(Field(0), 1);
  EXPECT_EQ(signed_term.value().as_u64(), std::nullopt);
  EXPECT_EQ(signed_term.value().as_f64(), std::nullopt);
  EXPECT_EQ(signed_term.value().as_str(), std::nullopt);
  EXPECT_EQ(signed_term.value().as_json(), std::nullopt);
  Term short_term = Term::from_field_u64(Field(0), 1);
  // Drops the last of the eight big-endian bytes, the one holding the 1. Seven zeros remain, and
  // as_u64 gives no value instead of decoding a short word.
  short_term.truncate_value_bytes(7);
  EXPECT_EQ(bytes_of(short_term.serialized_value_bytes()), (Bytes{0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(short_term.value().as_u64(), std::nullopt);
  // The byte 0xFF cannot occur in UTF-8, so as_str must refuse it although the type is right.
  const uint8_t bad_utf8[] = {0xFF};
  Term text = Term::from_field_text(Field(0), "x");
  text.set_value_bytes(bad_utf8);
  EXPECT_EQ(text.value().as_str(), std::nullopt);
  Term bool_word = Term::from_field_bool(Field(0), false);
  // Only the value word is replaced and the type stays Bool. The word 7 reads back as true, so
  // decoding does not insist on exactly 1.
  bool_word.set_u64_value(7);
  EXPECT_EQ(bool_word.value().as_bool(), true);
}

TEST(TermTest, OtherTypesKeepTheirBytes) {
  EXPECT_EQ(bytes_of(Term::from_field_text(Field(3), "hi").as_bytes()), (Bytes{0, 0, 0, 3, 's', 'h', 'i'}));
  Facet facet = *Facet::from_text("/a/b");
  // A facet is stored without its leading slash and with a zero byte between segments, so /a/b
  // becomes 'a', 0, 'b' and the root has no value bytes. Field id 256 shows the byte order of the
  // header.
  EXPECT_EQ(bytes_of(Term::from_facet(Field(256), facet).as_bytes()), (Bytes{0, 0, 1, 0, 'h', 'a', 0, 'b'}));
  EXPECT_EQ(bytes_of(Term::from_facet(Field(0), Facet::root()).serialized_value_bytes()), Bytes{});
  const uint8_t raw[] = {0, 0xFF};
  EXPECT_EQ(bytes_of(Term::from_field_bytes(Field(0x01020304), raw).as_bytes()), (Bytes{1, 2, 3, 4, 'b', 0, 0xFF}));
  // An IPv4 address is stored in its IPv6-mapped form, ten zero bytes, FF FF and the four address
  // bytes, so it takes 16 bytes like any other address.
  Term ip = Term::from_field_ip_addr(Field(0), *parse_ip_addr("1.2.3.4"));
  EXPECT_EQ(bytes_of(ip.serialized_value_bytes()), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}));
  EXPECT_EQ(Term::from_field_u64(Field(0x01020304), 0).field(), Field(0x01020304));
  EXPECT_EQ(bytes_of(Term::from_field_u64(Field(0x01020304), 0).header_field_bytes()), (Bytes{1, 2, 3, 4}));
}

TEST(TermTest, DatesKeepNanosUnlessBuiltAtSecondPrecision) {
  struct Case {
    int64_t nanos;
    int64_t seconds_term;
  };
  // Second precision cuts toward zero and does not round down: -1.5 s becomes -1 s, not -2 s, and
  // -1 ns becomes 0. The plain date factory keeps the nanoseconds.
  const Case cases[] = {{-1'500'000'000, -1'000'000'000}, {1'999'999'999, 1'000'000'000}, {-1, 0}, {5, 0}};
  for (const Case& c : cases) {
    DateTime date = DateTime::from_timestamp_nanos(c.nanos);
    EXPECT_EQ(Term::from_field_date(Field(0), date).value().as_date()->into_timestamp_nanos(), c.nanos);
    EXPECT_EQ(Term::from_date_seconds(Field(0), date).value().as_date()->into_timestamp_nanos(), c.seconds_term);
  }
}

TEST(TermTest, ReuseKeepsTheHeaderAndRewritesTheValue) {
  // The capacity only reserves room: the new term already holds a zeroed five-byte header and no
  // value.
  Term term = Term::with_capacity(16);
  EXPECT_EQ(bytes_of(term.as_bytes()), (Bytes{0, 0, 0, 0, 0}));
  term.set_field_and_type(Field(7), TermType::Str);
  term.append_bytes(text_bytes("abc"));
  // Clearing must drop "abc" as well as rewrite the header, or the old text would remain in the
  // reused term.
  term.clear_with_field_and_type(Field(8), TermType::U64);
  term.set_u64_value(2);
  EXPECT_EQ(bytes_of(term.as_bytes()), (Bytes{0, 0, 0, 8, 'u', 0, 0, 0, 0, 0, 0, 0, 2}));
  // The setter replaces the eight value bytes with sixteen; it does not append to them.
  term.set_ip_addr_value(*parse_ip_addr("::1"));
  EXPECT_EQ(term.serialized_value_bytes().size(), 16u);
  // The returned span covers just the bytes added by this call, not the whole value.
  std::span<uint8_t> appended = term.append_bytes(text_bytes("xy"));
  EXPECT_EQ(bytes_of(appended), text_bytes("xy"));
  EXPECT_EQ(term.size(), 5u + 16u + 2u);
  std::optional<Term> from_storage = Term::from_bytes(term.as_bytes());
  EXPECT_EQ(from_storage, term);
  // Four bytes cannot hold the five-byte header, so no term is made from them.
  EXPECT_EQ(Term::from_bytes(std::span<const uint8_t>(term.as_bytes()).first(4)), std::nullopt);
}

TEST(TermTest, UnknownTypeByteFromStorageHasNoType) {
  // The type byte 'z' (122) matches no known type. The term can still be built from storage; it
  // reports no type, and the debug text shows the number and leaves the value out.
  const uint8_t stored[] = {0, 0, 0, 1, 'z', 1};
  Term term = *Term::from_bytes(stored);
  EXPECT_EQ(term.typ(), std::nullopt);
  EXPECT_EQ(term.value().typ(), std::nullopt);
  EXPECT_EQ(term.debug_text(), "Term(field=1, type=Unknown(122), )");
}

TEST(JsonTermTest, PathTermsSplitOnDotsAndEscapes) {
  struct Case {
    const char* path;
    bool expand_dots;
    std::string value_bytes;
  };
  // A separating dot becomes byte 1 and the path ends with byte 0. An escaped dot stays literal
  // unless expand_dots is set; a trailing dot adds an empty last segment, and a lone trailing
  // backslash is dropped. The lengths are explicit because the strings contain zero bytes, and the
  // literals are split because "\x01b" would be read as one hex escape.
  const Case cases[] = {
      {"a.b", false, std::string("a\x01" "b\0", 4)},
      {"a\\.b", false, std::string("a.b\0", 4)},
      {"a\\.b", true, std::string("a\x01" "b\0", 4)},
      {"a\\\\b", false, std::string("a\\b\0", 4)},
      {"", false, std::string("\0", 1)},
      {"a.", false, std::string("a\x01\0", 3)},
      {"a\\", false, std::string("a\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Term term = *json_path_term(Field(1), c.path, c.expand_dots);
    EXPECT_EQ(term.typ(), TermType::Json);
    EXPECT_EQ(bytes_of(term.serialized_value_bytes()), text_bytes(c.value_bytes));
  }
  // Zero marks the end of the path, so a path containing one is refused.
  EXPECT_EQ(json_path_term(Field(1), std::string_view("a\0b", 3), false), std::nullopt);
  Term path = *json_path_term(Field(1), "a", false);
  const uint8_t with_nul[] = {'x', 0};
  EXPECT_EQ(path.append_json_path(with_nul), std::nullopt);
  // The refused append must leave the term as it was, without part of the new path.
  EXPECT_EQ(path, *json_path_term(Field(1), "a", false));
  EXPECT_EQ(split_json_path("a\\.b.c"), (std::vector<std::string>{"a.b", "c"}));
  EXPECT_EQ(split_json_path(""), (std::vector<std::string>{""}));
}

TEST(JsonTermTest, TextIsClassifiedInOrder) {
  struct Case {
    const char* text;
    std::optional<char> type;
    Bytes value;
  };
  // Writes the word as eight big-endian bytes, filling from the last position while shifting out
  // the low byte.
  auto word = [](uint64_t w) {
    Bytes out(8);
    for (int i = 7; i >= 0; --i, w >>= 8) out[i] = static_cast<uint8_t>(w);
    return out;
  };
  const int64_t date_nanos = 1704164645'123'000'000;
  // "42" would fit several numeric types and must come out as i64. 18446744073709551615 is above
  // the i64 range and becomes u64; a fraction or exponent gives f64. "-0" is taken as an integer
  // and loses its sign. The words true and false are matched by exact case, and a number with
  // trailing text gets no type, so the caller receives no term.
  const Case cases[] = {
      {"42", 'i', word(0x8000000000000000ULL + 42)},
      {"-0", 'i', word(0x8000000000000000ULL)},
      {"+7", 'i', word(0x8000000000000000ULL + 7)},
      {"18446744073709551615", 'u', word(~0ULL)},
      {"1.5", 'f', word(f64_to_u64(1.5))},
      {"1e3", 'f', word(f64_to_u64(1000.0))},
      {"nan", 'f', {}},
      {"-inf", 'f', word(f64_to_u64(-std::numeric_limits<double>::infinity()))},
      {"true", 'o', word(1)},
      {"false", 'o', word(0)},
      {"2024-01-02T03:04:05.123Z", 'd', word(i64_to_u64(date_nanos))},
      {"True", std::nullopt, {}},
      {"hello", std::nullopt, {}},
      {"18446744073709551616x", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<Term> term = json_term_from_text(*json_path_term(Field(2), "a", false), c.text, false);
    if (!c.type) {
      EXPECT_FALSE(term.has_value());
      continue;
    }
    ASSERT_TRUE(term.has_value());
    std::optional<TermValue> nested = term->value().as_json_value();
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(nested->type_code(), static_cast<uint8_t>(*c.type));
    // An empty expectation means only the type is checked, as for NaN, whose exact bits are not
    // pinned.
    if (!c.value.empty()) {
      EXPECT_EQ(bytes_of(nested->value_bytes()), c.value);
    }
  }
}

TEST(JsonTermTest, DatesAreTruncatedOnRequest) {
  Term path = *json_path_term(Field(2), "a", false);
  // The +01:00 offset moves the time back an hour, to 02:04:05.9 UTC, which is 1704161045.9 s.
  // Truncation then removes the 0.9 s.
  std::optional<Term> exact = json_term_from_text(path, "2024-01-02T03:04:05.9+01:00", false);
  std::optional<Term> truncated = json_term_from_text(path, "2024-01-02T03:04:05.9+01:00", true);
  EXPECT_EQ(exact->value().as_json_value()->as_date()->into_timestamp_nanos(), 1704161045'900'000'000);
  EXPECT_EQ(truncated->value().as_json_value()->as_date()->into_timestamp_nanos(), 1704161045'000'000'000);
}

TEST(JsonTermTest, AsJsonSplitsAfterTheEndOfPath) {
  Term term = *json_path_term(Field(0), "a", false);
  term.append_type_and_str("x");
  auto json = term.value().as_json();
  ASSERT_TRUE(json.has_value());
  // The path half keeps its closing zero byte; the inner term starts right after it.
  EXPECT_EQ(bytes_of(json->first), (Bytes{'a', 0}));
  ASSERT_TRUE(json->second.has_value());
  EXPECT_EQ(json->second->as_str(), "x");
  Term path_only = *json_path_term(Field(0), "a", false);
  ASSERT_TRUE(path_only.value().as_json().has_value());
  // A path that ends with nothing behind it is still valid JSON term content, so the split
  // succeeds with an empty second half.
  EXPECT_FALSE(path_only.value().as_json()->second.has_value());
  Term no_end = Term::from_field_text(Field(0), "");
  no_end.clear_with_field_and_type(Field(0), TermType::Json);
  // append_json_path does not add the closing zero byte. Without it there is no place to split, so
  // both JSON accessors give nothing.
  ASSERT_TRUE(no_end.append_json_path(text_bytes("ab")));
  EXPECT_EQ(no_end.value().as_json(), std::nullopt);
  EXPECT_EQ(no_end.value().as_json_value(), std::nullopt);
}

TEST(TermTest, DiagnosticTexts) {
  Term json = *json_path_term(Field(1), "a.b", false);
  json.append_type_and_i64(5);
  Term json_text = *json_path_term(Field(1), "k", false);
  json_text.append_type_and_str("v");
  Term bad_utf8 = Term::from_field_text(Field(0), "");
  // 0xC3 opens a two-byte UTF-8 sequence that never continues, so the text cannot be decoded.
  const uint8_t invalid[] = {0xC3};
  bad_utf8.append_bytes(invalid);
  Term short_u64 = Term::from_field_u64(Field(0), 1);
  short_u64.truncate_value_bytes(3);
  const uint8_t raw[] = {1, 200};
  struct Case {
    Term term;
    const char* text;
  };
  // A value that cannot be decoded leaves its place empty, as in the last two rows, while the
  // field and type still print. Whole doubles keep ".0" and zero keeps its sign. JSON path
  // separators print as dots, and IPv4 addresses appear in their mapped form.
  const Case cases[] = {
      {Term::from_field_text(Field(3), "hello"), "Term(field=3, type=Str, \"hello\")"},
      {Term::from_field_text(Field(3), "a\"b\n"), "Term(field=3, type=Str, \"a\\\"b\\n\")"},
      {Term::from_field_u64(Field(0), 18446744073709551615ULL), "Term(field=0, type=U64, 18446744073709551615)"},
      {Term::from_field_i64(Field(0), -5), "Term(field=0, type=I64, -5)"},
      {Term::from_field_f64(Field(0), 2.0), "Term(field=0, type=F64, 2.0)"},
      {Term::from_field_f64(Field(0), -0.0), "Term(field=0, type=F64, -0.0)"},
      {Term::from_field_f64(Field(0), 0.1), "Term(field=0, type=F64, 0.1)"},
      {Term::from_field_bool(Field(0), true), "Term(field=0, type=Bool, true)"},
      {Term::from_field_date(Field(0), *parse_rfc3339("2024-01-02T03:04:05.5Z")),
       "Term(field=0, type=Date, 2024-01-02T03:04:05.5Z)"},
      {Term::from_facet(Field(0), *Facet::from_text("/a/b")), "Term(field=0, type=Facet, /a/b)"},
      {Term::from_field_bytes(Field(0), raw), "Term(field=0, type=Bytes, [1, 200])"},
      {Term::from_field_ip_addr(Field(0), *parse_ip_addr("::1")), "Term(field=0, type=IpAddr, ::1)"},
      {Term::from_field_ip_addr(Field(0), *parse_ip_addr("1.2.3.4")), "Term(field=0, type=IpAddr, ::ffff:1.2.3.4)"},
      {json, "Term(field=1, type=Json, path=a.b, type=I64, 5)"},
      {json_text, "Term(field=1, type=Json, path=k, type=Str, \"v\")"},
      {*json_path_term(Field(1), "p", false), "Term(field=1, type=Json, path=p, )"},
      {bad_utf8, "Term(field=0, type=Str, )"},
      {short_u64, "Term(field=0, type=U64, )"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.term.debug_text(), c.text);
  std::vector<Term> list = {Term::from_field_u64(Field(1), 1), Term::from_field_text(Field(2), "x")};
  EXPECT_EQ(terms_debug_text(list), "[Term(field=1, type=U64, 1), Term(field=2, type=Str, \"x\")]");
  EXPECT_EQ(terms_debug_text({}), "[]");
}

TEST(TermTest, FullPathNamesTheFieldAndEscapesLiteralDots) {
  SchemaBuilder builder;
  ASSERT_TRUE(builder.add_field(*FieldEntry::create("title", FieldType::str(TextOptions{}))));
  ASSERT_TRUE(builder.add_field(*FieldEntry::create("attrs", FieldType::json_object(JsonObjectOptions{}))));
  Schema schema = std::move(builder).build();
  EXPECT_EQ(Term::from_field_text(Field(0), "x").get_full_path(schema), "title");
  // The stored segments are "a.b" and "c". The full path escapes the dot inside the first one
  // again, so it cannot be mistaken for a separator.
  Term json = *json_path_term(Field(1), "a\\.b.c", false);
  json.append_type_and_u64(1);
  EXPECT_EQ(json.get_full_path(schema), "attrs.a\\.b.c");
  EXPECT_EQ(json_path_term(Field(1), "a.b", true)->get_full_path(schema), "attrs.a.b");
  // The schema has only fields 0 and 1, so id 9 has no name and a placeholder with the number is
  // printed.
  EXPECT_EQ(Term::from_field_u64(Field(9), 1).get_full_path(schema), "Field(9)");
}

}  // namespace
}  // namespace korvane
