#pragma once

#include "addon/src/class_frame.h"
#include "engine/src/query/query.h"

namespace korvane::addon {

// Native object of a JavaScript Query: one engine query tree, never
// changed; queries built from it share it instead of copying it.
struct QueryObject {
  static constexpr ClassInfo kClass{"Query", "node_korvane::query::Query", {0x6b6f7276616e6501, 0x71756572790a0001}};
  SharedQuery query;
};

ClassSpec query_class();
// Helpers of index.js's term queries, taken off the exports by it.
ClassSpec query_helpers_class();
// Must 0, Should 1, MustNot 2: the JavaScript numbering of clause roles.
EnumSpec occur_enum();

}  // namespace korvane::addon
