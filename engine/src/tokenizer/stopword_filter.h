#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/src/tokenizer/language.h"
#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// A set of words compared byte for byte. Immutable once built; shared by
// every copy of a filter, on any number of threads.
class StopWordSet {
 public:
  explicit StopWordSet(std::span<const std::string> words) : words_(words.begin(), words.end()) {}
  explicit StopWordSet(std::span<const std::string_view> words) {
    for (std::string_view word : words) words_.emplace(word);
  }

  bool contains(std::string_view word) const { return words_.find(word) != words_.end(); }
  size_t size() const { return words_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> words_;
};

template <class InnerStream>
class StopwordTokenStream final : public TokenStream {
 public:
  StopwordTokenStream(InnerStream inner, const StopWordSet& words) : inner_(std::move(inner)), words_(&words) {}

  bool advance() override {
    while (inner_.advance()) {
      if (!words_->contains(inner_.token().text)) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  InnerStream inner_;
  // The tokenizer's shared handle keeps the set alive for the stream's life.
  const StopWordSet* words_;
};

// An inner tokenizer without the tokens whose text is in the word set.
// Owns the inner tokenizer; shares the set; one stream at a time.
template <class Inner>
class StopwordTokenizer final : public TokenizerBase<StopwordTokenizer<Inner>> {
 public:
  StopwordTokenizer(Inner inner, std::shared_ptr<const StopWordSet> words)
      : inner_(std::move(inner)), words_(std::move(words)) {}

  auto token_stream(std::string_view text) {
    return StopwordTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text), *words_);
  }

 private:
  Inner inner_;
  std::shared_ptr<const StopWordSet> words_;
};

// Drops tokens that are exactly one of its words (no case folding).
class StopwordFilter {
 public:
  // The built-in list of `language`; nothing for a language without one.
  static std::optional<StopwordFilter> for_language(Language language);
  // Exactly these words; duplicates collapse, any string is a word.
  static StopwordFilter from_words(std::span<const std::string> words);

  const StopWordSet& words() const { return *words_; }

  template <class Inner>
  StopwordTokenizer<Inner> wrap(Inner inner) const {
    return StopwordTokenizer<Inner>(std::move(inner), words_);
  }

 private:
  explicit StopwordFilter(std::shared_ptr<const StopWordSet> words) : words_(std::move(words)) {}
  std::shared_ptr<const StopWordSet> words_;
};

}  // namespace korvane
