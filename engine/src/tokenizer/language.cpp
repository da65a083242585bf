/*
 * Maps languages to their names and back through one table, so the two directions cannot disagree.
 */
#include "engine/src/tokenizer/language.h"

namespace korvane {
namespace {

// Must stay in the enumerators' order, as the enum value is the index: English is 3 and selects
// "english".
constexpr std::array<std::string_view, kLanguageCount> kLanguageNames = {
    "arabic",  "danish",    "dutch",      "english",  "finnish", "french",  "german",  "greek",   "hungarian",
    "italian", "norwegian", "portuguese", "romanian", "russian", "spanish", "swedish", "tamil",   "turkish",
};

}  // namespace

std::string_view language_name(Language language) { return kLanguageNames[static_cast<size_t>(language)]; }

std::optional<Language> language_from_name(std::string_view name) {
  for (Language language : kAllLanguages) {
    if (language_name(language) == name) return language;
  }
  return std::nullopt;
}

}  // namespace korvane
