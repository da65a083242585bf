#pragma once

// Helpers for reading typed records from JSON, with the refusal texts every
// record reader shares.
//
//   std::optional<uint32_t> max_doc;
//   KV_CHECK(reader.begin_object());
//   while (auto key = KV_TRY(reader.next_key())) {
//     if (*key == "max_doc") {
//       KV_CHECK(json_check_unset(reader, max_doc, "max_doc"));  // duplicate field `max_doc`
//       max_doc = KV_TRY(read_json_u32(reader));
//     }
//   }
//   KV_CHECK(reader.end_object());
//   uint32_t value = KV_TRY(json_require(reader, std::move(max_doc), "max_doc"));  // missing field `max_doc`
//
// Functions taking a JsonReader report at the reader's position; those taking
// a JsonValue (a member kept aside) give errors without one, which the
// caller places with JsonReader::fix_position.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/src/json_error.h"
#include "common/src/json_reader.h"
#include "common/src/json_value.h"

namespace korvane {

// What the standard readers expect, as the refusal texts name it.
namespace json_expected {
inline constexpr std::string_view kBool = "a boolean";
inline constexpr std::string_view kString = "a string";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";
inline constexpr std::string_view kUsize = "usize";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";
inline constexpr std::string_view kF32 = "f32";
inline constexpr std::string_view kSequence = "a sequence";
inline constexpr std::string_view kMap = "a map";
inline constexpr std::string_view kUnit = "unit";
inline constexpr std::string_view kStringOrMap = "string or map";
inline constexpr std::string_view kSingleKeyMap = "map with a single key";
}  // namespace json_expected

// "`a`" for one name, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string json_one_of(std::span<const std::string_view> names);

// "missing field `x`"
JsonError json_missing_field(std::string_view field);
// "duplicate field `x`"
JsonError json_duplicate_field(std::string_view field);
// "unknown field `x`, expected ..." ("there are no fields" when none).
JsonError json_unknown_field(std::string_view field, std::span<const std::string_view> expected);
// "unknown variant `x`, expected ..." ("there are no variants" when none).
JsonError json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
JsonError json_unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected);
// "invalid type: <found>, expected <expected>"; `found` as describe_json gives it.
JsonError json_invalid_type(std::string_view found, std::string_view expected);
JsonError json_invalid_type_of(const JsonValue& found, std::string_view expected);
// "invalid value: <found>, expected <expected>"
JsonError json_invalid_value(std::string_view found, std::string_view expected);
// "invalid length <n>, expected <expected>"
JsonError json_invalid_length(size_t length, std::string_view expected);
// "data did not match any variant of untagged enum <name>"
JsonError json_untagged_enum_mismatch(std::string_view enum_name);

// Scalars read from the text. A value of another kind fails with "invalid
// type"; an integer out of the target's range with "invalid value: integer
// `n`, expected u32"; a float given for an integer with "invalid type:
// floating point `x`, expected u32".
JsonResult<bool> read_json_bool(JsonReader& reader);
JsonResult<std::string> read_json_string(JsonReader& reader);
JsonResult<uint64_t> read_json_u64(JsonReader& reader);
JsonResult<uint32_t> read_json_u32(JsonReader& reader);
JsonResult<int64_t> read_json_i64(JsonReader& reader);
// Any number; integers are converted to the nearest float.
JsonResult<double> read_json_f64(JsonReader& reader);
// An unsigned integer up to `max`; `expected` names the type in refusals.
JsonResult<uint64_t> read_json_unsigned(JsonReader& reader, uint64_t max, std::string_view expected);
// Whether the next value is null; a null is consumed. For optional members,
// where null reads as absent.
JsonResult<bool> read_json_null_if_present(JsonReader& reader);

// The same conversions from a value kept aside.
JsonResult<bool> json_to_bool(const JsonValue& value);
JsonResult<std::string> json_to_string(const JsonValue& value);
JsonResult<uint64_t> json_to_u64(const JsonValue& value);
JsonResult<uint32_t> json_to_u32(const JsonValue& value);
JsonResult<int64_t> json_to_i64(const JsonValue& value);
JsonResult<double> json_to_f64(const JsonValue& value);
JsonResult<uint64_t> json_to_unsigned(const JsonValue& value, uint64_t max, std::string_view expected);

// A unit-only enumeration given as a value: the string "name", or an object
// with the single member {"name": null}. Gives the index of the name in
// `variants`. Refusals: "invalid type: ..., expected string or map",
// "invalid value: map, expected map with a single key", the unknown-variant
// text, and "invalid type: ..., expected unit" for a member value other than
// null (an empty object is also accepted there when `accept_empty_object`).
JsonResult<size_t> json_unit_variant(const JsonValue& value, std::span<const std::string_view> variants,
                                     bool accept_empty_object = false);

// Fails with the duplicate-field text when `slot` is already set; in the
// first form placed as JsonReader::object_error places it (right after the
// key and any whitespace).
template <class T>
JsonResult<void> json_check_unset(JsonReader& reader, const std::optional<T>& slot, std::string_view field) {
  if (slot.has_value()) return json_fail(reader.object_error(json_duplicate_field(field)));
  return {};
}
template <class T>
JsonResult<void> json_check_unset(const std::optional<T>& slot, std::string_view field) {
  if (slot.has_value()) return json_fail(json_duplicate_field(field));
  return {};
}

// The value of a required member, or the missing-field text; with a reader,
// call it after end_object so that the error lands after the "}".
template <class T>
JsonResult<T> json_require(const JsonReader& reader, std::optional<T>&& slot, std::string_view field) {
  if (!slot.has_value()) return json_fail(reader.fix_position(json_missing_field(field)));
  return std::move(*slot);
}
template <class T>
JsonResult<T> json_require(std::optional<T>&& slot, std::string_view field) {
  if (!slot.has_value()) return json_fail(json_missing_field(field));
  return std::move(*slot);
}

// One member of a record read by read_json_record.
struct JsonRecordField {
  enum class Presence : uint8_t {
    // Must be given, as a member or as an element.
    Required,
    // An optional value: a map may leave it out, a sequence may not.
    Optional,
    // An optional value that a sequence may also leave out at its end.
    OptionalAtEnd,
    // Takes its default when left out, from a map or from the end of a sequence.
    Default,
  };
  std::string_view name;
  Presence presence;
  // Reads the member's value at the reader's position into the caller's slot.
  std::function<JsonResult<void>(JsonReader&)> read;
  // Other names of the member; giving two of them is a duplicate of `name`.
  std::span<const std::string_view> aliases = {};
};

// A JsonRecordField reader that stores what `read` (a reader of one value
// from a JsonReader) gives into `slot`.
template <class Slot, class Read>
auto json_read_into(Slot& slot, Read read) {
  return [&slot, read](JsonReader& reader) -> JsonResult<void> {
    auto result = read(reader);
    if (!result) return json_fail(std::move(result).error());
    slot = std::move(*result);
    return {};
  };
}

// Reads a record given as an object (members in any order, unknown ones
// skipped, each at most once) or as an array of its values in field order.
// `expected` names it in refusals ("struct DeleteMeta"): "invalid type: ...,
// expected struct DeleteMeta", "duplicate field `x`", "missing field `x`"
// (the first missing one in field order), "invalid length 1, expected
// struct DeleteMeta with 2 elements" and, for an array with more elements
// than fields, "invalid length 3, expected fewer elements in array".
JsonResult<void> read_json_record(JsonReader& reader, std::string_view expected,
                                  std::span<const JsonRecordField> fields);

}  // namespace korvane
