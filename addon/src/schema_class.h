#pragma once

#include "addon/src/class_frame.h"
#include "engine/src/schema/schema.h"

namespace korvane::addon {

// Native object of a JavaScript Schema: one shared handle of an immutable
// engine schema.
struct SchemaObject {
  static constexpr ClassInfo kClass{"Schema", "node_korvane::schema::Schema", {0x6b6f7276616e6501, 0x736368656d610002}};
  Schema schema;
};

ClassSpec schema_class();
EnumSpec field_type_enum();

}  // namespace korvane::addon
