/*
 * Prints date options in debug notation, switches first and then the precision by its name, ending
 * in "precision: Seconds" for the defaults.
 */
#include "engine/src/schema/date_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string DateOptions::debug_text() const {
  return DebugStruct("DateOptions")
      .field("indexed", indexed)
      .field("fieldnorms", fieldnorms)
      .field("fast", fast)
      .field("stored", stored)
      .field("precision", date_precision_debug_name(precision))
      .finish();
}

}  // namespace korvane
