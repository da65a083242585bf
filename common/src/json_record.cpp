/*
 * Turns JSON scalars, unit enumerations and whole records into typed C++ values and words the
 * refusals for input that does not fit. Scalars can be pulled from a JsonReader or converted from
 * a stored JsonValue; for integers both routes end in the same range checks, so the texts agree.
 * The reader route peeks at the kind, reads only on a match, and adds a position to errors found
 * after the number was read. Whole records are driven by a caller's field table, whose callbacks
 * read each value into place while presence and duplicates are tracked here.
 */
#include "common/src/json_record.h"

#include <limits>
#include <vector>

#include "common/src/assert.h"
#include "common/src/number_text.h"

namespace korvane {

namespace {

JsonError custom(std::string message) { return JsonError(std::move(message)); }

void append_ticked(std::string& out, std::string_view name) {
  out += '`';
  out += name;
  out += '`';
}

std::string integer_text(const JsonNumber& number) {
  std::string out = "integer `";
  number.append_text(out);
  out += '`';
  return out;
}

// An integer of the target type, refusing other numbers as a typed record
// reader does.
JsonResult<uint64_t> unsigned_from_number(const JsonNumber& number, uint64_t max, std::string_view expected) {
  // I64 is refused without looking at `max`, because JsonNumber::from_i64 stores non-negative
  // values as U64 and so this kind holds only negatives. With max 4294967295, both 4294967296 and
  // -1 fail as invalid values, while 1.0 fails as an invalid type although it is whole.
  switch (number.kind()) {
    case JsonNumber::Kind::U64:
      if (number.u64() > max) return json_fail(json_invalid_value(integer_text(number), expected));
      return number.u64();
    case JsonNumber::Kind::I64: return json_fail(json_invalid_value(integer_text(number), expected));
    case JsonNumber::Kind::F64: return json_fail(json_invalid_type(describe_json_number(number), expected));
  }
  return 0;
}

JsonResult<int64_t> i64_from_number(const JsonNumber& number) {
  switch (number.kind()) {
    case JsonNumber::Kind::U64:
      // The limit is compared as unsigned, before the cast: 9223372036854775808 is one too large
      // and would turn into the lowest int64_t.
      if (number.u64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return json_fail(json_invalid_value(integer_text(number), json_expected::kI64));
      }
      return static_cast<int64_t>(number.u64());
    case JsonNumber::Kind::I64: return number.i64();
    case JsonNumber::Kind::F64: return json_fail(json_invalid_type(describe_json_number(number), json_expected::kI64));
  }
  return 0;
}

// The next value must be a number; refuses others as `expected`.
JsonResult<JsonNumber> read_number_as(JsonReader& reader, std::string_view expected) {
  // Peeking first lets a string or an object be refused with the caller's `expected` text instead
  // of whatever read_number would say.
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::Number) return json_fail(reader.invalid_type(expected));
  return reader.read_number();
}

}  // namespace

std::string json_one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    append_ticked(out, names[0]);
  } else if (names.size() == 2) {
    append_ticked(out, names[0]);
    out += " or ";
    append_ticked(out, names[1]);
  } else {
    // An empty list also lands here and gives a bare "one of ", so the unknown-field and
    // unknown-variant builders test for empty before calling.
    out += "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      append_ticked(out, names[i]);
    }
  }
  return out;
}

JsonError json_missing_field(std::string_view field) { return custom("missing field `" + std::string(field) + "`"); }

JsonError json_duplicate_field(std::string_view field) {
  return custom("duplicate field `" + std::string(field) + "`");
}

JsonError json_unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  std::string message = "unknown field `" + std::string(field) + "`, ";
  message += expected.empty() ? "there are no fields" : "expected " + json_one_of(expected);
  return custom(std::move(message));
}

JsonError json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string message = "unknown variant `" + std::string(variant) + "`, ";
  message += expected.empty() ? "there are no variants" : "expected " + json_one_of(expected);
  return custom(std::move(message));
}

JsonError json_unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected) {
  // The span only borrows the list's array, which is enough because the names are copied into the
  // message before this returns.
  return json_unknown_variant(variant, std::span<const std::string_view>(expected.begin(), expected.size()));
}

JsonError json_invalid_type(std::string_view found, std::string_view expected) {
  return custom("invalid type: " + std::string(found) + ", expected " + std::string(expected));
}

JsonError json_invalid_type_of(const JsonValue& found, std::string_view expected) {
  return json_invalid_type(describe_json(found), expected);
}

