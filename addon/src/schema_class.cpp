/*
 * Puts an engine schema behind a JavaScript class, with a factory that parses JSON text and
 * instance methods that read names, types, counts and text back. The instance methods receive the
 * SchemaObject they were called on and only read its schema, so they can be called in any order.
 * The table of field type numbers sits beside the class because getFieldType returns a bare
 * number.
 */
#include "addon/src/schema_class.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/src/schema/schema_json.h"

namespace korvane::addon {

namespace {

Js<napi_value> from_json(const Call& call) {
  Js<std::string> text = call.string(0);
  if (!text) return fail(std::move(text.error()));
  JsonResult<Schema> schema = parse_schema_json(*text);
  if (!schema) return invalid_arg("Invalid JSON: " + schema.error().to_text());
  return make_instance(call.env, std::make_unique<SchemaObject>(SchemaObject{std::move(*schema)}));
}

Js<napi_value> field_names(const Call& call, SchemaObject& self) {
  // These are views, not copies, so the schema's entries must stay in place until js_string_array
  // has read them.
  std::vector<std::string_view> names;
  names.reserve(self.schema.num_fields());
  for (const FieldEntry& entry : self.schema.fields()) names.push_back(entry.name());
  return js_string_array(call.env, names);
}

Js<napi_value> get_field_type(const Call& call, SchemaObject& self) {
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  std::optional<Field> field = self.schema.field_by_name(*name);
  if (!field) return invalid_arg("Field '" + *name + "' not found");
  // JavaScript gets the kind as a bare number, to be compared with the values of field_type_enum
  // below.
  return js_i32(call.env, static_cast<int32_t>(self.schema.get_field_entry(*field).field_type().kind()));
}

Js<napi_value> has_field(const Call& call, SchemaObject& self) {
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  // An unknown name is an answer here, false, while getFieldType reports the same name as an
  // invalid argument.
  return js_bool(call.env, self.schema.field_by_name(*name).has_value());
}

Js<napi_value> num_fields(const Call& call, SchemaObject& self) {
  return js_u32(call.env, static_cast<uint32_t>(self.schema.num_fields()));
}

Js<napi_value> to_json(const Call& call, SchemaObject& self) {
  return js_string(call.env, schema_json_text(self.schema, JsonLayout::Compact));
}

Js<napi_value> to_string(const Call& call, SchemaObject& self) {
  return js_string(call.env, self.schema.debug_text());
}

}  // namespace

ClassSpec schema_class() {
  return ClassSpec{"Schema",
                   nullptr,
                   {
                       {"fromJson", static_method<from_json>, PropertyKind::Static},
                       {"fieldNames", method<SchemaObject, field_names>, PropertyKind::Method},
                       {"getFieldType", method<SchemaObject, get_field_type>, PropertyKind::Method},
                       {"hasField", method<SchemaObject, has_field>, PropertyKind::Method},
                       {"numFields", method<SchemaObject, num_fields>, PropertyKind::Method},
                       {"toJSON", method<SchemaObject, to_json>, PropertyKind::Method},
                       {"toString", method<SchemaObject, to_string>, PropertyKind::Method},
                   }};
}

// The numbers are written out by hand and must match FieldTypeKind's own values, which
// getFieldType casts without a lookup: a kind whose value is 4 reads as Bool.
EnumSpec field_type_enum() {
  return EnumSpec{"FieldType",
                  {{"Str", 0}, {"U64", 1}, {"I64", 2}, {"F64", 3}, {"Bool", 4}, {"Date", 5}, {"Facet", 6},
                   {"Bytes", 7}, {"JsonObject", 8}, {"IpAddr", 9}}};
}

}  // namespace korvane::addon
