/*
 * Renders a text field's indexing settings as debug text, nesting the tokenizer's own text; an
 * optional setting becomes that text wrapped in Some, or None when absent.
 */
#include "engine/src/schema/text_field_indexing.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string TextFieldIndexing::debug_text() const {
  return DebugStruct("TextFieldIndexing")
      .field("record", index_option_debug_name(record))
      .field("fieldnorms", fieldnorms)
      .field("tokenizer", tokenizer.debug_text())
      .finish();
}

std::string optional_indexing_debug_text(const std::optional<TextFieldIndexing>& indexing) {
  return indexing ? debug_wrapper("Some", indexing->debug_text()) : std::string("None");
}

}  // namespace korvane
