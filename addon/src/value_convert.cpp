/*
 * Converts values between JavaScript and the engine, where a document field is an OwnedValue and
 * nested data is JSON. On the way in, fill_from_dict walks a dictionary and sends its values to
 * js_to_field_value when a schema gives the type, or to js_to_value_untyped when there is no
 * schema; objects continue in js_object_to_json and js_to_json_value, which call each other. On
 * the way out, value_to_js handles the top level itself and takes nested values through
 * value_to_json and json_to_js. Failures travel back as the error side of Js, and the first one
 * ends the conversion. The walks over JavaScript values carry a depth that is checked against
 * kMaxJsNesting.
 */
#include "addon/src/value_convert.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <limits>

#include "addon/src/convert.h"
#include "common/src/date_time.h"
#include "common/src/ip_addr.h"
#include "common/src/rfc3339.h"
#include "engine/src/schema/facet.h"

namespace korvane::addon {

namespace {

// A getter, toString or proxy may have thrown during the N-API call. That exception is already
// waiting in the environment, so it is passed on as it is and the text in what is dropped; other
// statuses become an error with that text.
JsError status_error(napi_status status, std::string what) {
  if (status == napi_pending_exception) return JsError::pending();
  return JsError{status, std::move(what), nullptr};
}

Js<napi_valuetype> type_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(status_error(status, "Failed to read the type of a value"));
  return type;
}

Js<bool> is_array(napi_env env, napi_value value) {
  bool result = false;
  napi_status status = napi_is_array(env, value, &result);
  if (status != napi_ok) return fail(status_error(status, "Failed to tell an array"));
  return result;
}

Js<bool> is_buffer(napi_env env, napi_value value) {
  bool result = false;
  napi_status status = napi_is_buffer(env, value, &result);
  if (status != napi_ok) return fail(status_error(status, "Failed to tell a buffer"));
  return result;
}

// Follows JavaScript's own String conversion: 5 gives "5" and null gives "null". An object's
// toString may run here and throw, and a symbol throws as well.
Js<std::string> coerce_string(napi_env env, napi_value value) {
  napi_value text = nullptr;
  napi_status status = napi_coerce_to_string(env, value, &text);
  if (status != napi_ok) return fail(status_error(status, "Failed to coerce a value to a string"));
  return to_string(env, text);
}

// Follows JavaScript's Number conversion: true gives 1, null gives 0 and undefined gives NaN. An
// object's valueOf may run and throw, and a BigInt throws.
Js<double> coerce_number(napi_env env, napi_value value) {
  napi_value number = nullptr;
  napi_status status = napi_coerce_to_number(env, value, &number);
  if (status != napi_ok) return fail(status_error(status, "Failed to coerce a value to a number"));
  return to_f64(env, number);
}

// Follows JavaScript truthiness: 0, NaN, null and the empty string give false, while the string
// "false" gives true.
Js<bool> coerce_bool(napi_env env, napi_value value) {
  napi_value flag = nullptr;
  napi_status status = napi_coerce_to_bool(env, value, &flag);
  if (status != napi_ok) return fail(status_error(status, "Failed to coerce a value to a boolean"));
  return to_bool(env, flag);
}

// Both powers of two are exact as doubles. The largest int64_t and uint64_t are not and would
// round up to these values, so the range checks compare with the powers and use >=.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// Casting a double outside the target's range is undefined in C++, so NaN and both ends are
// settled before the cast. What remains loses its fraction toward zero: -2.7 gives -2.
int64_t saturating_i64(double number) {
  if (std::isnan(number)) return 0;
  if (number >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (number <= -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

// Same order of checks as saturating_i64, with zero as the lower end: -3 gives 0, and 2 to the
// 64th gives the largest uint64_t.
uint64_t saturating_u64(double number) {
  if (std::isnan(number) || number <= 0) return 0;
  if (number >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(number);
}

JsError type_mismatch(std::string_view type_name, std::string_view field_name) {
  return JsError::invalid_arg("Expected " + std::string(type_name) + " type for field " + std::string(field_name) +
                              ", got unexpected value");
}

// Used by both js_to_field_value and fill_from_dict, so an array and another wrong value for a
// bytes field report the same text.
constexpr std::string_view kExpectedBuffer = "Expected Buffer for bytes field";

// The date-time text of a date field: RFC 3339, also with a space between
// date and time and with U+2212 as the offset's minus sign.
std::optional<DateTime> parse_iso_date(std::string_view text) {
  // The text is copied because the two spellings below are rewritten in place before parsing.
  std::string normalized(text);
  // A date written YYYY-MM-DD fills indexes 0 to 9, so the separator sits at index 10. The size
  // check keeps the access inside the text.
  if (normalized.size() > 10 && normalized[10] == ' ') normalized[10] = 'T';
  // U+2212 takes three bytes in UTF-8, so it is matched as a string and not as one character.
  constexpr std::string_view kMinusSign = "\xE2\x88\x92";
  // An offset's digits, hh:mm, are five bytes, so the sign lies just before the last five. With a
  // date, a T, hh:mm:ss, the sign and the offset the text has 27 bytes, and the sign starts at 27
  // - 5 - 3 = 19. The size test comes first because the subtraction would wrap around on a shorter
  // text.
  if (normalized.size() >= kMinusSign.size() + 5 &&
      std::string_view(normalized).substr(normalized.size() - 5 - kMinusSign.size(), kMinusSign.size()) == kMinusSign) {
    normalized.replace(normalized.size() - 5 - kMinusSign.size(), kMinusSign.size(), "-");
  }
  std::optional<DateTime> date = parse_rfc3339(normalized);
  if (!date) return std::nullopt;
  // Fractions of a second are dropped, which matches date_from_millis, where whole seconds are
  // kept too.
  return date->truncate(DatePrecision::Seconds);
}

// N-API lists enumerable properties with string keys, inherited ones included, so a property on an
// object's prototype is converted as well, while symbol keys are left out.
Js<napi_value> property_names(napi_env env, napi_value object) {
  napi_value names = nullptr;
  napi_status status = napi_get_property_names(env, object, &names);
  if (status != napi_ok) return fail(status_error(status, "Failed to list the properties of a value"));
  return names;
}

Js<napi_value> property(napi_env env, napi_value object, napi_value key) {
  napi_value value = nullptr;
  napi_status status = napi_get_property(env, object, key, &value);
  if (status != napi_ok) return fail(status_error(status, "Failed to read a property"));
  return value;
}

// A later equal name replaces an earlier one's value in its place, as
// insert_or_assign would, in one sort instead of a search per member: a
// listing of property names rarely repeats one, and objects may have
// hundreds of thousands of them.
void merge_equal_keys(JsonObject& object) {
  std::span<JsonMember> members = object.members();
  if (members.size() < 2) return;
  // Indexes are sorted instead of members, so the members keep their listing order for the rebuild
  // below. 32 bits suffice because js_object_to_json counts its names in a uint32_t.
  std::vector<uint32_t> order(members.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort has to be stable: among equal names the indexes stay ascending, so the first of a run
  // is the earliest member and the last is the latest. An unstable sort could keep the wrong
  // value.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return members[a].key < members[b].key; });
  bool repeated = false;
  // Equal names are neighbours after sorting, so comparing adjacent pairs finds a repeat. Without
  // one the object is left untouched and no second object is built.
  for (size_t i = 1; i < order.size(); ++i) repeated |= members[order[i - 1]].key == members[order[i]].key;
  if (!repeated) return;
  std::vector<bool> dropped(members.size(), false);
  // Handles one run of equal names at a time. For a=1, b=2, a=3 the order is 0, 2, 1: the run for
  // a covers indexes 0 and 2, member 0 receives the value 3 and member 2 is marked as dropped,
  // which leaves a=3, b=2.
  for (size_t first = 0; first < order.size();) {
    size_t last = first;
    while (last + 1 < order.size() && members[order[last + 1]].key == members[order[first]].key) ++last;
    if (last != first) {
      members[order[first]].value = std::move(members[order[last]].value);
      for (size_t i = first + 1; i <= last; ++i) dropped[order[i]] = true;
    }
    first = last + 1;
  }
  // Rebuilds in listing order. Names and values are moved out of the old members, which are
  // discarded when kept replaces the object.
  JsonObject kept;
  kept.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (!dropped[i]) kept.push_back(std::move(members[i].key), std::move(members[i].value));
  }
  object = std::move(kept);
}

// The walks keep no record of the objects they have visited, so a value that contains itself is
// noticed just by reaching the depth limit. The number in the text is written by hand and does not
// follow kMaxJsNesting.
JsError too_deep() { return JsError::invalid_arg("Value nested deeper than 128 levels (or refers to itself)"); }

Js<JsonValue> js_to_json_value(napi_env env, napi_value value, size_t depth);

// The depth given is that of the array itself, and its elements are one deeper. The check comes
// before the length is read, so an array at the limit fails even when it is empty.
Js<JsonArray> js_array_to_json(napi_env env, napi_value value, size_t depth) {
  if (depth >= kMaxJsNesting) return fail(too_deep());
  Js<uint32_t> length = array_length(env, value);
  if (!length) return fail(std::move(length.error()));
  JsonArray items;
  items.reserve(*length);
  for (uint32_t i = 0; i < *length; ++i) {
    Js<napi_value> element = array_element(env, value, i);
    if (!element) return fail(std::move(element.error()));
    Js<JsonValue> item = js_to_json_value(env, *element, depth + 1);
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

// Converts a value that sits at the given depth. An array is entered at that depth and hands depth
// + 1 to its elements; an object is entered at depth + 1 and hands that same number to its
// members. Either container thus costs one level, and changing one of the two calls alone would
// make them count differently.
Js<JsonValue> js_to_json_value(napi_env env, napi_value value, size_t depth) {
  Js<napi_valuetype> type = type_of(env, value);
  if (!type) return fail(std::move(type.error()));
  switch (*type) {
    case napi_null: return JsonValue(nullptr);
    case napi_boolean: {
      Js<bool> flag = to_bool(env, value);
      if (!flag) return fail(std::move(flag.error()));
      return JsonValue(*flag);
    }
    case napi_number: {
      Js<double> number = to_f64(env, value);
      if (!number) return fail(std::move(number.error()));
      // JSON has no spelling for NaN or infinity, so they are refused here, whereas untyped_number
      // keeps them as f64.
      if (!std::isfinite(*number)) return invalid_arg("Invalid number");
      return JsonValue(JsonNumber::from_f64(*number));
    }
    case napi_string: {
      Js<std::string> text = to_string(env, value);
      if (!text) return fail(std::move(text.error()));
      return JsonValue(std::move(*text));
    }
    case napi_object: {
      // Arrays also report napi_object, so they have to be told apart first, or they would be
      // converted as objects keyed by index.
      Js<bool> array = is_array(env, value);
      if (!array) return fail(std::move(array.error()));
      if (*array) {
        Js<JsonArray> items = js_array_to_json(env, value, depth);
        if (!items) return fail(std::move(items.error()));
        return JsonValue(std::move(*items));
      }
      Js<JsonObject> object = js_object_to_json(env, value, depth + 1);
      if (!object) return fail(std::move(object.error()));
      return JsonValue(std::move(*object));
    }
    // undefined, functions, symbols, externals and BigInts end here. An object with an undefined
    // member therefore fails as a whole; JSON.stringify would leave the member out.
    default: return invalid_arg("Unsupported value type");
  }
}

// Names the types that js_to_value_untyped turns away. Null is among them there, although
// js_to_json_value accepts it inside an object.
std::string_view unsupported_type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_symbol: return "Symbol";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
    default: return "Unknown";
  }
}

// Copies the buffer through its JavaScript length and elements, not through its memory, so the
// result does not depend on the buffer afterwards. The cost is an element read and a number
// conversion per byte.
Js<OwnedValue> buffer_bytes(napi_env env, napi_value value) {
  napi_value object = nullptr;
  napi_status status = napi_coerce_to_object(env, value, &object);
  if (status != napi_ok) return fail(status_error(status, "Failed to read a buffer"));
  napi_value length_value = nullptr;
  status = napi_get_named_property(env, object, "length", &length_value);
  if (status != napi_ok) return fail(status_error(status, "Failed to read a buffer's length"));
  Js<uint32_t> length = to_u32(env, length_value);
  if (!length) return fail(std::move(length.error()));
  std::vector<uint8_t> bytes;
  bytes.reserve(*length);
  for (uint32_t i = 0; i < *length; ++i) {
    Js<napi_value> element = array_element(env, object, i);
    if (!element) return fail(std::move(element.error()));
    Js<uint32_t> byte = to_u32(env, *element);
    if (!byte) return fail(std::move(byte.error()));
    // Checked before the cast, which would otherwise turn 256 into 0 without an error.
    if (*byte > 255) return invalid_arg("Byte value out of range");
    bytes.push_back(static_cast<uint8_t>(*byte));
  }
  return OwnedValue::bytes(std::move(bytes));
}

// Picks the narrowest fitting kind for a number without a schema type: 2.5, NaN and the infinities
// stay f64, 3 becomes u64 and -3 becomes i64. A 3.0 written in JavaScript is the same number as 3,
// so it becomes u64 too.
OwnedValue untyped_number(double number) {
  if (!std::isfinite(number) || std::trunc(number) != number) return OwnedValue::f64(number);
  if (number >= 0 && number <= kTwoTo64) return OwnedValue::u64(saturating_u64(number));
  return OwnedValue::i64(saturating_i64(number));
}

}  // namespace

// Refuses a name with an embedded NUL. The reported position is a byte offset from zero in the
// converted text: a, b, NUL, c reports 2.
Js<std::string> property_name(napi_env env, napi_value key) {
  Js<std::string> name = to_string(env, key);
  if (!name) return name;
  if (size_t nul = name->find('\0'); nul != std::string::npos) {
    return generic_failure("nul byte found in provided data at position: " + std::to_string(nul));
  }
  return name;
}

// The division drops the milliseconds toward zero, so 1999 gives second 1 and -1500 gives second
// -1. Seconds that DateTime cannot hold come back empty and become an error naming the original
// milliseconds.
Js<DateTime> date_from_millis(int64_t millis) {
  std::optional<DateTime> date = DateTime::from_timestamp_secs(millis / 1000);
  if (!date) return invalid_arg("Date out of range: " + std::to_string(millis) + " milliseconds");
  return *date;
}

// The depth passed in already counts this object, so members get the same number and not one more.
// The caller has to add the level, as js_to_json_value does.
Js<JsonObject> js_object_to_json(napi_env env, napi_value value, size_t depth) {
  if (depth >= kMaxJsNesting) return fail(too_deep());
  Js<napi_value> names = property_names(env, value);
  if (!names) return fail(std::move(names.error()));
  Js<uint32_t> count = array_length(env, *names);
  if (!count) return fail(std::move(count.error()));
  JsonObject object;
  object.reserve(*count);
  for (uint32_t i = 0; i < *count; ++i) {
    Js<napi_value> key = array_element(env, *names, i);
    if (!key) return fail(std::move(key.error()));
    Js<std::string> name = property_name(env, *key);
    if (!name) return fail(std::move(name.error()));
    // Reads with the original JavaScript key, not the converted name, so the lookup does not
    // depend on the text surviving a round trip. A getter may run here and throw.
    Js<napi_value> member = property(env, value, *key);
    if (!member) return fail(std::move(member.error()));
    Js<JsonValue> converted = js_to_json_value(env, *member, depth);
    if (!converted) return fail(std::move(converted.error()));
    object.push_back(std::move(*name), std::move(*converted));
  }
  // Members were appended without looking for an earlier equal name, so repeats are settled once,
  // after the loop.
  merge_equal_keys(object);
  return object;
}

// Takes the type from the JavaScript value alone, for fields without a schema. Null and undefined
// are refused here, also as array elements, since those come back through this function.
Js<OwnedValue> js_to_value_untyped(napi_env env, napi_value value, size_t depth) {
  if (depth >= kMaxJsNesting) return fail(too_deep());
  Js<napi_valuetype> type = type_of(env, value);
  if (!type) return fail(std::move(type.error()));
  switch (*type) {
    case napi_boolean: {
      Js<bool> flag = to_bool(env, value);
      if (!flag) return fail(std::move(flag.error()));
      return OwnedValue::boolean(*flag);
    }
    case napi_number: {
      Js<double> number = to_f64(env, value);
      if (!number) return fail(std::move(number.error()));
      return untyped_number(*number);
    }
    case napi_string: {
      Js<std::string> text = to_string(env, value);
      if (!text) return fail(std::move(text.error()));
      return OwnedValue::str(std::move(*text));
    }
    case napi_object: {
      // A buffer also reports napi_object, so this test has to come before the object branch, or
      // its bytes would be listed as properties.
      Js<bool> buffer = is_buffer(env, value);
      if (!buffer) return fail(std::move(buffer.error()));
      if (*buffer) return buffer_bytes(env, value);
      Js<bool> array = is_array(env, value);
      if (!array) return fail(std::move(array.error()));
      if (*array) {
        Js<uint32_t> length = array_length(env, value);
        if (!length) return fail(std::move(length.error()));
        OwnedValue::Array items;
        items.reserve(*length);
        for (uint32_t i = 0; i < *length; ++i) {
          Js<napi_value> element = array_element(env, value, i);
          if (!element) return fail(std::move(element.error()));
          // Elements come back to this function and not to the JSON one, so an array may hold
          // buffers, and NaN is kept.
          Js<OwnedValue> item = js_to_value_untyped(env, *element, depth + 1);
          if (!item) return fail(std::move(item.error()));
          items.push_back(std::move(*item));
        }
        return OwnedValue::array(std::move(items));
      }
      // From here on the JSON rules hold: members may be null, but a NaN that would pass in an
      // array fails inside an object.
      Js<JsonObject> object = js_object_to_json(env, value, depth + 1);
      if (!object) return fail(std::move(object.error()));
      return OwnedValue::from_json_object(std::move(*object));
    }
    default: return invalid_arg("Unsupported value type: " + std::string(unsupported_type_name(*type)));
  }
}

// Converts one value to the type the schema gives. Text, bool, facet and IP address fields coerce
// what they get, number fields refuse strings, and date and bytes fields accept certain JavaScript
// types alone. An array meant as several values has to be split by the caller, as fill_from_dict
// does.
Js<OwnedValue> js_to_field_value(napi_env env, napi_value value, const FieldType& type, std::string_view field_name) {
  switch (type.kind()) {
    case FieldTypeKind::Str: {
      Js<std::string> text = coerce_string(env, value);
      if (!text) return fail(std::move(text.error()));
      return OwnedValue::str(std::move(*text));
    }
    case FieldTypeKind::Bool: {
      Js<bool> flag = coerce_bool(env, value);
      if (!flag) return fail(std::move(flag.error()));
      return OwnedValue::boolean(*flag);
    }
    case FieldTypeKind::F64:
    case FieldTypeKind::I64:
    case FieldTypeKind::U64: {
      Js<napi_valuetype> js_type = type_of(env, value);
      if (!js_type) return fail(std::move(js_type.error()));
      std::string_view type_name = type.kind() == FieldTypeKind::F64   ? "F64"
                                   : type.kind() == FieldTypeKind::I64 ? "I64"
                                                                       : "U64";
      // Refused before coercion, which would turn "12" into 12 and "abc" into NaN without an
      // error. Other types are still coerced, so true is stored as 1 and null as 0.
      if (*js_type == napi_string) return fail(type_mismatch(type_name, field_name));
      Js<double> number = coerce_number(env, value);
      if (!number) return fail(std::move(number.error()));
      if (type.kind() == FieldTypeKind::F64) return OwnedValue::f64(*number);
      // The fraction goes first, then the range is clamped: -2.7 is stored as -2, and NaN, for
      // instance from undefined, as 0.
      if (type.kind() == FieldTypeKind::I64) return OwnedValue::i64(saturating_i64(std::trunc(*number)));
      // The sign is dropped before the clamp, so -7.9 is stored as 7. Without fabs, saturating_u64
      // would make it 0.
      return OwnedValue::u64(saturating_u64(std::trunc(std::fabs(*number))));
    }
    case FieldTypeKind::Date: {
      Js<napi_valuetype> js_type = type_of(env, value);
      if (!js_type) return fail(std::move(js_type.error()));
      // A number counts as milliseconds since the epoch, of which date_from_millis keeps the whole
      // seconds.
      if (*js_type == napi_number) {
        Js<int64_t> millis = to_i64(env, value);
        if (!millis) return fail(std::move(millis.error()));
        Js<DateTime> date = date_from_millis(*millis);
        if (!date) return fail(std::move(date.error()));
        return OwnedValue::date(*date);
      }
      // A JavaScript Date object has the type object, so it is refused here; its milliseconds or
      // its ISO text are accepted.
      if (*js_type != napi_string) return fail(type_mismatch("DateTime", field_name));
      Js<std::string> text = to_string(env, value);
      if (!text) return fail(std::move(text.error()));
      std::optional<DateTime> date = parse_iso_date(*text);
      if (!date) return invalid_arg("Invalid ISO date string: " + *text);
      return OwnedValue::date(*date);
    }
    case FieldTypeKind::Facet: {
      Js<std::string> text = coerce_string(env, value);
      if (!text) return fail(std::move(text.error()));
      // Text that is not a valid facet path is reported as a type mismatch, since coercion has
      // already made a string of the value.
      auto facet = Facet::from_text(*text);
      if (!facet) return fail(type_mismatch("Facet", field_name));
      return OwnedValue::facet(std::move(*facet));
    }
    case FieldTypeKind::Bytes: {
      // Tested here so that other values are refused instead of being stored under their own type.
      // js_to_value_untyped then takes its buffer branch, so bytes are read the same way with and
      // without a schema.
      Js<bool> buffer = is_buffer(env, value);
      if (!buffer) return fail(std::move(buffer.error()));
      if (!*buffer) return invalid_arg(std::string(kExpectedBuffer));
      return js_to_value_untyped(env, value);
    }
    case FieldTypeKind::JsonObject: {
      Js<JsonObject> object = js_object_to_json(env, value);
      if (!object) return fail(std::move(object.error()));
      return OwnedValue::from_json_object(std::move(*object));
    }
    case FieldTypeKind::IpAddr: {
      Js<std::string> text = coerce_string(env, value);
      if (!text) return fail(std::move(text.error()));
      std::optional<Ipv6Addr> addr = parse_ip_addr(*text);
      if (!addr) return generic_failure(std::string(kInvalidIpAddrSyntax));
      return OwnedValue::ip_addr(*addr);
    }
  }
  // The cases above return on their own, so this is reached just for a kind that has no case.
  return generic_failure("Unknown field type");
}

// Calls put once per accepted property, in listing order, with the values for that name. It runs
// as the walk goes on, so when a later property fails, the earlier calls to put have already
// happened; a caller that needs all or nothing has to arrange that itself.
Js<void> fill_from_dict(napi_env env, napi_value dict, const Schema* schema, const PutField& put) {
  Js<napi_value> names = property_names(env, dict);
  if (!names) return fail(std::move(names.error()));
  Js<uint32_t> count = array_length(env, *names);
  if (!count) return fail(std::move(count.error()));
  for (uint32_t i = 0; i < *count; ++i) {
    Js<napi_value> key = array_element(env, *names, i);
    if (!key) return fail(std::move(key.error()));
    Js<std::string> name = property_name(env, *key);
    if (!name) return fail(std::move(name.error()));
    Js<napi_value> value = property(env, dict, *key);
    if (!value) return fail(std::move(value.error()));
    // Stays null when there is no schema, and that is how convert below chooses between typed and
    // untyped conversion.
    const FieldType* type = nullptr;
    if (schema != nullptr) {
      std::optional<Field> field = schema->field_by_name(*name);
      // With a schema, a name it does not know is skipped without an error. Its value has been
      // read by then, so a getter on it has run.
      if (!field) continue;
      type = &schema->get_field_entry(*field).field_type();
    }
    // The untyped walk starts at depth 1 because the dictionary itself is the outermost level.
    auto convert = [&](napi_value item) -> Js<OwnedValue> {
      return type != nullptr ? js_to_field_value(env, item, *type, *name) : js_to_value_untyped(env, item, 1);
    };
    std::vector<OwnedValue> values;
    Js<bool> array = is_array(env, *value);
    if (!array) return fail(std::move(array.error()));
    // An array stands for several values of one field: tag: ["a", "b"] gives one call to put with
    // two values, and an empty array gives a call with none. Just the outer array is split:
    // without a schema, [[1, 2], 3] gives an array value and a number.
    if (*array) {
      // A buffer is not an array in JavaScript, so a real one takes the branch below. An array for
      // a bytes field is refused whatever it holds, even when it is empty.
      if (type != nullptr && type->kind() == FieldTypeKind::Bytes) return invalid_arg(std::string(kExpectedBuffer));
      Js<uint32_t> length = array_length(env, *value);
      if (!length) return fail(std::move(length.error()));
      values.reserve(*length);
      for (uint32_t j = 0; j < *length; ++j) {
        Js<napi_value> element = array_element(env, *value, j);
        if (!element) return fail(std::move(element.error()));
        Js<OwnedValue> converted = convert(*element);
        if (!converted) return fail(std::move(converted.error()));
        values.push_back(std::move(*converted));
      }
    } else {
      Js<OwnedValue> converted = convert(*value);
      if (!converted) return fail(std::move(converted.error()));
      values.push_back(std::move(*converted));
    }
    if (Js<void> put_values = put(*name, values); !put_values) return put_values;
  }
  return {};
}

// Reduces a value to what JSON can hold, so the kind is not recoverable: facets and addresses
// become strings, and bytes become an array of numbers. Nested values are converted by recursion,
// without a depth limit of its own.
JsonValue value_to_json(const OwnedValue& value) {
  switch (value.type()) {
    case OwnedValue::Type::Null:
    case OwnedValue::Type::PreTokStr: return JsonValue(nullptr);
    case OwnedValue::Type::Str: return JsonValue(*value.as_str());
    case OwnedValue::Type::Facet: return JsonValue(value.as_facet()->to_path_string());
    case OwnedValue::Type::U64: return JsonValue(JsonNumber::from_u64(*value.as_u64()));
    case OwnedValue::Type::I64: return JsonValue(JsonNumber::from_i64(*value.as_i64()));
    case OwnedValue::Type::F64: {
      double number = *value.as_f64();
      // JSON cannot hold NaN or infinity, so they are written as 0 here, where js_to_json_value
      // refuses them on the way in.
      return std::isfinite(number) ? JsonValue(JsonNumber::from_f64(number)) : JsonValue(JsonNumber::from_u64(0));
    }
    case OwnedValue::Type::Bool: return JsonValue(*value.as_bool());
    // The unit is whole seconds here; value_to_js multiplies by 1000 just for a date at the top
    // level.
    case OwnedValue::Type::Date: return JsonValue(JsonNumber::from_i64(value.as_date()->into_timestamp_secs()));
    case OwnedValue::Type::Bytes: {
      JsonArray bytes;
      bytes.reserve(value.as_bytes()->size());
      for (uint8_t byte : *value.as_bytes()) bytes.emplace_back(JsonNumber::from_u64(byte));
      return JsonValue(std::move(bytes));
    }
    case OwnedValue::Type::Array: {
      JsonArray items;
      items.reserve(value.as_array()->size());
      for (const OwnedValue& item : *value.as_array()) items.push_back(value_to_json(item));
      return JsonValue(std::move(items));
    }
    case OwnedValue::Type::Object: {
      JsonObject object;
      object.reserve(value.as_object()->size());
      for (const OwnedEntry& entry : *value.as_object()) object.push_back(entry.key, value_to_json(entry.value));
      object.sort_keys_later_wins();
      return JsonValue(std::move(object));
    }
    case OwnedValue::Type::IpAddr: return JsonValue(ip_addr_json_text(*value.as_ip_addr()));
  }
  return JsonValue(nullptr);
}

namespace {

// Makes the key a JavaScript string first because napi_set_named_property takes a C string ending
// in NUL, and a string_view need not have one.
Js<void> set_keyed(napi_env env, napi_value object, std::string_view key, napi_value value) {
  Js<napi_value> name = js_string(env, key);
  if (!name) return fail(std::move(name.error()));
  napi_status status = napi_set_property(env, object, *name, value);
  if (status != napi_ok) return fail(status_error(status, "Failed to set a property"));
  return {};
}

}  // namespace

// Builds the JavaScript value from the outside in: a container is created first and filled while
// its members are converted one level deeper. The depth check runs for plain values too, so a
// string at the limit fails just as an array does.
Js<napi_value> json_to_js(napi_env env, const JsonValue& value, size_t depth) {
  if (depth >= kMaxJsNesting) return fail(too_deep());
  switch (value.kind()) {
    case JsonKind::Null: return js_null(env);
    case JsonKind::Bool: return js_bool(env, *value.as_bool());
    case JsonKind::Number: {
      const JsonNumber& number = *value.as_number();
      // Unsigned integers above 32 bits leave as BigInt: 4294967295 is a number and 4294967296 a
      // BigInt. Negative integers and fractions leave as doubles, whatever their size.
      if (number.is_u64() && number.u64() > 4294967295u) return js_bigint_u64(env, number.u64());
      return js_f64(env, number.as_f64());
    }
    case JsonKind::String: return js_string(env, *value.as_string());
    case JsonKind::Array: {
      const JsonArray& items = *value.as_array();
      Js<napi_value> array = js_array(env, items.size());
      if (!array) return array;
      for (size_t i = 0; i < items.size(); ++i) {
        Js<napi_value> item = json_to_js(env, items[i], depth + 1);
        if (!item) return item;
        if (Js<void> set = set_element(env, *array, static_cast<uint32_t>(i), *item); !set) return fail(set.error());
      }
      return array;
    }
    case JsonKind::Object: {
      Js<napi_value> object = js_object(env);
      if (!object) return object;
      for (const JsonMember& member : *value.as_object()) {
        Js<napi_value> item = json_to_js(env, member.value, depth + 1);
        if (!item) return item;
        if (Js<void> set = set_keyed(env, *object, member.key, *item); !set) return fail(set.error());
      }
      return object;
    }
  }
  return js_null(env);
}

// Handles the outermost value directly, so its rules differ from those for nested ones: a NaN
// survives here as a number, but inside an array it has become 0 through value_to_json.
Js<napi_value> value_to_js(napi_env env, const OwnedValue& value) {
  switch (value.type()) {
    case OwnedValue::Type::Null:
    case OwnedValue::Type::PreTokStr: return js_null(env);
    case OwnedValue::Type::Str: return js_string(env, *value.as_str());
    // A double is exact up to 2 to the 53rd, so larger integers may be rounded. A nested integer
    // goes through json_to_js instead and may arrive as a BigInt.
    case OwnedValue::Type::U64: return js_f64(env, static_cast<double>(*value.as_u64()));
    case OwnedValue::Type::I64: return js_f64(env, static_cast<double>(*value.as_i64()));
    case OwnedValue::Type::F64: return js_f64(env, *value.as_f64());
    case OwnedValue::Type::Bool: return js_bool(env, *value.as_bool());
    case OwnedValue::Type::Date:
      // Milliseconds are the unit that js_to_field_value reads, so 5 seconds leave as 5000 and
      // come back as 5.
      return js_f64(env, static_cast<double>(value.as_date()->into_timestamp_secs()) * 1000.0);
    case OwnedValue::Type::Facet: return js_string(env, value.as_facet()->to_path_string());
    case OwnedValue::Type::Bytes: {
      // Bytes leave as a plain array of numbers, not as a Buffer, just as nested bytes do through
      // value_to_json.
      const std::vector<uint8_t>& bytes = *value.as_bytes();
      Js<napi_value> array = js_array(env, bytes.size());
      if (!array) return array;
      for (size_t i = 0; i < bytes.size(); ++i) {
        Js<napi_value> byte = js_u32(env, bytes[i]);
        if (!byte) return byte;
        if (Js<void> set = set_element(env, *array, static_cast<uint32_t>(i), *byte); !set) return fail(set.error());
      }
      return array;
    }
    case OwnedValue::Type::Array: {
      const OwnedValue::Array& items = *value.as_array();
      Js<napi_value> array = js_array(env, items.size());
      if (!array) return array;
      for (size_t i = 0; i < items.size(); ++i) {
        // Takes the detour through JSON, which copies the element before building it. The depth
        // starts at 1 because the array made here is the outermost level.
        Js<napi_value> item = json_to_js(env, value_to_json(items[i]), 1);
        if (!item) return item;
        if (Js<void> set = set_element(env, *array, static_cast<uint32_t>(i), *item); !set) return fail(set.error());
      }
      return array;
    }
    case OwnedValue::Type::Object: {
      Js<napi_value> object = js_object(env);
      if (!object) return object;
      // Properties are set in entry order, so if a key occurs twice the later value overwrites the
      // earlier one.
      for (const OwnedEntry& entry : *value.as_object()) {
        Js<napi_value> item = json_to_js(env, value_to_json(entry.value), 1);
        if (!item) return item;
        if (Js<void> set = set_keyed(env, *object, entry.key, *item); !set) return fail(set.error());
      }
      return object;
    }
    case OwnedValue::Type::IpAddr: return js_string(env, ip_addr_json_text(*value.as_ip_addr()));
  }
  return js_null(env);
}

}  // namespace korvane::addon
