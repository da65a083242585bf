#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// What the postings of an indexed text or JSON field record. Ordered: each
// option records everything the previous one does.
enum class IndexOption : uint8_t {
  Basic = 0,                  // documents only
  WithFreqs = 1,              // documents and term frequencies
  WithFreqsAndPositions = 2,  // documents, term frequencies and positions
};

constexpr bool index_option_has_freq(IndexOption option) { return option != IndexOption::Basic; }
constexpr bool index_option_has_positions(IndexOption option) {
  return option == IndexOption::WithFreqsAndPositions;
}

// Debug name: "Basic", "WithFreqs", "WithFreqsAndPositions".
constexpr std::string_view index_option_debug_name(IndexOption option) {
  switch (option) {
    case IndexOption::Basic: return "Basic";
    case IndexOption::WithFreqs: return "WithFreqs";
    case IndexOption::WithFreqsAndPositions: return "WithFreqsAndPositions";
  }
  return "?";
}

// The name in the schema JSON and in the add-on's options: "basic", "freq", "position".
constexpr std::string_view index_option_json_name(IndexOption option) {
  switch (option) {
    case IndexOption::Basic: return "basic";
    case IndexOption::WithFreqs: return "freq";
    case IndexOption::WithFreqsAndPositions: return "position";
  }
  return "?";
}

// Exact, case-sensitive inverse of index_option_json_name.
constexpr std::optional<IndexOption> index_option_from_json_name(std::string_view name) {
  if (name == "basic") return IndexOption::Basic;
  if (name == "freq") return IndexOption::WithFreqs;
  if (name == "position") return IndexOption::WithFreqsAndPositions;
  return std::nullopt;
}

}  // namespace korvane
