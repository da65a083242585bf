#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "addon/src/class_frame.h"

namespace korvane::addon {

// Native object of a JavaScript Tokenizer: which engine tokenizer to build
// and with what, unchecked. TextAnalyzerBuilder checks and builds it; the
// descriptor itself never changes.
struct TokenizerObject {
  static constexpr ClassInfo kClass{"Tokenizer", "node_korvane::tokenizer::Tokenizer",
                                    {0x6b6f7276616e6501, 0x746f6b656e697a01}};
  enum class Kind : uint8_t { Raw, Simple, Whitespace, Regex, Ngram, Facet };
  Kind kind = Kind::Simple;
  std::string pattern;  // Regex
  uint32_t min_gram = 2;  // Ngram
  uint32_t max_gram = 3;
  bool prefix_only = false;
};

// Native object of a JavaScript Filter: which engine token filter to build
// and with what, unchecked; never changes.
struct FilterObject {
  static constexpr ClassInfo kClass{"Filter", "node_korvane::tokenizer::Filter",
                                    {0x6b6f7276616e6501, 0x66696c7465720a01}};
  enum class Kind : uint8_t {
    AlphanumOnly,
    AsciiFold,
    Lowercase,
    RemoveLong,
    Stemmer,
    Stopword,
    CustomStopword,
    SplitCompound
  };
  Kind kind = Kind::Lowercase;
  uint32_t limit = 0;             // RemoveLong, in bytes
  std::string language;           // Stemmer, Stopword: as given
  std::vector<std::string> words;  // CustomStopword, SplitCompound
};

ClassSpec tokenizer_static_class();
ClassSpec tokenizer_class();
ClassSpec filter_static_class();
ClassSpec filter_class();

}  // namespace korvane::addon
