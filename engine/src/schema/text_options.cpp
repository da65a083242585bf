/*
 * Renders a text field's options as one struct-style debug string, in which the indexing and fast
 * parts supply their own text.
 */
#include "engine/src/schema/text_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string TextOptions::debug_text() const {
  return DebugStruct("TextOptions")
      .field("indexing", optional_indexing_debug_text(indexing))
      .field("stored", stored)
      .field("fast", fast.debug_text())
      .field("coerce", coerce)
      .finish();
}

}  // namespace korvane
