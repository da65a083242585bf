/*
 * Renders an analyzer name as quoted text inside a TokenizerName wrapper for debug output.
 */
#include "engine/src/schema/tokenizer_name.h"

#include "common/src/korvane_error.h"
#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string TokenizerName::debug_text() const { return debug_wrapper("TokenizerName", debug_quote(name_)); }

}  // namespace korvane
