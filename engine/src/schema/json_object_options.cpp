/*
 * Builds the debug text of JSON object options; the nested indexing and fast records are turned
 * into text first.
 */
#include "engine/src/schema/json_object_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string JsonObjectOptions::debug_text() const {
  return DebugStruct("JsonObjectOptions")
      .field("stored", stored)
      .field("indexing", optional_indexing_debug_text(indexing))
      .field("fast", fast.debug_text())
      .field("expand_dots_enabled", expand_dots_enabled)
      .finish();
}

}  // namespace korvane