JsonError json_invalid_value(std::string_view found, std::string_view expected) {
  return custom("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

JsonError json_invalid_length(size_t length, std::string_view expected) {
  std::string message = "invalid length ";
  append_u64(message, length);
  message += ", expected ";
  message += expected;
  return custom(std::move(message));
}

JsonError json_untagged_enum_mismatch(std::string_view enum_name) {
  return custom("data did not match any variant of untagged enum " + std::string(enum_name));
}

JsonResult<bool> read_json_bool(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::Bool) return json_fail(reader.invalid_type(json_expected::kBool));
  return reader.read_bool();
}

JsonResult<std::string> read_json_string(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::String) return json_fail(reader.invalid_type(json_expected::kString));
  // The result owns its characters, so it does not depend on what the reader does next.
  return std::string(KV_TRY(reader.read_string()));
}

JsonResult<uint64_t> read_json_unsigned(JsonReader& reader, uint64_t max, std::string_view expected) {
  JsonNumber number = KV_TRY(read_number_as(reader, expected));
  auto value = unsigned_from_number(number, max, expected);
  // The shared check knows nothing of the reader, so its error gets a position here, once the
  // number has been read.
  if (!value) return json_fail(reader.fix_position(std::move(value).error()));
  return *value;
}

JsonResult<uint64_t> read_json_u64(JsonReader& reader) {
  return read_json_unsigned(reader, std::numeric_limits<uint64_t>::max(), json_expected::kU64);
}

JsonResult<uint32_t> read_json_u32(JsonReader& reader) {
  // The cast loses nothing: the bound passed in has already refused anything above 4294967295.
  return static_cast<uint32_t>(KV_TRY(read_json_unsigned(reader, std::numeric_limits<uint32_t>::max(), json_expected::kU32)));
}

JsonResult<int64_t> read_json_i64(JsonReader& reader) {
  JsonNumber number = KV_TRY(read_number_as(reader, json_expected::kI64));
  auto value = i64_from_number(number);
  if (!value) return json_fail(reader.fix_position(std::move(value).error()));
  return *value;
}

JsonResult<double> read_json_f64(JsonReader& reader) {
  JsonNumber number = KV_TRY(read_number_as(reader, json_expected::kF64));
  return number.as_f64();
}

JsonResult<bool> read_json_null_if_present(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  // Any other value is left unread, so the caller can go on to read it with the reader for its
  // type.
  if (kind != JsonKind::Null) return false;
  KV_CHECK(reader.read_null());
  return true;
}

JsonResult<bool> json_to_bool(const JsonValue& value) {
  // The test is for presence, not for the flag itself, so a stored false is returned as a success.
  if (auto flag = value.as_bool()) return *flag;
  return json_fail(json_invalid_type_of(value, json_expected::kBool));
}

JsonResult<std::string> json_to_string(const JsonValue& value) {
  if (const std::string* text = value.as_string()) return *text;
  return json_fail(json_invalid_type_of(value, json_expected::kString));
}

JsonResult<uint64_t> json_to_unsigned(const JsonValue& value, uint64_t max, std::string_view expected) {
  const JsonNumber* number = value.as_number();
  if (number == nullptr) return json_fail(json_invalid_type_of(value, expected));
  return unsigned_from_number(*number, max, expected);
}

JsonResult<uint64_t> json_to_u64(const JsonValue& value) {
  return json_to_unsigned(value, std::numeric_limits<uint64_t>::max(), json_expected::kU64);
}

JsonResult<uint32_t> json_to_u32(const JsonValue& value) {
  return static_cast<uint32_t>(KV_TRY(json_to_unsigned(value, std::numeric_limits<uint32_t>::max(), json_expected::kU32)));
}

JsonResult<int64_t> json_to_i64(const JsonValue& value) {
  const JsonNumber* number = value.as_number();
  if (number == nullptr) return json_fail(json_invalid_type_of(value, json_expected::kI64));
  return i64_from_number(*number);
}

JsonResult<double> json_to_f64(const JsonValue& value) {
  const JsonNumber* number = value.as_number();
  if (number == nullptr) return json_fail(json_invalid_type_of(value, json_expected::kF64));
  return number->as_f64();
}

