/*
 * Carries values across the Node-API boundary in both directions: readers turn a napi_value into a
 * native string, number or flag, and writers build a napi_value from a native one. A failed
 * napi_status is handed back inside Js<T> as a JsError with a message, so nothing is thrown from
 * here. Readers word a mismatch through expected, which asks js_type_name what the value really
 * was, and many writers finish in made. Larger conversions are put together from small ones, as
 * string_array is from js_array, js_string and set_element.
 */
#include "addon/src/convert.h"

namespace korvane::addon {

std::string_view js_type_name(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  // The result goes into error messages, so a value whose type cannot be read still gets a word.
  if (napi_typeof(env, value, &type) != napi_ok) return "unknown";
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean: return "boolean";
    case napi_number: return "number";
    case napi_string: return "string";
    case napi_symbol: return "symbol";
    case napi_object: return "object";
    case napi_function: return "function";
    case napi_external: return "external";
    case napi_bigint: return "bigint";
  }
  return "unknown";
}

bool is_absent(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  // A failed type query counts as absent here, while is_undefined answers false for it.
  if (napi_typeof(env, value, &type) != napi_ok) return true;
  return type == napi_undefined || type == napi_null;
}

bool is_undefined(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  return napi_typeof(env, value, &type) == napi_ok && type == napi_undefined;
}

Js<napi_value> named_property(napi_env env, napi_value object, const char* key) {
  napi_value value = nullptr;
  napi_status status = napi_get_named_property(env, object, key, &value);
  // Tested before the general failure: this status means that script run by the lookup, such as a
  // getter, has thrown, and that exception is the one to report.
  if (status == napi_pending_exception) return fail(JsError::pending());
  if (status != napi_ok) return fail(JsError{status, std::string("Failed to get property with field `") + key + "`", nullptr});
  return value;
}

JsError coercion_failure(napi_status status, const char* what) {
  // Coercion can run script such as valueOf, and it throws for a Symbol, so an exception that is
  // already pending is told apart from a plain Node-API failure.
  if (status == napi_pending_exception) return JsError::pending();
  return JsError{status, std::string("Failed to coerce a value to ") + what, nullptr};
}

Js<napi_value> coerced_number(napi_env env, napi_value value) {
  napi_value number = nullptr;
  napi_status status = napi_coerce_to_number(env, value, &number);
  if (status != napi_ok) return fail(coercion_failure(status, "a number"));
  return number;
}

namespace {

JsError expected(napi_env env, napi_value value, napi_status status, std::string_view what) {
  // The type is looked up only once a conversion has failed, so a good value does not pay for it.
  // Reading 5 as a string gives "Expected a string, found number".
  return JsError{status, "Expected " + std::string(what) + ", found " + std::string(js_type_name(env, value)), nullptr};
}

// `value` is read after `status` is computed, whatever the order in which
// the caller's arguments were evaluated.
Js<napi_value> made(napi_status status, const napi_value& value, const char* what) {
  if (status != napi_ok) return fail(JsError{status, std::string("Failed to create ") + what, nullptr});
  return value;
}

}  // namespace

Js<std::string> to_string(napi_env env, napi_value value) {
  size_t length = 0;
  // With a null buffer Node-API copies nothing and reports the length in bytes, without the
  // terminating null.
  napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return fail(expected(env, value, status, "a string"));
  std::string text(length, '\0');
  // The size passed must count the terminator, or the last character would be cut. The extra byte
  // lands on the null that std::string keeps behind its content.
  status = napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  if (status != napi_ok) return fail(expected(env, value, status, "a string"));
  text.resize(length);
  return text;
}

