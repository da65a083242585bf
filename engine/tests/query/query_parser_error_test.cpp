/*
 * Pins the two texts of each query parser error: a readable display text and a debug text that
 * shows the kind with its values. One table pairs an error, made by its factory function, with
 * both strings, and a loop compares them. A second test fixes the numbers of three kinds and the
 * name of one. The table runs through the kinds in numeric order, from SyntaxError at 0 to
 * IpFormatError at 16.
 */
#include "engine/src/query/query_parser/query_parser_error.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(QueryParserErrorTest, DisplayAndDebugTextOfEveryKind) {
  using E = QueryParserError;
  struct Case {
    QueryParserError error;
    std::string display;
    std::string debug;
  };
  // Display text inserts a message as it stands, while debug text quotes it and escapes quotes,
  // backslashes and newlines, as the second row shows. Number, bool and base64 errors put the
  // inner error's debug form into both texts; date and address errors show it only in the debug
  // text.
  const std::vector<Case> cases = {
      {E::syntax_error("missing ] at position 7"), "Syntax Error: missing ] at position 7",
       "SyntaxError(\"missing ] at position 7\")"},
      {E::syntax_error("a \"b\" \\ \n"), "Syntax Error: a \"b\" \\ \n", "SyntaxError(\"a \\\"b\\\" \\\\ \\n\")"},
      {E::unsupported_query("Exists query is not supported."), "Unsupported query: Exists query is not supported.",
       "UnsupportedQuery(\"Exists query is not supported.\")"},
      {E::field_does_not_exist("titel"), "Field does not exist: 'titel'", "FieldDoesNotExist(\"titel\")"},
      {E::expected_int(IntParseError::InvalidDigit), "Expected a valid integer: 'ParseIntError { kind: InvalidDigit }'",
       "ExpectedInt(ParseIntError { kind: InvalidDigit })"},
      {E::expected_int(IntParseError::PosOverflow), "Expected a valid integer: 'ParseIntError { kind: PosOverflow }'",
       "ExpectedInt(ParseIntError { kind: PosOverflow })"},
      {E::expected_base64(Base64Error{Base64Error::Kind::InvalidByte, 3, 33, 0}), "Expected base64: 'InvalidByte(3, 33)'",
       "ExpectedBase64(InvalidByte(3, 33))"},
      {E::expected_float(FloatParseError::Empty), "Expected a float value: 'ParseFloatError { kind: Empty }'",
       "ExpectedFloat(ParseFloatError { kind: Empty })"},
      {E::expected_bool(), "Expected a bool value: 'ParseBoolError'", "ExpectedBool(ParseBoolError)"},
      {E::all_but_query_forbidden(), "Invalid query: Only excluding terms given", "AllButQueryForbidden"},
      {E::no_default_field_declared(), "No default field declared and no field specified in query",
       "NoDefaultFieldDeclared"},
      {E::field_not_indexed("note"), "The field 'note' is not declared as indexed", "FieldNotIndexed(\"note\")"},
      {E::field_does_not_have_positions_indexed("body"), "The field 'body' does not have positions indexed",
       "FieldDoesNotHavePositionsIndexed(\"body\")"},
      {E::phrase_prefix_requires_at_least_two_terms("dog", "default"),
       "The phrase 'dog' does not produce at least two terms using the tokenizer 'default'",
       "PhrasePrefixRequiresAtLeastTwoTerms { phrase: \"dog\", tokenizer: \"default\" }"},
      {E::unknown_tokenizer("xx", "body"), "The tokenizer 'xx' for the field 'body' is unknown",
       "UnknownTokenizer { tokenizer: \"xx\", field: \"body\" }"},
      {E::range_must_not_have_phrase(), "A range query cannot have a phrase as one of the bounds",
       "RangeMustNotHavePhrase"},
      {E::date_format_error(Rfc3339Error::Invalid), "The date field has an invalid format",
       "DateFormatError(Rfc3339Error(Invalid))"},
      {E::facet_format_error("a/b"), "The facet field is malformed: Failed to parse the facet string: 'a/b'",
       "FacetFormatError(FacetParseError(\"a/b\"))"},
      {E::ip_format_error(), "The ip field is malformed: invalid IP address syntax", "IpFormatError(AddrParseError(Ip))"},
  };
  // Texts are compared whole, so a change of wording, quoting or spacing fails here.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display_text(), c.display);
    EXPECT_EQ(c.error.debug_text(), c.debug);
  }
}

TEST(QueryParserErrorTest, KindsKeepTheirOrder) {
  // A kind inserted anywhere before IpFormatError moves it off 16; the check on 7 tells whether
  // the change lies in the first part of the list.
  EXPECT_EQ(static_cast<int>(QueryParserErrorKind::SyntaxError), 0);
  EXPECT_EQ(static_cast<int>(QueryParserErrorKind::AllButQueryForbidden), 7);
  EXPECT_EQ(static_cast<int>(QueryParserErrorKind::IpFormatError), 16);
  // The lookup gives the bare kind name, the same word that begins the debug text.
  EXPECT_EQ(query_parser_error_kind_name(QueryParserErrorKind::PhrasePrefixRequiresAtLeastTwoTerms),
            "PhrasePrefixRequiresAtLeastTwoTerms");
}

}  // namespace
}  // namespace korvane
