#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace korvane {

// One entry of the ASCII folding table: a code point and its replacement of
// 1 to 4 ASCII characters.
struct AsciiFoldEntry {
  char32_t code_point;
  const char* replacement;
};

// The whole table, sorted by code point. Constant data; thread-safe.
std::span<const AsciiFoldEntry> ascii_fold_entries();

// The ASCII replacement of `cp`, or nothing when the table has no entry.
std::optional<std::string_view> ascii_fold(char32_t cp);

}  // namespace korvane
