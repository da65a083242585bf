/*
 * Renders a query parsing error as text in two forms, a sentence through display_text and a
 * constructor-like form through debug_text. Both switch on kind_, which decides what first_ and
 * second_ mean and which alternative of failure_ is set. The static factories pair kind and
 * payload, and the code here relies on that pairing.
 */
#include "engine/src/query/query_parser/query_parser_error.h"

#include "common/src/ip_addr.h"
#include "common/src/korvane_error.h"
#include "engine/src/schema/facet.h"

namespace korvane {

// The switch has no default, so a compiler with enum warnings on can point out a kind that was
// added but not named here. Each debug_text begins with this name.
std::string_view query_parser_error_kind_name(QueryParserErrorKind kind) {
  switch (kind) {
    case QueryParserErrorKind::SyntaxError: return "SyntaxError";
    case QueryParserErrorKind::UnsupportedQuery: return "UnsupportedQuery";
    case QueryParserErrorKind::FieldDoesNotExist: return "FieldDoesNotExist";
    case QueryParserErrorKind::ExpectedInt: return "ExpectedInt";
    case QueryParserErrorKind::ExpectedBase64: return "ExpectedBase64";
    case QueryParserErrorKind::ExpectedFloat: return "ExpectedFloat";
    case QueryParserErrorKind::ExpectedBool: return "ExpectedBool";
    case QueryParserErrorKind::AllButQueryForbidden: return "AllButQueryForbidden";
    case QueryParserErrorKind::NoDefaultFieldDeclared: return "NoDefaultFieldDeclared";
    case QueryParserErrorKind::FieldNotIndexed: return "FieldNotIndexed";
    case QueryParserErrorKind::FieldDoesNotHavePositionsIndexed: return "FieldDoesNotHavePositionsIndexed";
    case QueryParserErrorKind::PhrasePrefixRequiresAtLeastTwoTerms: return "PhrasePrefixRequiresAtLeastTwoTerms";
    case QueryParserErrorKind::UnknownTokenizer: return "UnknownTokenizer";
    case QueryParserErrorKind::RangeMustNotHavePhrase: return "RangeMustNotHavePhrase";
    case QueryParserErrorKind::DateFormatError: return "DateFormatError";
    case QueryParserErrorKind::FacetFormatError: return "FacetFormatError";
    case QueryParserErrorKind::IpFormatError: return "IpFormatError";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "SyntaxError";
}

// The kind picks the alternative, and std::get throws std::bad_variant_access if failure_ holds
// another one, so a factory must set both together. Bool and IP errors carry no details and use
// fixed text; kinds without a value failure give an empty string.
std::string QueryParserError::failure_debug() const {
  switch (kind_) {
    case QueryParserErrorKind::ExpectedInt: return int_parse_error_debug(std::get<IntParseError>(failure_));
    case QueryParserErrorKind::ExpectedFloat: return float_parse_error_debug(std::get<FloatParseError>(failure_));
    case QueryParserErrorKind::ExpectedBase64: return std::get<Base64Error>(failure_).debug_text();
    case QueryParserErrorKind::DateFormatError: return rfc3339_error_debug(std::get<Rfc3339Error>(failure_));
    case QueryParserErrorKind::ExpectedBool: return std::string(kBoolParseErrorDebug);
    // Rebuilt from the rejected text in first_, since Failure has no alternative for facets.
    case QueryParserErrorKind::FacetFormatError: return FacetParseError{first_}.diagnostic();
    case QueryParserErrorKind::IpFormatError: return std::string(kAddrParseErrorDebug);
    default: return {};
  }
}

// Text in first_ and second_ goes in unchanged, while debug_text passes it through debug_quote.
std::string QueryParserError::display_text() const {
  switch (kind_) {
    case QueryParserErrorKind::SyntaxError: return "Syntax Error: " + first_;
    case QueryParserErrorKind::UnsupportedQuery: return "Unsupported query: " + first_;
    case QueryParserErrorKind::FieldDoesNotExist: return "Field does not exist: '" + first_ + "'";
    case QueryParserErrorKind::ExpectedInt: return "Expected a valid integer: '" + failure_debug() + "'";
    case QueryParserErrorKind::ExpectedBase64: return "Expected base64: '" + failure_debug() + "'";
    case QueryParserErrorKind::ExpectedFloat: return "Expected a float value: '" + failure_debug() + "'";
    case QueryParserErrorKind::ExpectedBool: return "Expected a bool value: '" + failure_debug() + "'";
    case QueryParserErrorKind::AllButQueryForbidden: return "Invalid query: Only excluding terms given";
    case QueryParserErrorKind::NoDefaultFieldDeclared: return "No default field declared and no field specified in query";
    case QueryParserErrorKind::FieldNotIndexed: return "The field '" + first_ + "' is not declared as indexed";
    case QueryParserErrorKind::FieldDoesNotHavePositionsIndexed:
      return "The field '" + first_ + "' does not have positions indexed";
    case QueryParserErrorKind::PhrasePrefixRequiresAtLeastTwoTerms:
      return "The phrase '" + first_ + "' does not produce at least two terms using the tokenizer '" + second_ + "'";
    // Here first_ is the tokenizer and second_ the field, whereas the phrase kind above keeps its
    // tokenizer in second_.
    case QueryParserErrorKind::UnknownTokenizer:
      return "The tokenizer '" + first_ + "' for the field '" + second_ + "' is unknown";
    case QueryParserErrorKind::RangeMustNotHavePhrase: return "A range query cannot have a phrase as one of the bounds";
    // The carried Rfc3339Error is left out of this sentence; only debug_text shows it.
    case QueryParserErrorKind::DateFormatError: return "The date field has an invalid format";
    case QueryParserErrorKind::FacetFormatError:
      return "The facet field is malformed: " + FacetParseError{first_}.message();
    case QueryParserErrorKind::IpFormatError: return "The ip field is malformed: " + std::string(kInvalidIpAddrSyntax);
  }
  return {};
}

// Kinds without data give the bare name, the two kinds with two strings give named fields in
// braces, and the rest put one value in parentheses.
std::string QueryParserError::debug_text() const {
  std::string text(query_parser_error_kind_name(kind_));
  switch (kind_) {
    case QueryParserErrorKind::AllButQueryForbidden:
    case QueryParserErrorKind::NoDefaultFieldDeclared:
    case QueryParserErrorKind::RangeMustNotHavePhrase:
      return text;
    case QueryParserErrorKind::PhrasePrefixRequiresAtLeastTwoTerms:
      return text + " { phrase: " + debug_quote(first_) + ", tokenizer: " + debug_quote(second_) + " }";
    case QueryParserErrorKind::UnknownTokenizer:
      return text + " { tokenizer: " + debug_quote(first_) + ", field: " + debug_quote(second_) + " }";
    case QueryParserErrorKind::SyntaxError:
    case QueryParserErrorKind::UnsupportedQuery:
    case QueryParserErrorKind::FieldDoesNotExist:
    case QueryParserErrorKind::FieldNotIndexed:
    case QueryParserErrorKind::FieldDoesNotHavePositionsIndexed:
      return text + "(" + debug_quote(first_) + ")";
    // The value failures end up here; an IP error becomes IpFormatError(AddrParseError(Ip)). A new
    // kind not listed above also lands here and prints empty parentheses unless failure_debug
    // handles it.
    default:
      return text + "(" + failure_debug() + ")";
  }
}

}  // namespace korvane
