#pragma once

#include "addon/src/class_frame.h"
#include "engine/src/schema/facet.h"

namespace korvane::addon {

// Native object of a JavaScript Facet: one engine facet, never changed.
struct FacetObject {
  static constexpr ClassInfo kClass{"Facet", "node_korvane::facet::Facet", {0x6b6f7276616e6501, 0x66616365740a0001}};
  Facet facet;
};

ClassSpec facet_class();

}  // namespace korvane::addon