Js<std::string_view> read_string(napi_env env, napi_value value, std::string& buffer) {
  // A copy that stops short of the buffer's last 4 bytes is whole: Node-API
  // cuts only where a character of up to 4 bytes would not fit.
  constexpr size_t kMinBuffer = 256;
  // The buffer's size is its room and not the length of its text, so bytes of earlier texts may
  // follow the returned view.
  if (buffer.size() < kMinBuffer) buffer.resize(kMinBuffer);
  size_t length = 0;
  napi_status status = napi_get_value_string_utf8(env, value, buffer.data(), buffer.size() + 1, &length);
  if (status != napi_ok) return fail(expected(env, value, status, "a string"));
  // In a buffer of 256 bytes a copy of up to 252 is known to be whole. One of 253 to 256 may have
  // been cut, so the true length is asked for below even if the text did fit.
  if (length + 4 <= buffer.size()) return std::string_view(buffer.data(), length);
  status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return fail(expected(env, value, status, "a string"));
  // The 4 spare bytes let the next text of this length pass the test above at the first call. A
  // text of 254 bytes grows the buffer from 256 to 258, and 254 + 4 <= 258 then holds.
  if (length + 4 > buffer.size()) buffer.resize(length + 4);
  status = napi_get_value_string_utf8(env, value, buffer.data(), buffer.size() + 1, &length);
  if (status != napi_ok) return fail(expected(env, value, status, "a string"));
  return std::string_view(buffer.data(), length);
}

napi_status read_text(napi_env env, napi_value value, TextValue& out) {
  // A copy that stops short of the buffer's last 4 bytes is whole, as in
  // read_string.
  size_t length = 0;
  // Here the size includes the terminator, so at most 127 bytes of text are copied.
  napi_status status = napi_get_value_string_utf8(env, value, out.short_, TextValue::kShort, &length);
  if (status != napi_ok) return status;
  // Up to 123 bytes the copy is whole, being 4 short of the 127 that fit. From 124 on the string
  // is read again into long_.
  if (length + 4 < TextValue::kShort) {
    out.view_ = std::string_view(out.short_, length);
    return napi_ok;
  }
  status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (status != napi_ok) return status;
  out.long_.resize(length);
  status = napi_get_value_string_utf8(env, value, out.long_.data(), length + 1, &length);
  if (status != napi_ok) return status;
  out.long_.resize(length);
  // Set last, when long_ has its final size, because a resize may move the bytes the view points
  // at. The view points into the object itself, which is why a TextValue cannot be copied.
  out.view_ = out.long_;
  return napi_ok;
}

Js<void> to_text(napi_env env, napi_value value, TextValue& out) {
  napi_status status = read_text(env, value, out);
  if (status != napi_ok) return fail(expected(env, value, status, "a string"));
  return {};
}

void release_large(std::string& buffer) {
  // Swapping with an empty string gives the memory back, which clear() need not do. It also ends
  // any view into the buffer, so callers release only when they are done with the text. A capacity
  // of exactly 65536 bytes is kept.
  constexpr size_t kKeptBuffer = 64 * 1024;
  // Room, not content: a buffer reserved for a large text holds little of it.
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
}

Js<bool> to_bool(napi_env env, napi_value value) {
  bool result = false;
  napi_status status = napi_get_value_bool(env, value, &result);
  if (status != napi_ok) return fail(expected(env, value, status, "a boolean"));
  return result;
}

Js<uint32_t> to_u32(napi_env env, napi_value value) {
  uint32_t result = 0;
  napi_status status = napi_get_value_uint32(env, value, &result);
  if (status != napi_ok) return fail(expected(env, value, status, "a number"));
  return result;
}

Js<int32_t> to_i32(napi_env env, napi_value value) {
  int32_t result = 0;
  // The status only tells whether the value is a Number. One outside the 32-bit range is cut to
  // its bottom 32 bits, and NaN reads as 0.
  napi_status status = napi_get_value_int32(env, value, &result);
  if (status != napi_ok) return fail(expected(env, value, status, "a number"));
  return result;
}

Js<int64_t> to_i64(napi_env env, napi_value value) {
  int64_t result = 0;
  napi_status status = napi_get_value_int64(env, value, &result);
  if (status != napi_ok) return fail(expected(env, value, status, "a number"));
  return result;
}

Js<double> to_f64(napi_env env, napi_value value) {
  double result = 0;
  napi_status status = napi_get_value_double(env, value, &result);
  if (status != napi_ok) return fail(expected(env, value, status, "a number"));
  return result;
}

Js<uint8_t> to_u8(napi_env env, napi_value value) {
  Js<uint32_t> number = to_u32(env, value);
  if (!number) return fail(std::move(number.error()));
  // Tested before the cast, which would turn 256 into 0.
  if (*number > 255) return generic_failure("Failed to convert u32 to u8");
  return static_cast<uint8_t>(*number);
}

