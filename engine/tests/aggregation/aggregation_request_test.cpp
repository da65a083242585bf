/*
 * Checks how aggregation requests are read from JSON: the tree they produce, the refusals with
 * their positions, the nesting limit, and copying. Most tests pass a table of texts to check(),
 * which sends each through read(). That yields either "ok " with a compact summary of the tree or
 * the error text, so accepted and refused requests are compared in the same way. The last two
 * tests look into the parsed objects directly.
 */
#include "engine/src/aggregation/aggregation_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// "name:keyword" per aggregation in name order, sub-aggregations in braces.
std::string summary(const Aggregations& aggregations) {
  std::string out;
  for (const NamedAggregation& entry : aggregations) {
    if (!out.empty()) out += ' ';
    out += entry.name + ":" + std::string(aggregation_keyword(entry.aggregation.kind()));
    // The braces appear only for a non-empty set, so an empty "aggs" and an absent one give the
    // same summary.
    if (!entry.aggregation.sub_aggregation.empty()) out += "{" + summary(entry.aggregation.sub_aggregation) + "}";
  }
  return out;
}

// The summary, or the error text with its position.
std::string read(const std::string& text) {
  auto request = Aggregations::deserialize(text);
  if (!request) return request.error().to_text();
  // The prefix keeps an accepted request apart from an error text, and gives the empty request a
  // visible result.
  return "ok " + summary(*request);
}

struct Case {
  std::string text;
  std::string expected;
};

void check(const std::vector<Case>& cases) {
  // The request is printed on a mismatch, since all rows of a table fail at this same line.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.expected) << c.text;
}

// Repeated keys differ by level: for a repeated aggregation name the last entry wins, so "a" ends
// as max, and the same kind twice within one aggregation is accepted. A record may also be an
// array of its fields in order, as in ["x"]. The expected names come out sorted, so y precedes z
// although z was written first.
TEST(AggregationRequestTest, ReadsTheTreeOfKindsAndNames) {
  check({
      {"{}", "ok "},
      {R"({"a": {"avg": {"field": "price"}}, "a": {"max": {"field": "price"}}})", "ok a:max"},
      {R"({"a": {"avg": {"field": "x"}, "avg": {"field": "y"}}})", "ok a:avg"},
      {R"({"b": {"avg": ["x"]}, "a": {"terms": {"field": "t"}, "aggs": {"z": {"sum": {"field": "s"}}, "y": {"min": {"field": "s"}}}}})",
       "ok a:terms{y:min z:sum} b:avg"},
      // Metric kinds may carry sub-aggregations too.
      {R"({"m": {"aggs": {"n": {"cardinality": {"field": "u"}}}, "stats": {"field": "p"}}})", "ok m:stats{n:cardinality}"},
      // "aggs" inside the record is an unknown key of the record.
      {R"({"a": {"avg": {"field": "x", "aggs": {"b": {"max": {"field": "y"}}}}}})", "ok a:avg"},
      {R"({"a": {"avg": {"field": "x", "colour": 7}}})", "ok a:avg"},
      // Names are any text, compared byte for byte.
      {R"({"": {"sum": {"field": "x"}}, "\u00e9": {"sum": {"field": "x"}}, "A": {"sum": {"field": "x"}}})",
       "ok :sum A:sum \xc3\xa9:sum"},
      {R"({"k": {"range": {"field": "f", "ranges": []}}, "l": {"histogram": {"field": "f", "interval": 1}},
          "m": {"date_histogram": {"field": "d"}}, "n": {"value_count": {"field": "f"}},
          "o": {"extended_stats": {"field": "f"}}, "p": {"percentiles": {"field": "f"}},
          "q": {"top_hits": {"sort": [], "size": 1}}})",
       "ok k:range l:histogram m:date_histogram n:value_count o:extended_stats p:percentiles q:top_hits"},
  });
}

