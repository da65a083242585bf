#pragma once

#include <optional>
#include <string>

#include "engine/src/schema/fast_field_text_options.h"
#include "engine/src/schema/text_field_indexing.h"

namespace korvane {

// Options of a text field. Absent `indexing` means the text gets no terms.
// `coerce` takes JSON booleans and numbers as their text.
struct TextOptions {
  std::optional<TextFieldIndexing> indexing;
  bool stored = false;
  FastFieldTextOptions fast;
  bool coerce = false;

  bool operator==(const TextOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
