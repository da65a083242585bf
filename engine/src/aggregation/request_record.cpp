#include "engine/src/aggregation/request_record.h"

#include <cmath>
#include <limits>

#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"

namespace korvane {

namespace {

constexpr std::string_view kNumberOrText = "a string or a float";

// Which key a member names, by its name or an alias; keys.size() for none.
size_t find_key(std::span<const RecordKey> keys, std::string_view name) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].name == name) return i;
    for (std::string_view alias : keys[i].aliases) {
      if (alias == name) return i;
    }
  }
  return keys.size();
}

JsonResult<void> read_object_form(const JsonObject& object, std::span<const RecordKey> keys) {
  // Records have at most ten keys.
  uint32_t seen = 0;
  for (const JsonMember& member : object) {
    size_t i = find_key(keys, member.key);
    if (i == keys.size()) continue;
    if (seen & (1u << i)) return json_fail(json_duplicate_field(keys[i].name));
    seen |= 1u << i;
    KV_CHECK(keys[i].read(member.value));
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!(seen & (1u << i)) && keys[i].presence == RecordKey::Presence::Required) {
      return json_fail(json_missing_field(keys[i].name));
    }
  }
  return {};
}

JsonResult<void> read_positional_form(const JsonArray& array, std::string_view record,
                                      std::span<const RecordKey> keys) {
  if (array.size() > keys.size()) return json_fail(json_invalid_length(array.size(), "fewer elements in array"));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i < array.size()) {
      KV_CHECK(keys[i].read(array[i]));
    } else if (!keys[i].positional_optional) {
      std::string expected = "struct " + std::string(record) + " with ";
      append_u64(expected, keys.size());
      expected += keys.size() == 1 ? " element" : " elements";
      return json_fail(json_invalid_length(i, expected));
    }
  }
  return {};
}

}  // namespace

JsonResult<void> read_record(const JsonValue& value, std::string_view record, std::span<const RecordKey> keys) {
  if (const JsonObject* object = value.as_object()) return read_object_form(*object, keys);
  if (const JsonArray* array = value.as_array()) return read_positional_form(*array, record, keys);
  return json_fail(json_invalid_type_of(value, "struct " + std::string(record)));
}

JsonResult<std::string> read_text(const JsonValue& value) { return json_to_string(value); }

JsonResult<std::optional<std::string>> read_optional_text(const JsonValue& value) {
  if (value.is_null()) return std::optional<std::string>();
  return std::optional<std::string>(KV_TRY(json_to_string(value)));
}

JsonResult<bool> read_flag(const JsonValue& value) { return json_to_bool(value); }

JsonResult<std::optional<bool>> read_optional_flag(const JsonValue& value) {
  if (value.is_null()) return std::optional<bool>();
  return std::optional<bool>(KV_TRY(json_to_bool(value)));
}

JsonResult<std::optional<uint32_t>> read_optional_u32(const JsonValue& value) {
  if (value.is_null()) return std::optional<uint32_t>();
  return std::optional<uint32_t>(KV_TRY(json_to_u32(value)));
}

JsonResult<std::optional<uint64_t>> read_optional_u64(const JsonValue& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(KV_TRY(json_to_u64(value)));
}

JsonResult<uint64_t> read_count(const JsonValue& value) {
  return json_to_unsigned(value, std::numeric_limits<size_t>::max(), json_expected::kUsize);
}

JsonResult<std::optional<uint64_t>> read_optional_count(const JsonValue& value) {
  if (value.is_null()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(KV_TRY(read_count(value)));
}

JsonResult<std::optional<double>> read_optional_f64(const JsonValue& value) {
  if (value.is_null()) return std::optional<double>();
  return std::optional<double>(KV_TRY(json_to_f64(value)));
}

JsonResult<double> read_number_or_text(const JsonValue& value) {
  if (const JsonNumber* number = value.as_number()) return number->as_f64();
  const std::string* text = value.as_string();
  if (text == nullptr) return json_fail(json_invalid_type_of(value, kNumberOrText));
  auto parsed = parse_f64(*text);
  if (!parsed) return json_fail("Failed to parse f64 from string: " + debug_quote(*text));
  if (!std::isfinite(*parsed)) return json_fail("Value is not a valid f64 (NaN or Infinity): " + debug_quote(*text));
  return *parsed;
}

JsonResult<std::optional<double>> read_optional_number_or_text(const JsonValue& value) {
  if (value.is_null()) return std::optional<double>();
  return std::optional<double>(KV_TRY(read_number_or_text(value)));
}

JsonResult<Key> read_key(const JsonValue& value) {
  if (const std::string* text = value.as_string()) return Key::str(*text);
  if (const JsonNumber* number = value.as_number()) {
    switch (number->kind()) {
      case JsonNumber::Kind::I64: return Key::i64(number->i64());
      case JsonNumber::Kind::U64:
        if (number->u64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return Key::i64(static_cast<int64_t>(number->u64()));
        }
        return Key::u64(number->u64());
      case JsonNumber::Kind::F64: return Key::f64(number->f64());
    }
  }
  return json_fail(json_untagged_enum_mismatch("Key"));
}

JsonResult<std::optional<Key>> read_optional_key(const JsonValue& value) {
  if (value.is_null()) return std::optional<Key>();
  return std::optional<Key>(KV_TRY(read_key(value)));
}

JsonResult<OrderDirection> read_direction(const JsonValue& value) {
  static constexpr std::string_view kNames[] = {"asc", "desc"};
  size_t index = KV_TRY(json_unit_variant(value, kNames));
  return index == 0 ? OrderDirection::Asc : OrderDirection::Desc;
}

JsonResult<const JsonArray*> read_list(const JsonValue& value) {
  if (const JsonArray* array = value.as_array()) return array;
  return json_fail(json_invalid_type_of(value, json_expected::kSequence));
}

}  // namespace korvane