// The column tells when a fault is reported. A bad record is refused once its aggregation object
// has closed: in the "average" row, column 33 is the brace that ends the object of "a". A repeated
// "aggs" is refused at once, at column 48, where the second key ends. Column 0 means that nothing
// had been consumed yet.
TEST(AggregationRequestTest, RefusesMalformedRequestsWithTheirPosition) {
  check({
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {R"({"a": 5})", "invalid type: integer `5`, expected struct AggregationForDeserialization at line 1 column 7"},
      {R"({"a": {"avg": {"field": "x"}, "max": {"field": "y"}}})",
       "invalid value: map, expected map with a single key at line 1 column 52"},
      {R"({"a": {}})", "invalid value: map, expected map with a single key at line 1 column 8"},
      {R"({"a": {"aggs": {}}})", "invalid value: map, expected map with a single key at line 1 column 18"},
      {R"({"a": {"average": {"field": "x"}}})",
       "unknown variant `average`, expected one of `range`, `histogram`, `date_histogram`, `terms`, `avg`, "
       "`value_count`, `max`, `min`, `stats`, `extended_stats`, `sum`, `percentiles`, `top_hits`, `cardinality` "
       "at line 1 column 33"},
      {R"({"a": {"avg": null}})", "invalid type: null, expected struct AverageAggregation at line 1 column 19"},
      {R"({"a": {"avg": ["x", 1, 2]}})", "invalid length 3, expected fewer elements in array at line 1 column 26"},
      {R"({"a": {"avg": []}})",
       "invalid length 0, expected struct AverageAggregation with 2 elements at line 1 column 17"},
      {R"({"a": {"avg": {"field": "x"}, "aggs": {}, "aggs": {}}})", "duplicate field `aggs` at line 1 column 48"},
      {R"({"a": {"avg": {"field": "x"}, "aggs": []}})", "invalid type: sequence, expected a map at line 1 column 38"},
      {R"({"a": {"avg": {"field": "x", "field": "y"}}})", "duplicate field `field` at line 1 column 43"},
      {R"({"a": {"avg": {"missing": 1}}})", "missing field `field` at line 1 column 29"},
      // An error inside a sub-aggregation is placed after the innermost object.
      {R"({"a": {"avg": {"field": "x"}, "aggs": {"b": {"max": {"fild": "y"}}}}})",
       "missing field `field` at line 1 column 66"},
      {"{\"a\": {\"aggs\": {\"b\": {\"max\": {\"field\": \"y\"}}},\n\"sum\": {\"field\": 1}}}",
       "invalid type: integer `1`, expected a string at line 2 column 20"},
  });
}

// Columns count bytes from 1. Input that ends early is reported at its last byte, so a text of 29
// bytes gives column 29. An unexpected character is mostly reported at its own column, such as the
// x at 32 in the first row, but invalid UTF-8 is found only when the string closes, one byte after
// the bad one.
TEST(AggregationRequestTest, SyntaxErrorsUseTheReaderTexts) {
  check({
      {R"({"a": {"avg": {"field": "x"}}} x)", "trailing characters at line 1 column 32"},
      {R"({"a": {"avg": {"field": "x"}})", "EOF while parsing an object at line 1 column 29"},
      {R"({"a": {"avg": {"field": "x")", "EOF while parsing an object at line 1 column 27"},
      {R"({"a": {"avg": ["x")", "EOF while parsing a list at line 1 column 18"},
      {R"({"a": {"avg": {"field": "x)", "EOF while parsing a string at line 1 column 26"},
      {R"({"a": )", "EOF while parsing a value at line 1 column 6"},
      {R"({"a" {"avg": {"field": "x"}}})", "expected `:` at line 1 column 6"},
      {R"({"a": {"avg": ["x" 1]}})", "expected `,` or `]` at line 1 column 20"},
      {R"({"a": {"avg": {"field": "x"} "b": 1}})", "expected `,` or `}` at line 1 column 30"},
      {R"({"a": {"avg": {"field": "x", "missing": nul}}})", "expected ident at line 1 column 44"},
      {R"({"a": {"avg": {"field": x}}})", "expected value at line 1 column 25"},
      {R"({"a": {"avg": {"field": "\x"}}})", "invalid escape at line 1 column 27"},
      {R"({"a": {"avg": {"field": "x", "missing": 01}}})", "invalid number at line 1 column 42"},
      {R"({"a": {"avg": {"field": "x", "missing": 1e400}}})", "number out of range at line 1 column 45"},
      {"{\"a\": {\"avg\": {\"field\": \"\xff\"}}}", "invalid unicode code point at line 1 column 27"},
      {"{\"a\": {\"avg\": {\"field\": \"\x01\"}}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 26"},
      {R"({1: 2})", "key must be a string at line 1 column 2"},
      {R"({"a": {avg": {}}})", "expected `\"` at line 1 column 8"},
      {R"({"a": {"avg": {"field": "\ud800"}}})", "unexpected end of hex escape at line 1 column 32"},
      {R"({"a": {"avg": {"field": "\udc00"}}})", "lone leading surrogate in hex escape at line 1 column 31"},
      {R"({"a": {"avg": {"field": "x"}},})", "trailing comma at line 1 column 31"},
      {R"({"a": {"avg": ["x",]}})", "trailing comma at line 1 column 20"},
      // A syntax error anywhere in the aggregation object comes before the
      // refusal of its record, even when the record is refused first.
      {R"({"a": {"avg": {"fild": 1}, "aggs": {"b": x}}})", "expected value at line 1 column 42"},
      {R"({"a": {"avg": {"field": 1, "x": ]}}})", "expected value at line 1 column 33"},
      {R"({"a": {"nope": [}}})", "expected value at line 1 column 17"},
  });
}

