/*
 * Prints the facet options for debugging, as a struct with one field.
 */
#include "engine/src/schema/facet_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string FacetOptions::debug_text() const { return DebugStruct("FacetOptions").field("stored", stored).finish(); }

}  // namespace korvane
