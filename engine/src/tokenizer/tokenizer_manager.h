#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/src/tokenizer/language.h"
#include "engine/src/tokenizer/text_analyzer.h"

namespace korvane {

// The analyzer of the built-in "default" chain: simple tokenizer, tokens of
// 40 bytes or more dropped, lower-cased. Composed statically.
TextAnalyzer default_analyzer();
// The stemming chain of a language: the "default" chain, then the stemmer.
// "en_stem" is this chain for English. Composed statically.
TextAnalyzer stemming_analyzer(Language language);

// The shared registry of named analyzers. Copies share one map, so a
// registration through any copy is seen by all. Thread-safe: lookups take a
// read lock and hand out private copies, so no lock is held while an
// analyzer is used.
class TokenizerManager {
 public:
  // The default registry: "raw", "default", "en_stem" and "whitespace".
  TokenizerManager();
  // A registry without any analyzer.
  static TokenizerManager empty();

  // Stores `analyzer` under `name` (any string, compared byte for byte),
  // replacing an analyzer registered before under that name.
  void register_tokenizer(std::string_view name, TextAnalyzer analyzer) const;

  // A copy of the analyzer registered under `name`, or nothing.
  std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  struct Registry {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, TextAnalyzer, NameHash, std::equal_to<>> analyzers;
  };

  explicit TokenizerManager(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}

  std::shared_ptr<Registry> registry_;
};

}  // namespace korvane
