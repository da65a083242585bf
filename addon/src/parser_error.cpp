/*
 * Describes the JavaScript classes that report why a query could not be parsed. Each kind of
 * failure has a small native struct that holds only what its text and its tests need, plus a
 * kClass with its own type tag. Free functions turn a struct into a string or a bool; they are
 * passed as template arguments to text_getter, text_method and test_method, which wrap them into
 * callbacks through text_of and test_of. parser_error_classes finally lists the properties of each
 * class for the module to register.
 */
#include "addon/src/parser_error.h"

#include <string>
#include <string_view>

#include "common/src/number_text.h"

namespace korvane::addon {

namespace {

// Type tags: one family, told apart by the low byte of the second word.
constexpr napi_type_tag parser_error_tag(uint64_t kind) { return {0x6b6f7276616e6501, 0x7065727200000000 + kind}; }

// Gives a struct its kClass. js_name has to be a string literal, because it is joined to the
// prefix by literal concatenation: "SyntaxError" yields "node_korvane::parser_error::SyntaxError".
// kind_index has to differ for each struct, since it is all that separates the tags: index 1 makes
// the second word 0x7065727200000001, index 16 makes it 0x7065727200000010.
#define KORVANE_PARSER_ERROR_CLASS(Type, js_name, kind_index) \
  static constexpr ClassInfo kClass{js_name, "node_korvane::parser_error::" js_name, parser_error_tag(kind_index)}

// The message is kept bare: innerMessage returns it as it stands, while toString puts "Syntax
// Error: " in front.
struct SyntaxErrorObject {
  KORVANE_PARSER_ERROR_CLASS(SyntaxErrorObject, "SyntaxError", 1);
  std::string message;
};
struct UnsupportedQueryErrorObject {
  KORVANE_PARSER_ERROR_CLASS(UnsupportedQueryErrorObject, "UnsupportedQueryError", 2);
  std::string message;
};
struct FieldDoesNotExistErrorObject {
  KORVANE_PARSER_ERROR_CLASS(FieldDoesNotExistErrorObject, "FieldDoesNotExistError", 3);
  std::string field;
};
// The kind serves both the causedBy methods, which compare it, and toString, which prints it.
struct ExpectedIntErrorObject {
  KORVANE_PARSER_ERROR_CLASS(ExpectedIntErrorObject, "ExpectedIntError", 4);
  IntParseError kind;
};
// There is no separate field for the cause: the causedBy methods search the message for its name,
// so the message has to keep those names verbatim.
struct ExpectedBase64ErrorObject {
  KORVANE_PARSER_ERROR_CLASS(ExpectedBase64ErrorObject, "ExpectedBase64Error", 5);
  std::string message;
};
struct ExpectedFloatErrorObject {
  KORVANE_PARSER_ERROR_CLASS(ExpectedFloatErrorObject, "ExpectedFloatError", 6);
  FloatParseError kind;
};
// Holds no data, because its text is the same for every instance; the type alone tells the
// failure.
struct ExpectedBoolErrorObject {
  KORVANE_PARSER_ERROR_CLASS(ExpectedBoolErrorObject, "ExpectedBoolError", 7);
};
struct AllButQueryForbiddenErrorObject {
  KORVANE_PARSER_ERROR_CLASS(AllButQueryForbiddenErrorObject, "AllButQueryForbiddenError", 8);
};
struct NoDefaultFieldDeclaredErrorObject {
  KORVANE_PARSER_ERROR_CLASS(NoDefaultFieldDeclaredErrorObject, "NoDefaultFieldDeclaredError", 9);
};
struct FieldNotIndexedErrorObject {
  KORVANE_PARSER_ERROR_CLASS(FieldNotIndexedErrorObject, "FieldNotIndexedError", 10);
  std::string field;
};
struct FieldDoesNotHavePositionsIndexedErrorObject {
  KORVANE_PARSER_ERROR_CLASS(FieldDoesNotHavePositionsIndexedErrorObject, "FieldDoesNotHavePositionsIndexedError", 11);
  std::string field;
};
// Both strings are needed for toString, and each can also be read on its own from JavaScript.
struct PhrasePrefixRequiresAtLeastTwoTermsErrorObject {
  KORVANE_PARSER_ERROR_CLASS(PhrasePrefixRequiresAtLeastTwoTermsErrorObject, "PhrasePrefixRequiresAtLeastTwoTermsError",
                             12);
  std::string phrase;
  std::string tokenizer;
};
struct UnknownTokenizerErrorObject {
  KORVANE_PARSER_ERROR_CLASS(UnknownTokenizerErrorObject, "UnknownTokenizerError", 13);
  std::string tokenizer;
  std::string field;
};
struct RangeMustNotHavePhraseErrorObject {
  KORVANE_PARSER_ERROR_CLASS(RangeMustNotHavePhraseErrorObject, "RangeMustNotHavePhraseError", 14);
};
struct DateFormatErrorObject {
  KORVANE_PARSER_ERROR_CLASS(DateFormatErrorObject, "DateFormatError", 15);
  std::string message;
};
struct FacetFormatErrorObject {
  KORVANE_PARSER_ERROR_CLASS(FacetFormatErrorObject, "FacetFormatError", 16);
  std::string message;
};

#undef KORVANE_PARSER_ERROR_CLASS

// The kinds of an address text failure, with their messages.
enum class AddrParseErrorKind : uint8_t { Ip, Ipv4, Ipv6, Socket, SocketV4, SocketV6 };

// The switch has no default, so a compiler can warn when a new kind is left out. The return after
// it covers a value outside the enumerators, where running off the end would be undefined
// behavior.
std::string_view addr_parse_error_message(AddrParseErrorKind kind) {
  switch (kind) {
    case AddrParseErrorKind::Ip: return "invalid IP address syntax";
    case AddrParseErrorKind::Ipv4: return "invalid IPv4 address syntax";
    case AddrParseErrorKind::Ipv6: return "invalid IPv6 address syntax";
    case AddrParseErrorKind::Socket: return "invalid socket address syntax";
    case AddrParseErrorKind::SocketV4: return "invalid IPv4 socket address syntax";
    case AddrParseErrorKind::SocketV6: return "invalid IPv6 socket address syntax";
  }
  return "invalid IP address syntax";
}

// Spells out its kClass because the macro is already undefined at this point. Index 17 continues
// the numbering after 16 and must stay unique in the same way.
struct IpFormatErrorObject {
  static constexpr ClassInfo kClass{"IpFormatError", "node_korvane::parser_error::IpFormatError", parser_error_tag(17)};
  AddrParseErrorKind kind;
};

// Text is a template argument and not a stored pointer, so each pair of type and function becomes
// a callback of its own with the signature that method expects. The text is built anew on each
// call.
template <typename T, std::string (*Text)(const T&)>
Js<napi_value> text_of(const Call& call, T& self) {
  return js_string(call.env, Text(self));
}

// The counterpart of text_of for yes-or-no questions: the result of Test becomes a JavaScript
// boolean.
template <typename T, bool (*Test)(const T&)>
Js<napi_value> test_of(const Call& call, T& self) {
  return js_bool(call.env, Test(self));
}

// Adapts a string member to the function shape that text_of wants, so a plain field needs no
// hand-written accessor. It returns a copy, leaving the object untouched.
template <typename T, std::string T::*Member>
std::string member(const T& self) {
  return self.*Member;
}

// Kind is fixed at compile time, which gives one function per cause. T must have a kind that
// compares with IntParseError.
template <typename T, IntParseError Kind>
bool int_kind_is(const T& self) {
  return self.kind == Kind;
}

// A case-sensitive substring search, so text around the name does not matter: a message containing
// "InvalidLength" answers true for kInvalidLength. None of the four names contains another, so one
// name in the message cannot satisfy two tests.
template <const char* Needle>
bool message_names(const ExpectedBase64ErrorObject& self) {
  return self.message.find(Needle) != std::string::npos;
}

// Named arrays are needed because a string literal cannot be a template argument, whereas the
// address of an array with static storage can.
constexpr char kInvalidByte[] = "InvalidByte";
constexpr char kInvalidLastSymbol[] = "InvalidLastSymbol";
constexpr char kInvalidLength[] = "InvalidLength";
constexpr char kInvalidPadding[] = "InvalidPadding";

// Shared by invalidByteInfo and invalidLastSymbolInfo. It answers null whatever the message says,
// without looking at the object.
Js<napi_value> no_symbol_info(const Call& call, ExpectedBase64ErrorObject&) { return js_null(call.env); }

// For properties JavaScript has to call, such as error.toString().
template <typename T, std::string (*Text)(const T&)>
PropertySpec text_method(const char* name) {
  return {name, method<T, text_of<T, Text>>, PropertyKind::Method};
}
// For properties JavaScript reads without parentheses. Swapping this for text_method, or the
// reverse, changes how scripts must use the property.
template <typename T, std::string (*Text)(const T&)>
PropertySpec text_getter(const char* name) {
  return {name, method<T, text_of<T, Text>>, PropertyKind::Getter};
}
template <typename T, bool (*Test)(const T&)>
PropertySpec test_method(const char* name) {
  return {name, method<T, test_of<T, Test>>, PropertyKind::Method};
}

// A class whose only property is toString with a fixed text.
template <typename T, const char* Text>
std::string fixed_text(const T&) {
  return Text;
}

// These are arrays for the same reason as the names above: fixed_text takes them as template
// arguments.
constexpr char kAllButQueryForbidden[] = "Invalid query: Only excluding terms given";
constexpr char kNoDefaultFieldDeclared[] = "No default field declared and no field specified in query";
constexpr char kRangeMustNotHavePhrase[] = "A range query cannot have a phrase as one of the bounds";

std::string syntax_error_text(const SyntaxErrorObject& self) { return "Syntax Error: " + self.message; }
std::string unsupported_query_text(const UnsupportedQueryErrorObject& self) {
  return "Unsupported query: " + self.message;
}
// A field named "title" gives: Field does not exist: 'title'.
std::string field_does_not_exist_text(const FieldDoesNotExistErrorObject& self) {
  return "Field does not exist: '" + self.field + "'";
}
// The quotes enclose the debug form of the kind, not the text that failed to parse, which the
// object does not hold.
std::string expected_int_text(const ExpectedIntErrorObject& self) {
  return "Expected a valid integer: '" + int_parse_error_debug(self.kind) + "'";
}
std::string expected_base64_text(const ExpectedBase64ErrorObject& self) { return "Expected base64: " + self.message; }
std::string expected_float_text(const ExpectedFloatErrorObject& self) {
  return "Expected a float value: '" + float_parse_error_debug(self.kind) + "'";
}
std::string expected_bool_text(const ExpectedBoolErrorObject&) {
  return "Expected a bool value: '" + std::string(kBoolParseErrorDebug) + "'";
}
std::string field_not_indexed_text(const FieldNotIndexedErrorObject& self) {
  return "The field '" + self.field + "' is not declared as indexed";
}
std::string no_positions_text(const FieldDoesNotHavePositionsIndexedErrorObject& self) {
  return "The field '" + self.field + "' does not have positions indexed";
}
// With the phrase "ab" and the tokenizer "raw" this reads: The phrase 'ab' does not produce at
// least two terms using the tokenizer 'raw'.
std::string phrase_prefix_text(const PhrasePrefixRequiresAtLeastTwoTermsErrorObject& self) {
  return "The phrase '" + self.phrase + "' does not produce at least two terms using the tokenizer '" + self.tokenizer +
         "'";
}
std::string unknown_tokenizer_text(const UnknownTokenizerErrorObject& self) {
  return "The tokenizer '" + self.tokenizer + "' for the field '" + self.field + "' is unknown";
}
std::string date_format_text(const DateFormatErrorObject& self) {
  return "The date field has an invalid format: " + self.message;
}
std::string facet_format_text(const FacetFormatErrorObject& self) { return "The facet field is malformed: " + self.message; }
// The message arrives as a string_view and is copied into a std::string so that it can be appended
// with +.
std::string ip_format_text(const IpFormatErrorObject& self) {
  return "The ip field is malformed: " + std::string(addr_parse_error_message(self.kind));
}

// Takes the JavaScript name from the struct's own kClass, so the name registered and the name in
// the class information cannot drift apart.
template <typename T>
ClassSpec class_spec(std::vector<PropertySpec> properties) {
  return ClassSpec{T::kClass.js_name, nullptr, std::move(properties)};
}

}  // namespace

// Builds the list afresh and returns it by value, so the caller may move the entries out, as
// register_module does. The classes stand in the order of their tag indexes, 1 to 17.
std::vector<ClassSpec> parser_error_classes() {
  using Base64 = ExpectedBase64ErrorObject;
  using PhrasePrefix = PhrasePrefixRequiresAtLeastTwoTermsErrorObject;
  using Positions = FieldDoesNotHavePositionsIndexedErrorObject;
  std::vector<ClassSpec> classes;
  classes.push_back(class_spec<SyntaxErrorObject>({
      text_getter<SyntaxErrorObject, member<SyntaxErrorObject, &SyntaxErrorObject::message>>("innerMessage"),
      text_method<SyntaxErrorObject, syntax_error_text>(
          "toString"),
  }));
  classes.push_back(class_spec<UnsupportedQueryErrorObject>({
      text_getter<UnsupportedQueryErrorObject,
                  member<UnsupportedQueryErrorObject, &UnsupportedQueryErrorObject::message>>("innerMessage"),
      text_method<UnsupportedQueryErrorObject, unsupported_query_text>("toString"),
  }));
  // Here field is a getter, read as error.field; on the other classes below that offer field, it
  // is a method.
  classes.push_back(class_spec<FieldDoesNotExistErrorObject>({
      text_getter<FieldDoesNotExistErrorObject,
                  member<FieldDoesNotExistErrorObject, &FieldDoesNotExistErrorObject::field>>("field"),
      text_method<FieldDoesNotExistErrorObject, field_does_not_exist_text>("toString"),
  }));
  // Each test compares the same kind with a different enumerator, so at most one of the four
  // answers true for a given error.
  classes.push_back(class_spec<ExpectedIntErrorObject>({
      test_method<ExpectedIntErrorObject, int_kind_is<ExpectedIntErrorObject, IntParseError::Empty>>("causedByEmpty"),
      test_method<ExpectedIntErrorObject, int_kind_is<ExpectedIntErrorObject, IntParseError::InvalidDigit>>(
          "causedByInvalidDigit"),
      test_method<ExpectedIntErrorObject, int_kind_is<ExpectedIntErrorObject, IntParseError::NegOverflow>>(
          "causedByNegOverflow"),
      test_method<ExpectedIntErrorObject, int_kind_is<ExpectedIntErrorObject, IntParseError::PosOverflow>>(
          "causedByPosOverflow"),
      text_method<ExpectedIntErrorObject, expected_int_text>("toString"),
  }));
  // Unlike the integer tests above, these work on the message text, with the searched name as the
  // template argument.
  classes.push_back(class_spec<Base64>({
      test_method<Base64, message_names<kInvalidByte>>("causedByInvalidByte"),
      test_method<Base64, message_names<kInvalidLastSymbol>>("causedByInvalidLastSymbol"),
      test_method<Base64, message_names<kInvalidLength>>("causedByInvalidLength"),
      test_method<Base64, message_names<kInvalidPadding>>("causedByInvalidPadding"),
      {"invalidByteInfo", method<Base64, no_symbol_info>, PropertyKind::Method},
      {"invalidLastSymbolInfo", method<Base64, no_symbol_info>, PropertyKind::Method},
      text_method<Base64, expected_base64_text>("toString"),
  }));
  classes.push_back(class_spec<ExpectedFloatErrorObject>({
      text_method<ExpectedFloatErrorObject, expected_float_text>("toString"),
  }));
  classes.push_back(class_spec<ExpectedBoolErrorObject>({
      text_method<ExpectedBoolErrorObject, expected_bool_text>("toString"),
  }));
  classes.push_back(class_spec<AllButQueryForbiddenErrorObject>({
      text_method<AllButQueryForbiddenErrorObject,
                  fixed_text<AllButQueryForbiddenErrorObject, kAllButQueryForbidden>>("toString"),
  }));
  classes.push_back(class_spec<NoDefaultFieldDeclaredErrorObject>({
      text_method<NoDefaultFieldDeclaredErrorObject,
                  fixed_text<NoDefaultFieldDeclaredErrorObject, kNoDefaultFieldDeclared>>("toString"),
  }));
  // field is a method here, so scripts call error.field(). It returns the bare name, while
  // toString sets it in a sentence.
  classes.push_back(class_spec<FieldNotIndexedErrorObject>({
      text_method<FieldNotIndexedErrorObject, member<FieldNotIndexedErrorObject, &FieldNotIndexedErrorObject::field>>(
          "field"),
      text_method<FieldNotIndexedErrorObject, field_not_indexed_text>("toString"),
  }));
  classes.push_back(class_spec<Positions>({
      text_method<Positions, member<Positions, &Positions::field>>("field"),
      text_method<Positions, no_positions_text>("toString"),
  }));
  classes.push_back(class_spec<PhrasePrefix>({
      text_method<PhrasePrefix, member<PhrasePrefix, &PhrasePrefix::phrase>>("phrase"),
      text_method<PhrasePrefix, phrase_prefix_text>("toString"),
      text_method<PhrasePrefix, member<PhrasePrefix, &PhrasePrefix::tokenizer>>("tokenizer"),
  }));
  // field and tokenizer give scripts the two names separately, so they need not be picked out of
  // the toString text.
  classes.push_back(class_spec<UnknownTokenizerErrorObject>({
      text_method<UnknownTokenizerErrorObject, member<UnknownTokenizerErrorObject, &UnknownTokenizerErrorObject::field>>(
          "field"),
      text_method<UnknownTokenizerErrorObject, unknown_tokenizer_text>("toString"),
      text_method<UnknownTokenizerErrorObject,
                  member<UnknownTokenizerErrorObject, &UnknownTokenizerErrorObject::tokenizer>>("tokenizer"),
  }));
  classes.push_back(class_spec<RangeMustNotHavePhraseErrorObject>({
      text_method<RangeMustNotHavePhraseErrorObject,
                  fixed_text<RangeMustNotHavePhraseErrorObject, kRangeMustNotHavePhrase>>("toString"),
  }));
  classes.push_back(class_spec<DateFormatErrorObject>({
      text_method<DateFormatErrorObject, date_format_text>("toString"),
  }));
  classes.push_back(class_spec<FacetFormatErrorObject>({
      text_method<FacetFormatErrorObject, facet_format_text>("toString"),
  }));
  // The kind is not exposed by itself; scripts see it only through the wording of toString, such
  // as "The ip field is malformed: invalid IPv4 address syntax".
  classes.push_back(class_spec<IpFormatErrorObject>({
      text_method<IpFormatErrorObject, ip_format_text>("toString"),
  }));
  return classes;
}

}  // namespace korvane::addon