Js<uint32_t> array_length(napi_env env, napi_value value) {
  bool is_array = false;
  // A failed query is treated like a value that is no Array, so the length is asked of real arrays
  // only.
  if (napi_is_array(env, value, &is_array) != napi_ok || !is_array) {
    return invalid_arg("Given napi value is not an array");
  }
  uint32_t length = 0;
  napi_status status = napi_get_array_length(env, value, &length);
  if (status != napi_ok) return fail(JsError{status, "Failed to get array length", nullptr});
  return length;
}

Js<napi_value> array_element(napi_env env, napi_value array, uint32_t index) {
  napi_value element = nullptr;
  // A hole in the array reads as undefined and not as a failure, so the conversion applied to the
  // element decides whether it is acceptable.
  napi_status status = napi_get_element(env, array, index, &element);
  if (status != napi_ok) return fail(JsError{status, "Failed to get array element", nullptr});
  return element;
}

Js<napi_value> js_undefined(napi_env env) {
  napi_value value = nullptr;
  return made(napi_get_undefined(env, &value), value, "undefined");
}

Js<napi_value> js_null(napi_env env) {
  napi_value value = nullptr;
  return made(napi_get_null(env, &value), value, "null");
}

Js<napi_value> js_string(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  // The length is passed along, so the view needs no terminating null and may hold one inside.
  return made(napi_create_string_utf8(env, text.data(), text.size(), &value), value, "string");
}

Js<napi_value> js_bool(napi_env env, bool flag) {
  napi_value value = nullptr;
  return made(napi_get_boolean(env, flag, &value), value, "boolean");
}

Js<napi_value> js_u32(napi_env env, uint32_t number) {
  napi_value value = nullptr;
  return made(napi_create_uint32(env, number, &value), value, "number");
}

Js<napi_value> js_i32(napi_env env, int32_t number) {
  napi_value value = nullptr;
  return made(napi_create_int32(env, number, &value), value, "number");
}

Js<napi_value> js_f64(napi_env env, double number) {
  napi_value value = nullptr;
  return made(napi_create_double(env, number, &value), value, "number");
}

Js<napi_value> js_bigint_u64(napi_env env, uint64_t number) {
  napi_value value = nullptr;
  // A BigInt keeps all 64 bits, where a Number would round many values above 2^53.
  return made(napi_create_bigint_uint64(env, number, &value), value, "bigint");
}

Js<napi_value> js_object(napi_env env) {
  napi_value value = nullptr;
  // The status is dropped here in favour of a generic failure, unlike in the writers that go
  // through made.
  if (napi_create_object(env, &value) != napi_ok) return generic_failure("Failed to create napi object");
  return value;
}

Js<napi_value> js_array(napi_env env, size_t length) {
  napi_value value = nullptr;
  return made(napi_create_array_with_length(env, length, &value), value, "array");
}

Js<void> set_element(napi_env env, napi_value array, uint32_t index, napi_value value) {
  napi_status status = napi_set_element(env, array, index, value);
  if (status != napi_ok) return fail(JsError{status, "Failed to set array element", nullptr});
  return {};
}

Js<void> set_property(napi_env env, napi_value object, const char* name, napi_value value) {
  // The name is a C string and ends at its first null, so a caller whose name may contain one has
  // to check beforehand.
  napi_status status = napi_set_named_property(env, object, name, value);
  if (status != napi_ok) return fail(JsError{status, std::string("Failed to set property `") + name + "`", nullptr});
  return {};
}

namespace {

// Serves both js_string_array overloads. The array is created at full length and filled in index
// order; the first failure is returned in its place, and an empty list gives an empty array.
template <typename Texts>
Js<napi_value> string_array(napi_env env, const Texts& texts) {
  Js<napi_value> array = js_array(env, texts.size());
  if (!array) return array;
  for (size_t i = 0; i < texts.size(); ++i) {
    Js<napi_value> text = js_string(env, texts[i]);
    if (!text) return text;
    if (Js<void> set = set_element(env, *array, static_cast<uint32_t>(i), *text); !set) return fail(set.error());
  }
  return array;
}

}  // namespace

Js<napi_value> js_string_array(napi_env env, const std::vector<std::string>& texts) { return string_array(env, texts); }
Js<napi_value> js_string_array(napi_env env, const std::vector<std::string_view>& texts) {
  return string_array(env, texts);
}

}  // namespace korvane::addon
