#pragma once

#include <string>

namespace korvane {

// Options of a bytes field.
struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  bool operator==(const BytesOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
