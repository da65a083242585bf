#pragma once

// JavaScript values to terms of a named field: coerced leniently on the
// JavaScript side (the string "42" works for a number field), taken exactly
// on the engine side (no tokenizer, no lowercasing).
#include <node_api.h>

#include <string_view>

#include "addon/src/js_error.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/term.h"

namespace korvane::addon {

// The field of the name: InvalidArg "Field '...' is not defined in the schema." otherwise.
Js<Field> js_field(napi_env env, const Schema& schema, std::string_view field_name);
// The term of `value` for the field's own type.
Js<Term> js_to_term(napi_env env, const Schema& schema, std::string_view field_name, napi_value value);
// The term of `value` read as `type`, whatever the field's type is.
Js<Term> js_to_bound_term(napi_env env, const Schema& schema, std::string_view field_name, FieldTypeKind type,
                          napi_value value);

}  // namespace korvane::addon
