#pragma once

#include <string>

namespace korvane {

// Options of a u64, i64, f64 or bool field. `coerce` parses JSON strings
// that hold such a value.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;

  bool operator==(const NumericOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
