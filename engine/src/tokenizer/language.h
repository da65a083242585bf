#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The stemmer languages; the number is the language's index in every table
// indexed by language.
enum class Language : uint8_t {
  Arabic,
  Danish,
  Dutch,
  English,
  Finnish,
  French,
  German,
  Greek,
  Hungarian,
  Italian,
  Norwegian,
  Portuguese,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Tamil,
  Turkish,
};

inline constexpr size_t kLanguageCount = 18;

inline constexpr std::array<Language, kLanguageCount> kAllLanguages = {
    Language::Arabic,  Language::Danish,    Language::Dutch,      Language::English,  Language::Finnish,
    Language::French,  Language::German,    Language::Greek,      Language::Hungarian, Language::Italian,
    Language::Norwegian, Language::Portuguese, Language::Romanian, Language::Russian,  Language::Spanish,
    Language::Swedish, Language::Tamil,     Language::Turkish,
};

// The lower-case English name ("arabic" .. "turkish").
std::string_view language_name(Language language);

// The language whose lower-case name is exactly `name`.
std::optional<Language> language_from_name(std::string_view name);

}  // namespace korvane
