#pragma once

#include <string>

namespace korvane {

// Options of a facet field. Facet fields are always indexed and always
// fast, so only storing is a choice.
struct FacetOptions {
  bool stored = false;

  bool operator==(const FacetOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
