/*
 * Prints the setting for debugging; the tokenizer is tested first because is_fast() is true for
 * that form too.
 */
#include "engine/src/schema/fast_field_text_options.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string FastFieldTextOptions::debug_text() const {
  if (const TokenizerName* name = tokenizer()) {
    return DebugStruct("EnabledWithTokenizer").field("with_tokenizer", name->debug_text()).finish();
  }
  return debug_wrapper("IsEnabled", is_fast() ? "true" : "false");
}

}  // namespace korvane
