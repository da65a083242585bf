/*
 * Builds the debug text of IP address options; the order of the field calls is the order in the
 * text.
 */
#include "engine/src/schema/ip_addr_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string IpAddrOptions::debug_text() const {
  return DebugStruct("IpAddrOptions")
      .field("fast", fast)
      .field("stored", stored)
      .field("indexed", indexed)
      .field("fieldnorms", fieldnorms)
      .finish();
}

}  // namespace korvane
