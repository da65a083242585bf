#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/src/tokenizer/language.h"

namespace korvane {

// The built-in stop-word list of a language as sorted distinct lower-case
// words, or nothing for Arabic, Greek, Romanian, Tamil and Turkish.
// Constant data; thread-safe.
std::optional<std::span<const std::string_view>> stop_word_list(Language language);

}  // namespace korvane
