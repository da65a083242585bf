/*
 * Follows query strings through the parser and compares the printed results. The tree tests use
 * logical, which parses the grammar, builds the logical tree and appends its errors, while expand
 * fills expected patterns with real term texts. The last tests go on to full queries, through the
 * strict parse, which gives either one error or a simplified query, and the lenient one, which
 * returns a query beside its errors. They share one schema layout, whose field order fixes the ids
 * in the expected texts, and one tokenizer set, built anew for each parser.
 */
#include "engine/src/query/query_parser/query_parser.h"

#include <gtest/gtest.h>

#include "engine/src/schema/json_term.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/tokenizer/language.h"
#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/stopword_filter.h"
#include "query-grammar/src/query_grammar.h"

namespace korvane {
namespace {

// record decides whether a field can take phrases: title keeps positions, body only frequencies.
TextOptions text(IndexOption record, std::string tokenizer = "default") {
  TextOptions options;
  options.indexing = TextFieldIndexing{record, true, TokenizerName(std::move(tokenizer))};
  return options;
}

NumericOptions indexed_number() {
  NumericOptions options;
  options.indexed = true;
  return options;
}

// Every field type the parser tells apart, in this order.
Schema test_schema() {
  SchemaBuilder builder;
  // Dereferencing the results assumes that every entry is accepted. Fields get their ids in the
  // order of these calls, so price is field=2 in the expected texts, and a field inserted higher
  // up would shift the ones after it.
  auto add = [&](std::string name, FieldType type) { *builder.add_field(*FieldEntry::create(std::move(name), std::move(type))); };
  add("title", FieldType::str(text(IndexOption::WithFreqsAndPositions)));  // 0
  add("body", FieldType::str(text(IndexOption::WithFreqs)));               // 1
  add("price", FieldType::u64(indexed_number()));                          // 2
  add("temp", FieldType::i64(indexed_number()));                           // 3
  add("score", FieldType::f64(indexed_number()));                          // 4
  add("flag", FieldType::boolean(indexed_number()));                       // 5
  DateOptions date;
  date.indexed = true;
  add("when", FieldType::date(date));  // 6
  IpAddrOptions ip;
  ip.indexed = true;
  add("ip", FieldType::ip_addr(ip));          // 7
  add("cat", FieldType::facet(FacetOptions{}));  // 8
  BytesOptions bytes;
  bytes.indexed = true;
  add("data", FieldType::bytes(bytes));  // 9
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName("default")};
  add("attrs", FieldType::json_object(json));  // 10
  // Stored but not indexed, so queries on note are refused.
  TextOptions stored;
  stored.stored = true;
  add("note", FieldType::str(stored));                                            // 11
  // test_tokenizers registers nothing called nope, and the schema accepts the name all the same;
  // the error comes when a query on odd is parsed.
  add("odd", FieldType::str(text(IndexOption::WithFreqsAndPositions, "nope")));   // 12
  add("plain", FieldType::str(text(IndexOption::WithFreqsAndPositions, "stop")));  // 13
  // Fast without being indexed: ranges on rank are accepted, exact terms are not.
  NumericOptions fast;
  fast.fast = true;
  add("rank", FieldType::u64(fast));  // 14
  // The dot is part of the name, so a.b:x must find this whole field instead of a path b under a
  // field a.
  add("a.b", FieldType::str(text(IndexOption::WithFreqsAndPositions)));  // 15
  // Basic keeps no positions, so a JSON literal of several words fails on meta while it gives a
  // phrase on attrs.
  JsonObjectOptions json_basic;
  json_basic.indexing = TextFieldIndexing{IndexOption::Basic, true, TokenizerName("default")};
  add("meta", FieldType::json_object(json_basic));  // 16
  return std::move(builder).build();
}

TokenizerManager test_tokenizers() {
  TokenizerManager tokenizers;
  // Under stop the word the is filtered out, so plain:the yields no term and no error, only the
  // empty clause () seen in the cases.
  tokenizers.register_tokenizer(
      "stop", TextAnalyzerBuilder(SimpleTokenizer{})
                  .filter(LowercaseFilter{})
                  .filter(*StopwordFilter::for_language(Language::English))
                  .build());
  return tokenizers;
}

Field field_of(const Schema& schema, std::string_view name) { return *schema.get_field(name); }

// Expands {name:text} into the debug form of the text term of that field.
std::string expand(const Schema& schema, std::string_view pattern) {
  // Braces also mark open range bounds and error details, so only {name:text} with a known field
  // name is replaced. For "{* TO {title:c}]" the first try sees the name "* TO {title", which is
  // no field, copies the one brace and searches again from there; the second finds title and
  // inserts its term for c.
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t open = pattern.find('{', i);
    size_t colon = open == std::string_view::npos ? open : pattern.find(':', open);
    size_t close = colon == std::string_view::npos ? colon : pattern.find('}', colon);
    if (close == std::string_view::npos || schema.field_by_name(pattern.substr(open + 1, colon - open - 1)) == std::nullopt) {
      // Without a further brace the rest is copied and the loop ends; otherwise i moves past at
      // least the brace, so the loop cannot stall.
      size_t stop = open == std::string_view::npos ? pattern.size() : open + 1;
      out += pattern.substr(i, stop - i);
      i = stop;
      continue;
    }
    out += pattern.substr(i, open - i);
    Field field = field_of(schema, pattern.substr(open + 1, colon - open - 1));
    out += Term::from_field_text(field, pattern.substr(colon + 1, close - colon - 1)).debug_text();
    i = close + 1;
  }
  return out;
}

