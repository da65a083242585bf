#pragma once

// Conversions between JavaScript values and native ones. Each reader fails
// with the Node-API status of the failed conversion ("StringExpected",
// "NumberExpected", ...); each writer fails when Node-API does.
#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addon/src/js_error.h"

namespace korvane::addon {

// "undefined", "null", "number", ... as typeof would name it.
std::string_view js_type_name(napi_env env, napi_value value);
// True for undefined and null: an absent optional argument.
bool is_absent(napi_env env, napi_value value);
bool is_undefined(napi_env env, napi_value value);

// `object[key]`; a getter's exception stays pending and is what throws.
Js<napi_value> named_property(napi_env env, napi_value object, const char* key);
// The value as JavaScript's Number() would make it; a failure names `what`
// the value was to become ("a number", "a boolean", ...).
JsError coercion_failure(napi_status status, const char* what);
Js<napi_value> coerced_number(napi_env env, napi_value value);

Js<std::string> to_string(napi_env env, napi_value value);
// The string as UTF-8 in `buffer`, which keeps its size between calls so
// that a text that fits is read in one Node-API call without allocating.
// The view is valid until `buffer` next changes. Fails as to_string does.
Js<std::string_view> read_string(napi_env env, napi_value value, std::string& buffer);
// A string read into room of its own, on the stack when it is short: a
// short text costs one Node-API call and no allocation. Its view is valid
// while the object lives.
class TextValue {
 public:
  TextValue() = default;
  TextValue(const TextValue&) = delete;
  TextValue& operator=(const TextValue&) = delete;

  std::string_view view() const { return view_; }

 private:
  friend napi_status read_text(napi_env env, napi_value value, TextValue& out);
  static constexpr size_t kShort = 128;
  char short_[kShort];
  std::string long_;
  std::string_view view_;
};
// Reads a string into `out`; any other value fails with the status of
// napi_get_value_string_utf8 (napi_string_expected), leaving nothing pending.
napi_status read_text(napi_env env, napi_value value, TextValue& out);
// The same as a conversion of an argument: fails as to_string does.
Js<void> to_text(napi_env env, napi_value value, TextValue& out);
// Frees a read_string buffer that a long text grew, so that no call keeps
// more than a small buffer alive after it returns.
void release_large(std::string& buffer);
Js<bool> to_bool(napi_env env, napi_value value);
Js<uint32_t> to_u32(napi_env env, napi_value value);
Js<int32_t> to_i32(napi_env env, napi_value value);
Js<int64_t> to_i64(napi_env env, napi_value value);
Js<double> to_f64(napi_env env, napi_value value);
// A u32 that must fit a byte: above 255 is "GenericFailure".
Js<uint8_t> to_u8(napi_env env, napi_value value);

// Reads an Array element by element in index order; the first failing
// element ends the read.
template <typename T, typename Convert>
Js<std::vector<T>> to_array(napi_env env, napi_value value, Convert convert);
Js<uint32_t> array_length(napi_env env, napi_value value);
Js<napi_value> array_element(napi_env env, napi_value array, uint32_t index);

Js<napi_value> js_undefined(napi_env env);
Js<napi_value> js_null(napi_env env);
Js<napi_value> js_string(napi_env env, std::string_view text);
Js<napi_value> js_bool(napi_env env, bool value);
Js<napi_value> js_u32(napi_env env, uint32_t value);
Js<napi_value> js_i32(napi_env env, int32_t value);
Js<napi_value> js_f64(napi_env env, double value);
Js<napi_value> js_bigint_u64(napi_env env, uint64_t value);
Js<napi_value> js_object(napi_env env);
Js<napi_value> js_array(napi_env env, size_t length);
Js<void> set_element(napi_env env, napi_value array, uint32_t index, napi_value value);
Js<void> set_property(napi_env env, napi_value object, const char* name, napi_value value);
Js<napi_value> js_string_array(napi_env env, const std::vector<std::string>& texts);
Js<napi_value> js_string_array(napi_env env, const std::vector<std::string_view>& texts);

template <typename T, typename Convert>
Js<std::vector<T>> to_array(napi_env env, napi_value value, Convert convert) {
  Js<uint32_t> length = array_length(env, value);
  if (!length) return fail(std::move(length.error()));
  std::vector<T> items;
  items.reserve(*length);
  for (uint32_t i = 0; i < *length; ++i) {
    Js<napi_value> element = array_element(env, value, i);
    if (!element) return fail(std::move(element.error()));
    Js<T> item = convert(env, *element);
    if (!item) return fail(std::move(item.error()));
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace korvane::addon
