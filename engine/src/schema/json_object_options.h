#pragma once

#include <optional>
#include <string>

#include "engine/src/schema/fast_field_text_options.h"
#include "engine/src/schema/text_field_indexing.h"

namespace korvane {

// Options of a JSON object field. `indexing` applies to the text values
// inside the object; with `expand_dots_enabled` a "." inside an object key
// separates path segments.
struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;
  FastFieldTextOptions fast;
  bool expand_dots_enabled = false;

  bool operator==(const JsonObjectOptions&) const = default;
  std::string debug_text() const;
};

}  // namespace korvane