// Works in three steps: take the name, look it up, then check the member's value. The order
// decides which refusal wins: {"x": 1} with an unlisted x is an unknown variant, not a wrong
// value.
JsonResult<size_t> json_unit_variant(const JsonValue& value, std::span<const std::string_view> variants,
                                     bool accept_empty_object) {
  std::string_view name;
  const JsonValue* payload = nullptr;
  if (const std::string* text = value.as_string()) {
    name = *text;
  } else if (const JsonObject* object = value.as_object()) {
    // Members of one key count once: a map keeps the later of equal keys.
    for (const JsonMember& member : *object) {
      // Element 0 is touched only inside the loop, so never for an empty object, which gets the
      // same refusal below. {"a": 1, "a": null} passes, {"a": null, "b": null} stops at b.
      if (member.key != object->members()[0].key) {
        return json_fail(json_invalid_value("map", json_expected::kSingleKeyMap));
      }
    }
    if (object->empty()) return json_fail(json_invalid_value("map", json_expected::kSingleKeyMap));
    // back() relies on the empty check just above. It picks the later duplicate, so {"a": 1, "a":
    // null} is judged by its null.
    name = object->members().back().key;
    payload = &object->members().back().value;
  } else {
    return json_fail(json_invalid_type_of(value, json_expected::kStringOrMap));
  }
  size_t index = 0;
  while (index < variants.size() && variants[index] != name) ++index;
  if (index == variants.size()) return json_fail(json_unknown_variant(name, variants));
  // `payload` stays a null pointer for the string form, which has no value to check. {"a": null}
  // passes, {"a": {}} passes only with `accept_empty_object`, and {"a": []} fails because
  // as_object gives null for an array.
  if (payload != nullptr && !payload->is_null()) {
    const JsonObject* object = payload->as_object();
    if (!(accept_empty_object && object != nullptr && object->empty())) {
      return json_fail(json_invalid_type_of(*payload, json_expected::kUnit));
    }
  }
  return index;
}

// Arrays are matched to `fields` by index, objects by name. Values go into the caller's slots as
// they are read, so after a failure the earlier slots may already be filled and should not be
// used.
JsonResult<void> read_json_record(JsonReader& reader, std::string_view expected,
                                  std::span<const JsonRecordField> fields) {
  using Presence = JsonRecordField::Presence;
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind == JsonKind::Array) {
    KV_CHECK(reader.begin_array());
    for (size_t i = 0; i < fields.size(); ++i) {
      // The array ended before field i. Fields that may be left out are passed over and the loop
      // goes on, so a Required or Optional field further back is still refused. This counts on
      // next_element giving false again when asked after the end.
      if (!KV_TRY(reader.next_element())) {
        if (fields[i].presence == Presence::Default || fields[i].presence == Presence::OptionalAtEnd) continue;
        std::string what = std::string(expected) + " with " + std::to_string(fields.size()) +
                           (fields.size() == 1 ? " element" : " elements");
        return json_fail(reader.array_error(json_invalid_length(i, what)));
      }
      KV_CHECK(fields[i].read(reader));
    }
    if (KV_TRY(reader.next_element())) {
      // The whole array's length is reported.
      size_t length = fields.size();
      // The test above already found an extra element, so it has to be skipped before asking for
      // another. With 2 fields and 4 elements the count goes 2, 3, 4.
      do {
        KV_CHECK(reader.skip_value());
        ++length;
      } while (KV_TRY(reader.next_element()));
      return json_fail(reader.array_error(json_invalid_length(length, "fewer elements in array")));
    }
    return reader.end_array();
  }
  if (kind != JsonKind::Object) return json_fail(reader.invalid_type(expected));
  KV_CHECK(reader.begin_object());
  // Which fields were given, by position; records are small.
  uint64_t seen = 0;
  // Each field owns one bit of `seen`, and shifting a uint64_t by 64 or more is undefined. The
  // limit applies to objects only, as arrays have returned by now.
  KV_ASSERT(fields.size() <= 64, "records have at most 64 fields");
  // Gives the field's index, or fields.size() when nothing matches. An alias yields the same index
  // as the name, so both share one bit of `seen`.
  auto field_of = [&](std::string_view key) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == key) return i;
      for (std::string_view alias : fields[i].aliases) {
        if (alias == key) return i;
      }
    }
    return fields.size();
  };
  while (auto key = KV_TRY(reader.next_key())) {
    // The key is resolved to an index before the reader moves on, and is not used after that.
    size_t i = field_of(*key);
    if (i == fields.size()) {
      // The value of an unknown key must still be consumed, or the next next_key call would meet
      // it instead of a key.
      KV_CHECK(reader.skip_value());
      continue;
    }
    // Checked before the value is read, so the first one stays in its slot. Field 3 tests bit 8.
    // The text gives the main name even when an alias was repeated.
    if (seen & (uint64_t{1} << i)) return json_fail(reader.object_error(json_duplicate_field(fields[i].name)));
    seen |= uint64_t{1} << i;
    KV_CHECK(fields[i].read(reader));
  }
  // Closing the object comes before the search for missing fields, so that such an error is placed
  // after the "}" and a broken ending is reported first.
  KV_CHECK(reader.end_object());
  for (size_t i = 0; i < fields.size(); ++i) {
    // Only Required is refused here; for the other kinds the slot keeps whatever the caller put in
    // it beforehand.
    if (!(seen & (uint64_t{1} << i)) && fields[i].presence == Presence::Required) {
      return json_fail(reader.fix_position(json_missing_field(fields[i].name)));
    }
  }
  return {};
}

}  // namespace korvane
