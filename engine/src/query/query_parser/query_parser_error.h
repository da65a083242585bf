#pragma once
// The one error type of query parsing, with the display text a user sees
// and the debug text the lenient parse lists.
//
//   QueryParserError::field_does_not_exist("titel").display_text()
//     == "Field does not exist: 'titel'"
//   ... .debug_text() == "FieldDoesNotExist(\"titel\")"
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/src/base64.h"
#include "common/src/number_text.h"
#include "common/src/rfc3339.h"

namespace korvane {

// In this order; the add-on's error classes mirror it.
enum class QueryParserErrorKind : uint8_t {
  SyntaxError,
  UnsupportedQuery,
  FieldDoesNotExist,
  ExpectedInt,
  ExpectedBase64,
  ExpectedFloat,
  ExpectedBool,
  AllButQueryForbidden,
  NoDefaultFieldDeclared,
  FieldNotIndexed,
  FieldDoesNotHavePositionsIndexed,
  PhrasePrefixRequiresAtLeastTwoTerms,
  UnknownTokenizer,
  RangeMustNotHavePhrase,
  DateFormatError,
  FacetFormatError,
  IpFormatError,
};

// "SyntaxError", "UnsupportedQuery", ...
std::string_view query_parser_error_kind_name(QueryParserErrorKind kind);

// The refusal of IP address text; its debug form names the address kind.
inline constexpr std::string_view kAddrParseErrorDebug = "AddrParseError(Ip)";

// A plain value.
class QueryParserError {
 public:
  static QueryParserError syntax_error(std::string text) { return {QueryParserErrorKind::SyntaxError, std::move(text)}; }
  static QueryParserError unsupported_query(std::string text) {
    return {QueryParserErrorKind::UnsupportedQuery, std::move(text)};
  }
  static QueryParserError field_does_not_exist(std::string field) {
    return {QueryParserErrorKind::FieldDoesNotExist, std::move(field)};
  }
  static QueryParserError expected_int(IntParseError error) { return {QueryParserErrorKind::ExpectedInt, {}, {}, error}; }
  static QueryParserError expected_base64(Base64Error error) {
    return {QueryParserErrorKind::ExpectedBase64, {}, {}, error};
  }
  static QueryParserError expected_float(FloatParseError error) {
    return {QueryParserErrorKind::ExpectedFloat, {}, {}, error};
  }
  static QueryParserError expected_bool() { return {QueryParserErrorKind::ExpectedBool}; }
  static QueryParserError all_but_query_forbidden() { return {QueryParserErrorKind::AllButQueryForbidden}; }
  static QueryParserError no_default_field_declared() { return {QueryParserErrorKind::NoDefaultFieldDeclared}; }
  static QueryParserError field_not_indexed(std::string field) {
    return {QueryParserErrorKind::FieldNotIndexed, std::move(field)};
  }
  static QueryParserError field_does_not_have_positions_indexed(std::string field) {
    return {QueryParserErrorKind::FieldDoesNotHavePositionsIndexed, std::move(field)};
  }
  static QueryParserError phrase_prefix_requires_at_least_two_terms(std::string phrase, std::string tokenizer) {
    return {QueryParserErrorKind::PhrasePrefixRequiresAtLeastTwoTerms, std::move(phrase), std::move(tokenizer)};
  }
  static QueryParserError unknown_tokenizer(std::string tokenizer, std::string field) {
    return {QueryParserErrorKind::UnknownTokenizer, std::move(tokenizer), std::move(field)};
  }
  static QueryParserError range_must_not_have_phrase() { return {QueryParserErrorKind::RangeMustNotHavePhrase}; }
  static QueryParserError date_format_error(Rfc3339Error error) {
    return {QueryParserErrorKind::DateFormatError, {}, {}, error};
  }
  // Holds the rejected facet text.
  static QueryParserError facet_format_error(std::string facet_text) {
    return {QueryParserErrorKind::FacetFormatError, std::move(facet_text)};
  }
  static QueryParserError ip_format_error() { return {QueryParserErrorKind::IpFormatError}; }

  QueryParserErrorKind kind() const { return kind_; }
  // The carried text: the message, field name, phrase, tokenizer (of
  // UnknownTokenizer) or facet text; empty for kinds without one.
  const std::string& first() const { return first_; }
  // The tokenizer of PhrasePrefixRequiresAtLeastTwoTerms, the field of UnknownTokenizer.
  const std::string& second() const { return second_; }

  // What parseQuery throws: "Field does not exist: 'titel'".
  std::string display_text() const;
  // What parseQueryLenient lists: FieldDoesNotExist("titel").
  std::string debug_text() const;

  bool operator==(const QueryParserError&) const = default;

 private:
  using Failure = std::variant<std::monostate, IntParseError, FloatParseError, Base64Error, Rfc3339Error>;

  QueryParserError(QueryParserErrorKind kind, std::string first = {}, std::string second = {}, Failure failure = {})
      : kind_(kind), first_(std::move(first)), second_(std::move(second)), failure_(failure) {}

  // The debug form of the carried value failure.
  std::string failure_debug() const;

  QueryParserErrorKind kind_;
  std::string first_;
  std::string second_;
  Failure failure_;
};

}  // namespace korvane
