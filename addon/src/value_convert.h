#pragma once

// Document values between JavaScript and the engine. Into the engine: typed
// by a field's type, or untyped by the JavaScript type. Out of it: directly
// for top-level values, or through a JSON value for nested ones.
#include <node_api.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "addon/src/js_error.h"
#include "common/src/json_value.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/value.h"

namespace korvane::addon {

// Field name to values, in ascending byte order of the names.
using FieldValues = std::map<std::string, std::vector<OwnedValue>, std::less<>>;

// Nesting accepted from JavaScript: deeper values, self-referencing ones
// included, are refused instead of overflowing the stack.
inline constexpr size_t kMaxJsNesting = 128;

// Hands each enumerable property of `dict` to `put` as a name and its
// list of values, in listing order. With a schema, names it lacks are
// skipped and values are converted by their field's type. Names handed
// before a failure stay handed.
using PutField = std::function<Js<void>(std::string_view name, const std::vector<OwnedValue>& values)>;
Js<void> fill_from_dict(napi_env env, napi_value dict, const Schema* schema, const PutField& put);

Js<OwnedValue> js_to_field_value(napi_env env, napi_value value, const FieldType& type, std::string_view field_name);
Js<OwnedValue> js_to_value_untyped(napi_env env, napi_value value, size_t depth = 0);
// Every number becomes a float; members keep their listing order.
Js<JsonObject> js_object_to_json(napi_env env, napi_value value, size_t depth = 0);

Js<napi_value> value_to_js(napi_env env, const OwnedValue& value);
JsonValue value_to_json(const OwnedValue& value);
Js<napi_value> json_to_js(napi_env env, const JsonValue& value, size_t depth = 0);

// A property name as UTF-8; one holding U+0000 is refused.
Js<std::string> property_name(napi_env env, napi_value key);
// Milliseconds to a date of whole seconds; out of the date's range is refused.
Js<DateTime> date_from_millis(int64_t millis);

}  // namespace korvane::addon