// `levels` nested arrays inside the record value of one aggregation (three
// levels of objects above them).
std::string nested(size_t levels) {
  // Requires levels of at least 3, as the subtraction is unsigned. For 127 it writes 124 pairs of
  // brackets inside the three objects.
  return R"({"a": {"avg": {"field": "x", "deep": )" + std::string(levels - 3, '[') + std::string(levels - 3, ']') +
         "}}}";
}

TEST(AggregationRequestTest, NestsAtMost127Levels) {
  EXPECT_EQ(read(nested(127)), "ok a:avg");
  // The text before the brackets is 37 bytes long, so the 125th bracket, which opens level 128,
  // stands at column 37 + 125 = 162.
  EXPECT_EQ(read(nested(128)), "recursion limit exceeded at line 1 column 162");
  // Deep "aggs" chains count the same way: two levels per aggregation.
  std::string chain;
  // Each round opens the map of names and the aggregation object, so 63 rounds open 126 levels.
  for (int i = 0; i < 63; ++i) chain += R"({"a": {"aggs": )";
  // This innermost empty map is level 127, the deepest one allowed.
  chain += "{}";
  // The kind follows "aggs" here, and its record in the innermost aggregation reaches level 127
  // again. The three braces close the record, the aggregation and the map around it.
  for (int i = 0; i < 63; ++i) chain += R"(, "sum": {"field": "x"}}})";
  // A prefix is enough, as the full summary repeats the same name 63 times.
  EXPECT_EQ(read(chain).substr(0, 7), "ok a:su");
  // One more aggregation around the chain adds two levels, 129 in all.
  std::string deeper = R"({"a": {"aggs": )" + chain + R"(, "sum": {"field": "x"}}})";
  EXPECT_EQ(read(deeper).substr(0, 24), "recursion limit exceeded");
}

TEST(AggregationRequestTest, CopiesAreDeepAndEqual) {
  auto request = Aggregations::deserialize(
      R"({"a": {"terms": {"field": "t", "missing": "n/a"}, "aggs": {"b": {"top_hits": {"sort": [], "size": 2, "_source": [1]}}}}})");
  ASSERT_TRUE(request);
  Aggregations copy = *request;
  EXPECT_EQ(copy, *request);
  // Overwriting the source shows that the copy keeps its own tree; everything below reads only the
  // copy.
  request = Aggregations();
  const Aggregation* a = copy.find("a");
  ASSERT_NE(a, nullptr);
  // as() gives null when the aggregation is of another kind, so this is checked before the fields
  // are read.
  ASSERT_NE(a->as<TermsAggregation>(), nullptr);
  EXPECT_EQ(a->as<TermsAggregation>()->missing, Key::str("n/a"));
  const TopHitsAggregationReq* top = a->sub_aggregation.find("b")->as<TopHitsAggregationReq>();
  ASSERT_NE(top, nullptr);
  // The "_source" value is kept as the JSON that was given, without being interpreted.
  EXPECT_EQ(top->source, JsonValue(JsonArray{JsonValue(1)}));
  // find() looks at one level only: "b" lies under "a", so the top level does not have it.
  EXPECT_EQ(copy.find("b"), nullptr);
}

TEST(AggregationRequestTest, ReadsOneKindFromAValue) {
  auto variant = deserialize_aggregation_variant("terms", JsonValue(JsonObject{{"field", JsonValue("t")}}));
  ASSERT_TRUE(variant);
  EXPECT_EQ(aggregation_kind(*variant), AggregationKind::Terms);
  EXPECT_EQ(std::get<TermsAggregation>(*variant).field, "t");
  // Kind names are case-sensitive, and the error names the unknown kind rather than the value
  // passed with it.
  auto unknown = deserialize_aggregation_variant("Terms", JsonValue());
  ASSERT_FALSE(unknown);
  // The first 35 characters stop just inside the list of kinds, so the list itself is not repeated
  // here.
  EXPECT_EQ(unknown.error().message().substr(0, 35), "unknown variant `Terms`, expected o");
  EXPECT_TRUE(is_bucket_kind(AggregationKind::DateHistogram));
  EXPECT_FALSE(is_bucket_kind(AggregationKind::TopHits));
}

}  // namespace
}  // namespace korvane
