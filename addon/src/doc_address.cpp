/*
 * Converts document addresses and enum arguments between JavaScript and native form. An address is
 * read field by field through address_part, segmentOrd before doc, so the first bad field decides
 * the error. Failures from the number readers are kept but get the field or enum name added, so
 * that the message says which argument was wrong.
 */
#include "addon/src/doc_address.h"

#include <string>

namespace korvane::addon {

namespace {

Js<uint32_t> address_part(napi_env env, napi_value object, napi_value key_value, const char* key) {
  napi_value value = nullptr;
  // A key without a handle is reported like a failed lookup, with no call to Node-API.
  napi_status status = key_value == nullptr ? napi_generic_failure : napi_get_property(env, object, key_value, &value);
  if (status == napi_pending_exception) return fail(JsError::pending());
  if (status != napi_ok) return fail(JsError{status, std::string("Failed to get property with field `") + key + "`", nullptr});
  // Only undefined counts as missing. A null goes on to to_u32 and fails there with "Expected a
  // number, found null on DocAddress.doc".
  if (is_undefined(env, value)) return invalid_arg(std::string("Missing field `") + key + "`");
  Js<uint32_t> number = to_u32(env, value);
  if (!number) {
    JsError error = std::move(number.error());
    error.reason += std::string(" on DocAddress.") + key;
    return fail(std::move(error));
  }
  return number;
}

}  // namespace

Js<DocAddress> to_doc_address(napi_env env, napi_value value) {
  if (is_absent(env, value)) {
    // Undefined and null have no properties to read, so the error names the field that would be
    // read first.
    return fail(JsError{napi_object_expected, "Failed to get property with field `segmentOrd`", nullptr});
  }
  Js<PropertyKeys> keys = property_keys(env);
  if (!keys) return fail(std::move(keys.error()));
  Js<uint32_t> segment_ord = address_part(env, value, (*keys)[Key::SegmentOrd], "segmentOrd");
  if (!segment_ord) return fail(std::move(segment_ord.error()));
  Js<uint32_t> doc = address_part(env, value, (*keys)[Key::Doc], "doc");
  if (!doc) return fail(std::move(doc.error()));
  return DocAddress{*segment_ord, *doc};
}

Js<napi_value> js_doc_address(napi_env env, DocAddress address) {
  Js<napi_value> object = js_object(env);
  if (!object) return object;
  Js<napi_value> segment_ord = js_u32(env, address.segment_ord);
  if (!segment_ord) return segment_ord;
  if (Js<void> set = set_property(env, *object, "segmentOrd", *segment_ord); !set) return fail(set.error());
  Js<napi_value> doc = js_u32(env, address.doc_id);
  if (!doc) return doc;
  if (Js<void> set = set_property(env, *object, "doc", *doc); !set) return fail(set.error());
  return object;
}

Js<std::optional<int32_t>> to_enum(napi_env env, napi_value value, const char* enum_name, int32_t member_count) {
  if (is_absent(env, value)) return std::optional<int32_t>();
  Js<int32_t> number = to_i32(env, value);
  if (!number) {
    JsError error = std::move(number.error());
    std::string reason = std::string("Failed to convert napi value into enum `") + enum_name + "`. " +
                         std::string(status_name(error.status));
    if (!error.reason.empty()) reason += ", " + error.reason;
    error.reason = std::move(reason);
    return fail(std::move(error));
  }
  // With 2 members, 0 and 1 pass while -1 and 2 are refused.
  if (*number < 0 || *number >= member_count) {
    return invalid_arg("value `" + std::to_string(*number) + "` does not match any variant of enum `" + enum_name +
                       "`");
  }
  return std::optional<int32_t>(*number);
}

EnumSpec order_enum() { return EnumSpec{"Order", {{"Asc", 0}, {"Desc", 1}}}; }

}  // namespace korvane::addon
