/*
 * Turns one JSON value into the typed value a schema field stores, or into an error naming what
 * the field expected. The conversion branches on the kind of JSON value and then on the kind of
 * field, and the field's coerce option decides whether a number, say, is accepted by a text field.
 * A refused value travels back inside the error. Such an error can then be wrapped with the
 * field's name into a document error, whose message embeds the field error's diagnostic.
 */
#include "engine/src/schema/value_from_json.h"

#include "common/src/base64.h"
#include "common/src/ip_addr.h"
#include "common/src/number_text.h"
#include "common/src/rfc3339.h"
#include "common/src/utf8.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"

namespace korvane {

FieldValueError FieldValueError::overflow(std::string_view expected, JsonValue json) {
  return FieldValueError{Kind::OverflowError, std::string(expected), {}, {}, std::move(json)};
}

FieldValueError FieldValueError::type_error(std::string_view expected, JsonValue json) {
  return FieldValueError{Kind::TypeError, std::string(expected), {}, {}, std::move(json)};
}

FieldValueError FieldValueError::parse_error(std::string error, JsonValue json) {
  return FieldValueError{Kind::ParseError, {}, std::move(error), {}, std::move(json)};
}

// Takes only the string, which the caller has moved out of the JSON value by then; json stays
// default-constructed, and diagnostic() does not print it for this kind.
FieldValueError FieldValueError::invalid_base64(std::string base64) {
  return FieldValueError{Kind::InvalidBase64, {}, {}, std::move(base64), JsonValue()};
}

std::string FieldValueError::diagnostic() const {
  switch (kind) {
    case Kind::OverflowError:
      return "OverflowError { expected: " + debug_quote(expected) + ", json: " + json_value_diagnostic(json) + " }";
    case Kind::TypeError:
      return "TypeError { expected: " + debug_quote(expected) + ", json: " + json_value_diagnostic(json) + " }";
    case Kind::ParseError:
      return "ParseError { error: " + debug_quote(error) + ", json: " + json_value_diagnostic(json) + " }";
    case Kind::InvalidBase64: return "InvalidBase64 { base64: " + debug_quote(base64) + " }";
  }
  return {};
}

DocumentParseError DocumentParseError::not_json(std::string_view text) {
  // The first 20 characters; bytes that are not UTF-8 count one each.
  size_t end = 0;
  // The cut does not split a valid character: of 25 two-byte characters it keeps 20, which is 40
  // bytes. A shorter text is kept whole.
  for (size_t chars = 0; chars < 20 && end < text.size(); ++chars) {
    char32_t code_point;
    size_t len = decode_utf8(text, end, code_point);
    end += len == 0 ? 1 : len;
  }
  return DocumentParseError{Kind::NotJson, std::string(text.substr(0, end)), {}, std::nullopt, std::nullopt};
}

DocumentParseError DocumentParseError::bad_field_value(std::string field_name, FieldValueError error) {
  return DocumentParseError{Kind::BadFieldValue, {}, std::move(field_name), std::move(error), std::nullopt};
}

DocumentParseError DocumentParseError::engine(KorvaneError error) {
  return DocumentParseError{Kind::Engine, {}, {}, std::nullopt, std::move(error)};
}

// The optional errors are dereferenced unchecked, which holds as long as the object was built by
// the factory of its kind: bad_field_value() fills field_error and engine() fills engine_error.
std::string DocumentParseError::message() const {
  switch (kind) {
    case Kind::NotJson: return "The provided string is not valid JSON";
    case Kind::BadFieldValue:
      return "The field '" + debug_quote(field_name) + "' could not be parsed: " + field_error->diagnostic();
    case Kind::Engine: return engine_error->message();
  }
  return {};
}

namespace {

using ValueResult = tl::expected<OwnedValue, FieldValueError>;

tl::unexpected<FieldValueError> type_error(std::string_view expected, JsonValue json) {
  return tl::unexpected(FieldValueError::type_error(expected, std::move(json)));
}

tl::unexpected<FieldValueError> overflow(std::string_view expected, JsonValue json) {
  return tl::unexpected(FieldValueError::overflow(expected, std::move(json)));
}

// An integer literal in the signed range.
std::optional<int64_t> json_i64(const JsonNumber& number) {
  if (!number.is_integer()) return std::nullopt;
  return number.as_i64();
}

// Only text and numeric options carry the flag, so a field type with neither counts as not
// coercing.
bool coerce_of(const FieldType& field_type) {
  if (const TextOptions* text = field_type.text_options()) return text->coerce;
  if (const NumericOptions* numeric = field_type.numeric_options()) return numeric->coerce;
  return false;
}

}  // namespace

// The string "12" for a U64 field gives the number 12 with coerce on and a TypeError expecting "a
// u64" with it off. In the other direction, the number 12 for a text field needs coerce as well.
ValueResult value_from_json(const FieldType& field_type, JsonValue json) {
  const std::string_view type_name = term_type_name(field_type.value_type());
  const bool coerce = coerce_of(field_type);
  const FieldTypeKind kind = field_type.kind();

  switch (json.kind()) {
    case JsonKind::String: {
      // A reference into json: it must not be used once json has been moved into an error, so the
      // branches parse or move the text first.
      std::string& text = *json.as_string();
      switch (kind) {
        case FieldTypeKind::Str: return OwnedValue::str(std::move(text));
        case FieldTypeKind::U64:
          // With coerce off the string is refused unparsed. The two error texts differ, which
          // tells a field that takes no strings from a string that did not parse; I64, F64 and
          // Bool follow the same pattern.
          if (!coerce) return type_error("a u64", std::move(json));
          if (auto value = parse_u64(text)) return OwnedValue::u64(*value);
          return type_error("a u64 or a u64 as string", std::move(json));
        case FieldTypeKind::I64:
          if (!coerce) return type_error("a i64", std::move(json));
          if (auto value = parse_i64(text)) return OwnedValue::i64(*value);
          return type_error("a i64 or a i64 as string", std::move(json));
        case FieldTypeKind::F64:
          if (!coerce) return type_error("a f64", std::move(json));
          if (auto value = parse_f64(text)) return OwnedValue::f64(*value);
          return type_error("a f64 or a f64 as string", std::move(json));
        case FieldTypeKind::Bool:
          if (!coerce) return type_error("a boolean", std::move(json));
          if (auto value = parse_bool(text)) return OwnedValue::boolean(*value);
          return type_error("a boolean or a boolean as string", std::move(json));
        // Dates, facets, bytes and IP addresses are written as strings in JSON, so their branches
        // parse the text without asking for coerce.
        case FieldTypeKind::Date:
          // Instants beyond the DateTime range are refused like other text.
          if (auto date = parse_rfc3339(text)) return OwnedValue::date(*date);
          return type_error("rfc3339 format", std::move(json));
        case FieldTypeKind::Facet: {
          auto facet = Facet::from_text(text);
          if (!facet) return tl::unexpected(FieldValueError::parse_error(facet.error().message(), std::move(json)));
          return OwnedValue::facet(std::move(*facet));
        }
        case FieldTypeKind::Bytes: {
          auto bytes = base64_decode(text);
          if (!bytes) return tl::unexpected(FieldValueError::invalid_base64(std::move(text)));
          return OwnedValue::bytes(std::move(*bytes));
        }
        case FieldTypeKind::JsonObject: return type_error("a json object", std::move(json));
        case FieldTypeKind::IpAddr: {
          auto addr = parse_ip_addr(text);
          if (!addr) return tl::unexpected(FieldValueError::parse_error(std::string(kInvalidIpAddrSyntax), std::move(json)));
          return OwnedValue::ip_addr(*addr);
        }
      }
      break;
    }
    case JsonKind::Number: {
      const JsonNumber number = *json.as_number();
      switch (kind) {
        case FieldTypeKind::Str:
          if (!coerce) return type_error("a string", std::move(json));
          return OwnedValue::str(number.text());
        case FieldTypeKind::U64:
          if (number.is_u64()) return OwnedValue::u64(number.u64());
          // A number that is no u64, such as -1, is reported as an overflow and not as a type
          // error, whatever coerce says.
          return overflow("u64", std::move(json));
        case FieldTypeKind::I64:
        case FieldTypeKind::Date:
          // A date field keeps the number as I64; the segment writer refuses it.
          if (auto value = json_i64(number)) return OwnedValue::i64(*value);
          // Reached for integers outside the i64 range and also for numbers that are no integer
          // literal; both count as overflow.
          return overflow("an i64 int", std::move(json));
        case FieldTypeKind::F64: return OwnedValue::f64(number.as_f64());
        case FieldTypeKind::Bool: return type_error("a boolean", std::move(json));
        case FieldTypeKind::Facet:
        case FieldTypeKind::Bytes: return type_error("a string", std::move(json));
        case FieldTypeKind::JsonObject: return type_error("a json object", std::move(json));
        case FieldTypeKind::IpAddr: return type_error("a string with an ip addr", std::move(json));
      }
      break;
    }
    case JsonKind::Bool:
      if (kind == FieldTypeKind::Bool) return OwnedValue::boolean(*json.as_bool());
      if (kind == FieldTypeKind::Str && coerce) return OwnedValue::str(*json.as_bool() ? "true" : "false");
      if (kind == FieldTypeKind::Str) return type_error("a string", std::move(json));
      return type_error(type_name, std::move(json));
    case JsonKind::Null:
      if (kind == FieldTypeKind::Str) {
        // With coerce on, null becomes the text "null" and not a missing value; the other field
        // kinds refuse null outright.
        if (coerce) return OwnedValue::str("null");
        return type_error("a string", std::move(json));
      }
      return type_error(type_name, std::move(json));
    // No field kind takes an array here, JSON fields included, so a caller with several values has
    // to convert them one by one.
    case JsonKind::Array: return type_error(type_name, std::move(json));
    case JsonKind::Object:
      if (kind == FieldTypeKind::JsonObject) return OwnedValue::from_json_object(std::move(*json.as_object()));
      if (kind == FieldTypeKind::Str) {
        // json is passed without a move because a failed attempt still needs it for the error.
        // coerce plays no part: a text field takes an object only in pre-tokenized form.
        if (auto pre_tok = pre_tokenized_from_json_value(json)) return OwnedValue::pre_tok(std::move(*pre_tok));
        return type_error("a string or an pretokenized string", std::move(json));
      }
      return type_error(type_name, std::move(json));
  }
  return type_error(type_name, std::move(json));
}

}  // namespace korvane
