/*
 * Reads single JSON values into the types that aggregation records hold. The strict readers refuse
 * a wrong kind, and most optional ones wrap a strict reader in read_or_none, which turns null into
 * none. Readers that accept several kinds peek at the kind before consuming anything, so they can
 * choose a branch or refuse with their own message.
 */
#include "engine/src/aggregation/request_record.h"

#include <cmath>
#include <limits>

#include "common/src/json_record.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"

namespace korvane {

namespace {

constexpr std::string_view kNumberOrText = "a string or a float";

}  // namespace

JsonResult<std::string> read_text(JsonReader& reader) { return read_json_string(reader); }

JsonResult<std::optional<std::string>> read_optional_text(JsonReader& reader) {
  return read_or_none(reader, read_json_string);
}

JsonResult<bool> read_flag(JsonReader& reader) { return read_json_bool(reader); }

JsonResult<std::optional<bool>> read_optional_flag(JsonReader& reader) {
  return read_or_none(reader, read_json_bool);
}

JsonResult<std::optional<uint32_t>> read_optional_u32(JsonReader& reader) {
  return read_or_none(reader, read_json_u32);
}

JsonResult<std::optional<uint64_t>> read_optional_u64(JsonReader& reader) {
  return read_or_none(reader, read_json_u64);
}

// The limit is that of size_t, so an accepted count also fits size_t on platforms where that is
// narrower than 64 bits.
JsonResult<uint64_t> read_count(JsonReader& reader) {
  return read_json_unsigned(reader, std::numeric_limits<size_t>::max(), json_expected::kUsize);
}

JsonResult<std::optional<uint64_t>> read_optional_count(JsonReader& reader) {
  return read_or_none(reader, read_count);
}

JsonResult<std::optional<double>> read_optional_f64(JsonReader& reader) {
  return read_or_none(reader, read_json_f64);
}

// Gives 5.5 for both 5.5 and "5.5".
JsonResult<double> read_number_or_text(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind == JsonKind::Number) return KV_TRY(reader.read_number()).as_f64();
  if (kind != JsonKind::String) return json_fail(reader.invalid_type(kNumberOrText));
  std::string_view text = KV_TRY(reader.read_string());
  auto parsed = parse_f64(text);
  if (!parsed) return json_fail("Failed to parse f64 from string: " + debug_quote(text));
  // A string that parses to NaN or an infinity is refused here, with a different message from one
  // that does not parse.
  if (!std::isfinite(*parsed)) return json_fail("Value is not a valid f64 (NaN or Infinity): " + debug_quote(text));
  return *parsed;
}

JsonResult<std::optional<double>> read_optional_number_or_text(JsonReader& reader) {
  return read_or_none(reader, read_number_or_text);
}

JsonResult<Key> read_key(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind == JsonKind::String) return Key::str(std::string(KV_TRY(reader.read_string())));
  if (kind != JsonKind::Number) return json_fail(json_untagged_enum_mismatch("Key"));
  JsonNumber number = KV_TRY(reader.read_number());
  switch (number.kind()) {
    case JsonNumber::Kind::I64: return Key::i64(number.i64());
    case JsonNumber::Kind::U64:
      // Small positive integers may arrive as U64 and are turned into I64, because Key equality
      // also compares the kind. 9223372036854775807 is the last to become I64; one more stays U64.
      if (number.u64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return Key::i64(static_cast<int64_t>(number.u64()));
      }
      return Key::u64(number.u64());
    case JsonNumber::Kind::F64: return Key::f64(number.f64());
  }
  // Reached only if kind() is none of the cases above, each of which returns.
  return json_fail(json_untagged_enum_mismatch("Key"));
}

JsonResult<std::optional<Key>> read_optional_key(JsonReader& reader) {
  return read_or_none(reader, read_key);
}

// Reads the whole value first and tests for null afterwards; false, 0 and empty containers count
// as present.
JsonResult<std::optional<JsonValue>> read_optional_any(JsonReader& reader) {
  JsonValue value = KV_TRY(reader.read_value());
  if (value.is_null()) return std::optional<JsonValue>();
  return std::optional<JsonValue>(std::move(value));
}

JsonResult<OrderDirection> read_direction(const JsonValue& value) {
  // The index tested below follows this order, so swapping the names would swap the directions.
  static constexpr std::string_view kNames[] = {"asc", "desc"};
  size_t index = KV_TRY(json_unit_variant(value, kNames));
  return index == 0 ? OrderDirection::Asc : OrderDirection::Desc;
}

// `element` must consume exactly one element per call. It is not called for an empty array, and
// its first failure ends the read with the array still open.
JsonResult<void> read_list(JsonReader& reader, FunctionRef<JsonResult<void>(JsonReader&)> element) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::Array) return json_fail(reader.invalid_type(json_expected::kSequence));
  KV_CHECK(reader.begin_array());
  while (KV_TRY(reader.next_element())) KV_CHECK(element(reader));
  return reader.end_array();
}

}  // namespace korvane
