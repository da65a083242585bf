/*
 * Builds the debug text shared by the u64, i64, f64 and bool options, with fields in declaration
 * order.
 */
#include "engine/src/schema/numeric_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string NumericOptions::debug_text() const {
  return DebugStruct("NumericOptions")
      .field("indexed", indexed)
      .field("fieldnorms", fieldnorms)
      .field("fast", fast)
      .field("stored", stored)
      .field("coerce", coerce)
      .finish();
}

}  // namespace korvane
