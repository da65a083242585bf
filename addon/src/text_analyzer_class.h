#pragma once

#include <optional>
#include <string>
#include <vector>

#include "addon/src/class_frame.h"
#include "engine/src/tokenizer/text_analyzer.h"

namespace korvane::addon {

// Native object of a JavaScript TextAnalyzerBuilder: the chain built so far,
// or nothing once filter or build consumed it (final, even when that call
// failed).
struct TextAnalyzerBuilderObject {
  static constexpr ClassInfo kClass{"TextAnalyzerBuilder", "node_korvane::tokenizer::TextAnalyzerBuilder",
                                    {0x6b6f7276616e6501, 0x7462756c64657201}};
  std::optional<TextAnalyzerBuilder> builder;
};

// Native object of a JavaScript TextAnalyzer: one finished chain, never
// changed. Used on the JavaScript thread only; an index that registers it
// takes its own copy.
struct TextAnalyzerObject {
  static constexpr ClassInfo kClass{"TextAnalyzer", "node_korvane::tokenizer::TextAnalyzer",
                                    {0x6b6f7276616e6501, 0x616e616c797a6501}};
  explicit TextAnalyzerObject(TextAnalyzer finished) : analyzer(std::move(finished)) {}
  TextAnalyzer analyzer;
  // analyze's token texts separated by NUL, and where each ends; kept so
  // that a call allocates nothing per token.
  std::string texts;
  std::vector<size_t> ends;
  // The strings made during one analyze call, by text: a repeated token is
  // one JavaScript string. Valid for that call only.
  struct MadeString {
    size_t token = 0;  // index into ends, or kNone
    napi_value value = nullptr;
  };
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<MadeString> made;
};

ClassSpec text_analyzer_builder_class();
ClassSpec text_analyzer_class();

}  // namespace korvane::addon
