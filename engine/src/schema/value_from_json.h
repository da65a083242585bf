#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/src/json_value.h"
#include "common/src/korvane_error.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/value.h"

namespace korvane {

// Why one JSON value could not become a value of a field. Carries the JSON
// value back. Plain value.
struct FieldValueError {
  enum class Kind : uint8_t { OverflowError, TypeError, ParseError, InvalidBase64 };
  Kind kind;
  std::string expected;  // OverflowError, TypeError
  std::string error;     // ParseError
  std::string base64;    // InvalidBase64
  JsonValue json;        // all but InvalidBase64

  static FieldValueError overflow(std::string_view expected, JsonValue json);
  static FieldValueError type_error(std::string_view expected, JsonValue json);
  static FieldValueError parse_error(std::string error, JsonValue json);
  static FieldValueError invalid_base64(std::string base64);

  // TypeError { expected: "a u64", json: String("12a") }
  std::string diagnostic() const;
};

// Why a document could not be read from JSON text. Plain value.
struct DocumentParseError {
  // Engine: the document could not hold a value (a field id above 65535,
  // node data past 4 GiB); the message is the engine error's.
  enum class Kind : uint8_t { NotJson, BadFieldValue, Engine };
  Kind kind;
  std::string text_start;  // NotJson: the first 20 characters of the text
  std::string field_name;  // BadFieldValue
  std::optional<FieldValueError> field_error;
  std::optional<KorvaneError> engine_error;

  static DocumentParseError not_json(std::string_view text);
  static DocumentParseError bad_field_value(std::string field_name, FieldValueError error);
  static DocumentParseError engine(KorvaneError error);

  // "The provided string is not valid JSON", or
  // "The field '\"count\"' could not be parsed: TypeError { ... }".
  std::string message() const;
};

// One JSON value as a value of the field type, with the coercions the
// field's options allow. Objects given to a JSON field keep their members in
// ascending key order.
tl::expected<OwnedValue, FieldValueError> value_from_json(const FieldType& field_type, JsonValue json);

}  // namespace korvane
