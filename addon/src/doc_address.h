#pragma once

// The DocAddress object {segmentOrd, doc} and enum arguments, shared by the
// search and query classes.
#include <node_api.h>

#include <cstdint>
#include <optional>

#include "addon/src/class_frame.h"
#include "engine/src/core/doc_address.h"

namespace korvane::addon {

Js<DocAddress> to_doc_address(napi_env env, napi_value value);
// A new {segmentOrd, doc} object, keys in that order.
Js<napi_value> js_doc_address(napi_env env, DocAddress address);

// A member of an enum numbered 0 .. member_count - 1; undefined and null
// read as absent.
Js<std::optional<int32_t>> to_enum(napi_env env, napi_value value, const char* enum_name, int32_t member_count);

EnumSpec order_enum();

}  // namespace korvane::addon