class QueryParserTest : public ::testing::Test {
 protected:
  Schema schema_ = test_schema();

  QueryParser parser(std::vector<std::string_view> defaults = {"title", "body"}) const {
    std::vector<Field> fields;
    for (auto name : defaults) fields.push_back(field_of(schema_, name));
    return QueryParser(schema_, fields, test_tokenizers());
  }

  // The logical tree of the strict parse and its errors' debug texts.
  static std::string logical(const QueryParser& parser, std::string_view query) {
    // A grammar failure gives a fixed text with no detail; later errors do not stop the tree, so
    // they follow it after a bar.
    auto user_input = query_grammar::parse_query(query);
    if (!user_input) return "syntax error";
    auto [tree, errors] = parser.compute_logical_ast(*user_input);
    std::string out = tree.debug_text();
    for (const auto& error : errors) out += " | " + error.debug_text();
    return out;
  }
};

TEST_F(QueryParserTest, LogicalTreesAndErrorsByFieldType) {
  struct Case {
    std::string query;
    std::string expected;
  };
  // Some rows sit at the limits: 18446744073709551616 is one past the largest u64 and
  // -9223372036854775809 one below the smallest i64. A u64 field takes a plus sign but rejects a
  // minus as a bad digit. An exact date is cut to whole seconds, 10:00:00.700 to 10:00:00, while a
  // range bound keeps the fraction. title.sub fails because no such field exists and title takes
  // no path; a.b is a field name of its own.
  const std::vector<Case> cases = {
      // Text, with and without positions; quoting does not matter.
      {"title:dog", "{title:dog}"},
      {"title:'dog'", "{title:dog}"},
      {"title:\"Dog\"", "{title:dog}"},
      {"title:'big dog'", "\"0:{title:big} 1:{title:dog}\""},
      {"title:'big dog'~3", "\"0:{title:big} 1:{title:dog}\"~3"},
      {"title:'big d'*", "\"0:{title:big} 1:{title:d}\"*"},
      {"title:'dog'*", "() | PhrasePrefixRequiresAtLeastTwoTerms { phrase: \"dog\", tokenizer: \"default\" }"},
      {"title:dog*", "{title:dog}"},  // the word dog* analyzes to dog
      {"body:'big dog'", "() | FieldDoesNotHavePositionsIndexed(\"body\")"},
      {"body:dog", "{body:dog}"},
      {"plain:the", "()"},
      {"odd:x", "() | UnknownTokenizer { tokenizer: \"nope\", field: \"odd\" }"},
      {"note:x", "() | FieldNotIndexed(\"note\")"},
      {"rank:5", "() | FieldNotIndexed(\"rank\")"},
      // Default fields, one term per field.
      {"dog", "(?{title:dog} ?{body:dog})"},
      {"big dog", "(?(?{title:big} ?{body:big}) ?(?{title:dog} ?{body:dog}))"},
      {"'big dog'", "\"0:{title:big} 1:{title:dog}\""},
      // Numbers, booleans, dates, addresses, facets, bytes.
      {"price:5", "Term(field=2, type=U64, 5)"},
      {"price:+5", "Term(field=2, type=U64, 5)"},
      {"price:abc", "() | ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {"price:1.5", "() | ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {"price:-1", "() | ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {"price:18446744073709551616", "() | ExpectedInt(ParseIntError { kind: PosOverflow })"},
      {"temp:-5", "Term(field=3, type=I64, -5)"},
      {"temp:-9223372036854775809", "() | ExpectedInt(ParseIntError { kind: NegOverflow })"},
      {"score:2.5", "Term(field=4, type=F64, 2.5)"},
      {"score:abc", "() | ExpectedFloat(ParseFloatError { kind: Invalid })"},
      {"score:''", "() | ExpectedFloat(ParseFloatError { kind: Empty })"},
      {"score:inf", "Term(field=4, type=F64, inf)"},
      {"flag:true", "Term(field=5, type=Bool, true)"},
      {"flag:yes", "() | ExpectedBool(ParseBoolError)"},
      {"flag:True", "() | ExpectedBool(ParseBoolError)"},
      {"when:'2020-01-01T10:00:00.700Z'", "Term(field=6, type=Date, 2020-01-01T10:00:00Z)"},
      {"when:[2020-01-01T10:00:00.700Z TO *]", "[Term(field=6, type=Date, 2020-01-01T10:00:00.7Z) TO *}"},
      {"when:'yesterday'", "() | DateFormatError(Rfc3339Error(Invalid))"},
      {"when:'9999-01-01T00:00:00Z'", "() | DateFormatError(Rfc3339Error(OutOfRange))"},
      {"when:>=9999-01-01T00:00:00Z", "() | DateFormatError(Rfc3339Error(OutOfRange))"},
      {"ip:1.2.3.4", "Term(field=7, type=IpAddr, ::ffff:1.2.3.4)"},
      {"ip:'::1'", "Term(field=7, type=IpAddr, ::1)"},
      {"ip:01.2.3.4", "() | IpFormatError(AddrParseError(Ip))"},
      {"cat:'/a/b'", "Term(field=8, type=Facet, /a/b)"},
      {"cat:a", "() | FacetFormatError(FacetParseError(\"a\"))"},
      {"data:AQI=", "Term(field=9, type=Bytes, [1, 2])"},
      {"data:AQI", "() | ExpectedBase64(InvalidPadding)"},
      // JSON fields: a typed term beside the text, paths, the default-field fallback.
      {"attrs.color:red", ""},
      {"attrs.n:42", ""},
      {"attrs.color:'light red'", ""},
      {"meta.color:'light red'", "() | FieldDoesNotHavePositionsIndexed(\"meta\")"},
      {"title.sub:x", "() | FieldDoesNotExist(\"title.sub\")"},
      {"a.b:x", "{a.b:x}"},
      {"nofield:x", "() | FieldDoesNotExist(\"nofield\")"},
  };
  QueryParser parser = this->parser();
  for (const auto& c : cases) {
    // The attrs rows carry no expected text, since expand builds only plain text terms; they are
    // passed over here and checked in the JSON test below.
    if (c.expected.empty()) continue;
    EXPECT_EQ(logical(parser, c.query), expand(schema_, c.expected)) << c.query;
  }
}

// JSON terms are checked through the terms the JSON helpers make.
TEST_F(QueryParserTest, JsonLiteralsGiveTypedAndTextTerms) {
  Field attrs = field_of(schema_, "attrs");
  auto path_term = [&](std::string_view path) { return *json_utils::json_path_term(attrs, path, false); };
  auto text_term = [&](std::string_view path, std::string_view value) {
    Term term = path_term(path);
    term.append_type_and_str(value);
    return term.debug_text();
  };
  // 42 is expected as a signed integer term inside JSON, even though it is positive.
  Term number = path_term("n");
  number.append_type_and_i64(42);
  QueryParser parser = this->parser();
  EXPECT_EQ(logical(parser, "attrs.color:red"), text_term("color", "red"));
  // The path has no declared type, so the value is searched both as a number and as text, and
  // either may match.
  EXPECT_EQ(logical(parser, "attrs.n:42"), "(?" + number.debug_text() + " ?" + text_term("n", "42") + ")");
  EXPECT_EQ(logical(parser, "attrs.color:'light red'"),
            "\"0:" + text_term("color", "light") + " 1:" + text_term("color", "red") + "\"");
  // The phrase keeps neither slop nor prefix.
  EXPECT_EQ(logical(parser, "attrs.color:'light red'~2"),
            "\"0:" + text_term("color", "light") + " 1:" + text_term("color", "red") + "\"");

  // A name the schema lacks becomes a path in a JSON default field.
  QueryParser json_default = this->parser({"title", "attrs"});
  // nofield is not in the schema but attrs is a default field, so the name becomes a path there;
  // title contributes neither a term nor an error. Without a JSON default the same query fails.
  EXPECT_EQ(logical(json_default, "nofield:x"), text_term("nofield", "x"));
  EXPECT_EQ(logical(parser, "nofield:x"), "() | FieldDoesNotExist(\"nofield\")");
  // A range bound on a JSON path is taken whole, without analysis.
  EXPECT_EQ(logical(parser, "attrs.color:[Light TO *]"), "[" + text_term("color", "Light") + " TO *}");
}

TEST_F(QueryParserTest, ErrorsOfOneDefaultFieldGoWhenAnotherGivesATerm) {
  QueryParser parser = this->parser({"price", "title"});
  // price cannot read abc, but title can, so the error is dropped.
  EXPECT_EQ(logical(parser, "abc"), expand(schema_, "{title:abc}"));
  EXPECT_EQ(logical(parser, "5"), expand(schema_, "(?Term(field=2, type=U64, 5) ?{title:5})"));
  QueryParser numbers = this->parser({"price", "temp"});
  // With no default field giving a term, the errors are kept, one for each field.
  EXPECT_EQ(logical(numbers, "abc"),
            "() | ExpectedInt(ParseIntError { kind: InvalidDigit }) | ExpectedInt(ParseIntError { kind: InvalidDigit })");
  QueryParser none = this->parser({});
  EXPECT_EQ(logical(none, "abc"), "() | NoDefaultFieldDeclared");
}

TEST_F(QueryParserTest, RangesAndSets) {
  struct Case {
    std::string query;
    std::string expected;
  };
  // A bound that fails to parse becomes open and leaves an error: [a TO 5] turns into {* TO 5].
  // Bounds are checked one by one, so the unindexed note is reported twice. A range open at both
  // ends becomes the empty clause (). Bounds on text are analyzed, Apple to apple, and must give a
  // single token, which a-b does not. A set drops only its bad members: 1 and 3 stay when abc
  // fails.
  const std::vector<Case> cases = {
      {"price:[1 TO 5}", "[Term(field=2, type=U64, 1) TO Term(field=2, type=U64, 5)}"},
      {"price:>5", "{Term(field=2, type=U64, 5) TO *}"},
      {"price:[* TO *]", "()"},
      {"price:>*", "()"},
      {"price:[a TO 5]", "{* TO Term(field=2, type=U64, 5)] | ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {"rank:[1 TO 2]", "[Term(field=14, type=U64, 1) TO Term(field=14, type=U64, 2)]"},
      {"note:[a TO b]", "() | FieldNotIndexed(\"note\") | FieldNotIndexed(\"note\")"},
      {"title:[a-b TO c]",
       "{* TO {title:c}] | UnsupportedQuery(\"Range query boundary cannot have multiple tokens: \\\"a-b\\\" "
       "[Term(field=0, type=Str, \\\"a\\\"), Term(field=0, type=Str, \\\"b\\\")].\")"},
      {"title:[Apple TO b]", "[{title:apple} TO {title:b}]"},
      {"[1 TO 2]", "() | UnsupportedQuery(\"Range query need to target a specific field.\")"},
      {"nofield:[1 TO 2]", "() | FieldDoesNotExist(\"nofield\")"},
      {"price.x:[1 TO 2]",
       "() | UnsupportedQuery(\"Json path is not supported for field \\\"price\\\"\") | "
       "UnsupportedQuery(\"Json path is not supported for field \\\"price\\\"\")"},
      {"price: IN [1 abc 3]",
       "IN [Term(field=2, type=U64, 1) Term(field=2, type=U64, 3)] | ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {"price: IN []", "IN []"},
      {"IN [a]", "() | UnsupportedQuery(\"Set query need to target a specific field.\")"},
      {"title:*", "() | UnsupportedQuery(\"Exists query is not supported.\")"},
  };
  QueryParser parser = this->parser();
  for (const auto& c : cases) EXPECT_EQ(logical(parser, c.query), expand(schema_, c.expected)) << c.query;
}

TEST_F(QueryParserTest, OccursBoostsAndExclusion) {
  struct Case {
    std::string query;
    std::string expected;
  };
  // A boost that comes out as 1 is not printed: 1.00000001 is nearer to 1 than to the next float,
  // about 1.00000012, while 1.0000002 stays distinct. A group of exclusions alone gets ?* added,
  // and an error, as it has nothing to exclude from. An empty clause does not count as positive,
  // so -title:a plain:the is treated the same way. The addition happens inside the parentheses,
  // before an outer boost.
  const std::vector<Case> cases = {
      {"title:a AND title:b", "(+{title:a} +{title:b})"},
      {"title:a title:b", "(?{title:a} ?{title:b})"},
      {"title:a^2", "{title:a}^2"},
      {"title:a^1.00000001", "{title:a}"},
      {"title:a^1.0000002", "{title:a}^1.0000002"},
      {"(title:a title:b)^0.5", "(?{title:a} ?{title:b})^0.5"},
      {"-title:a", "(-{title:a} ?*) | AllButQueryForbidden"},
      {"-title:a^2", "(-{title:a}^2 ?*) | AllButQueryForbidden"},
      {"(-title:a)^2", "(-{title:a} ?*)^2 | AllButQueryForbidden"},
      {"-title:a title:b", "(-{title:a} ?{title:b})"},
      {"-title:a plain:the", "(-{title:a} ?() ?*) | AllButQueryForbidden"},
      {"plain:the", "()"},
      {"*", "*"},
      {"-*", "(-* ?*) | AllButQueryForbidden"},
  };
  QueryParser parser = this->parser();
  for (const auto& c : cases) EXPECT_EQ(logical(parser, c.query), expand(schema_, c.expected)) << c.query;
}

TEST_F(QueryParserTest, FieldBoostsApplyToEveryLiteralOfTheField) {
  QueryParser parser = this->parser();
  parser.set_field_boost(field_of(schema_, "title"), 2.0f);
  parser.set_field_boost(field_of(schema_, "body"), 1.0f);
  EXPECT_EQ(logical(parser, "dog"), expand(schema_, "(?{title:dog}^2 ?{body:dog})"));
  // The field boost sits next to the literal and the one from the query goes outside it; the two
  // are not merged into one factor.
  EXPECT_EQ(logical(parser, "title:dog^3"), expand(schema_, "{title:dog}^2^3"));
  // Setting a boost again replaces the earlier one: 1.5, not 2 times 1.5. The phrase is boosted
  // once, as a whole.
  parser.set_field_boost(field_of(schema_, "title"), 1.5f);
  EXPECT_EQ(logical(parser, "title:'big dog'"), expand(schema_, "\"0:{title:big} 1:{title:dog}\"^1.5"));
}

std::string strict_query(const QueryParser& parser, std::string_view query) {
  auto parsed = parser.parse_query(query);
  if (!parsed) return "error: " + parsed.error().display_text();
  return (*parsed)->debug_text();
}

TEST_F(QueryParserTest, StrictParseGivesTheFirstErrorOrTheSimplifiedQuery) {
  QueryParser parser = this->parser({"title"});
  EXPECT_EQ(strict_query(parser, "title:(a"), "error: Syntax Error: title:(a");
  // Both literals fail, yet the strict parse returns a single error.
  EXPECT_EQ(strict_query(parser, "price:x price:y"),
            "error: Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'");
  // The exclusion that logical shows with an added ?* is refused outright here.
  EXPECT_EQ(strict_query(parser, "-a"), "error: Invalid query: Only excluding terms given");
  // No text, a stopword alone and a range open at both ends all come out as EmptyQuery, without an
  // error.
  EXPECT_EQ(strict_query(parser, ""), "EmptyQuery");
  EXPECT_EQ(strict_query(parser, "plain:the"), "EmptyQuery");
  EXPECT_EQ(strict_query(parser, "price:[* TO *]"), "EmptyQuery");
  const std::string a = "TermQuery(" + expand(schema_, "{title:a}") + ")";
  const std::string b = "TermQuery(" + expand(schema_, "{title:b}") + ")";
  const std::string c = "TermQuery(" + expand(schema_, "{title:c}") + ")";
  // Simplified: the nested conjunction flattens.
  EXPECT_EQ(strict_query(parser, "(a AND b) AND c"),
            "BooleanQuery { subqueries: [(Must, " + a + "), (Must, " + b + "), (Must, " + c + ")], "
            "minimum_number_should_match: 0 }");
  // The lenient parse does not simplify, so the inner conjunction stays a nested query.
  auto [lenient, errors] = parser.parse_query_lenient("(a AND b) AND c");
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(lenient->debug_text(),
            "BooleanQuery { subqueries: [(Must, BooleanQuery { subqueries: [(Must, " + a + "), (Must, " + b +
                ")], minimum_number_should_match: 0 }), (Must, " + c + ")], minimum_number_should_match: 0 }");
}

TEST_F(QueryParserTest, LenientParseListsGrammarErrorsFirst) {
  QueryParser parser = this->parser({"title"});
  // Two things go wrong: price:x is no number and the parenthesis is not closed. The text has ten
  // characters, so position 10 is its end. The grammar error is listed first although price:x
  // stands earlier in the string.
  auto [query, errors] = parser.parse_query_lenient("price:x (a");
  std::vector<std::string> texts;
  for (const auto& error : errors) texts.push_back(error.debug_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"SyntaxError(\"expected ')' at position 10\")",
                                             "ExpectedInt(ParseIntError { kind: InvalidDigit })"}));
  // The price item resolved to nothing and is trimmed away.
  EXPECT_EQ(query->debug_text(), "BooleanQuery { subqueries: [(Should, TermQuery(" + expand(schema_, "{title:a}") +
                                     "))], minimum_number_should_match: 1 }");

  auto [negative, negative_errors] = parser.parse_query_lenient("-a");
  ASSERT_EQ(negative_errors.size(), 1u);
  EXPECT_EQ(negative_errors[0].kind(), QueryParserErrorKind::AllButQueryForbidden);
  // The error comes with a query that can still run: all documents except those with a, through
  // the added AllQuery.
  EXPECT_EQ(negative->debug_text(), "BooleanQuery { subqueries: [(MustNot, TermQuery(" + expand(schema_, "{title:a}") +
                                        ")), (Should, AllQuery)], minimum_number_should_match: 0 }");

  auto [empty, empty_errors] = parser.parse_query_lenient("  ");
  EXPECT_TRUE(empty_errors.empty());
  EXPECT_EQ(empty->debug_text(), "EmptyQuery");
}

}  // namespace
}  // namespace korvane
