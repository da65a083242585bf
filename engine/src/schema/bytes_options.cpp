/*
 * Renders the four flags of a bytes field as debug text, in a fixed order, through DebugStruct.
 */
#include "engine/src/schema/bytes_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string BytesOptions::debug_text() const {
  return DebugStruct("BytesOptions")
      .field("indexed", indexed)
      .field("fieldnorms", fieldnorms)
      .field("fast", fast)
      .field("stored", stored)
      .finish();
}

}  // namespace korvane
