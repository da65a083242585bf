/*
 * Sets up and serves a registry of text analyzers held by name. The public constructor fills a new
 * map with four ready-made chains, while empty() starts with none. Registration and lookup both go
 * through the registry's lock, exclusively for a change and shared for a read.
 */
#include "engine/src/tokenizer/tokenizer_manager.h"

#include <mutex>
#include <utility>

#include "engine/src/tokenizer/lowercase_simple_tokenizer.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/src/tokenizer/stemmer_filter.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"

namespace korvane {
namespace {

constexpr uint64_t kDefaultLongTokenLimit = 40;

// The simple tokenizer, long tokens removed, lower cased: one stage, which
// copies each token once.
LowercaseSimpleTokenizer default_chain() { return LowercaseSimpleTokenizer(kDefaultLongTokenLimit); }

}  // namespace

TextAnalyzer default_analyzer() { return TextAnalyzer(default_chain()); }

// The stemmer wraps the default chain, so it receives words already lower-cased and within the
// length limit.
TextAnalyzer stemming_analyzer(Language language) { return TextAnalyzer(StemmerFilter(language).wrap(default_chain())); }

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {
  register_tokenizer("raw", TextAnalyzer(RawTokenizer()));
  register_tokenizer("default", default_analyzer());
  register_tokenizer("en_stem", stemming_analyzer(Language::English));
  register_tokenizer("whitespace", TextAnalyzer(WhitespaceTokenizer()));
}

TokenizerManager TokenizerManager::empty() { return TokenizerManager(std::make_shared<Registry>()); }

void TokenizerManager::register_tokenizer(std::string_view name, TextAnalyzer analyzer) const {
  std::unique_lock guard(registry_->lock);
  auto found = registry_->analyzers.find(name);
  if (found == registry_->analyzers.end()) {
    // Only a new name builds a std::string; the lookup above compares the view directly.
    registry_->analyzers.emplace(std::string(name), std::move(analyzer));
    return;
  }
  // The replaced analyzer is destroyed after the lock is released.
  std::swap(found->second, analyzer);
  guard.unlock();
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  std::shared_lock guard(registry_->lock);
  auto found = registry_->analyzers.find(name);
  if (found == registry_->analyzers.end()) return std::nullopt;
  // The copy is made before the guard releases the lock, so a concurrent replacement cannot
  // disturb it.
  return found->second;
}

}  // namespace korvane
