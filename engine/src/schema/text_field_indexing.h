#pragma once

#include <optional>
#include <string>

#include "engine/src/schema/index_option.h"
#include "engine/src/schema/tokenizer_name.h"

namespace korvane {

// How the text of a text or JSON field is indexed: which postings it
// records, whether it keeps field norms, and the analyzer that splits it.
struct TextFieldIndexing {
  IndexOption record = IndexOption::Basic;
  bool fieldnorms = true;
  TokenizerName tokenizer;

  bool operator==(const TextFieldIndexing&) const = default;
  std::string debug_text() const;
};

// None, or Some(TextFieldIndexing { ... }).
std::string optional_indexing_debug_text(const std::optional<TextFieldIndexing>& indexing);

}  // namespace korvane
