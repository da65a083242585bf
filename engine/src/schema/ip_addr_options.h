#pragma once

#include <string>

namespace korvane {

// Options of an IP address field.
struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;

  bool operator==(const IpAddrOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
