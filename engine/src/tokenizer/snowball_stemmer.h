#pragma once

#include <optional>
#include <string_view>

#include "engine/src/tokenizer/language.h"

struct sb_stemmer;

namespace korvane {

// One Snowball stemmer instance of a language, the only place that talks to
// libstemmer. An instance keeps its working buffer, so it serves one thread
// at a time; a copy is a fresh instance of the same language.
class SnowballStemmer {
 public:
  explicit SnowballStemmer(Language language);
  SnowballStemmer(const SnowballStemmer& other) : SnowballStemmer(other.language_) {}
  SnowballStemmer& operator=(const SnowballStemmer& other);
  SnowballStemmer(SnowballStemmer&& other) noexcept;
  SnowballStemmer& operator=(SnowballStemmer&& other) noexcept;
  ~SnowballStemmer();

  // The stem of `word`, valid until the next call; nothing when the stemmer
  // could not work on it (out of memory, or a word beyond its length range).
  std::optional<std::string_view> stem(std::string_view word);

  Language language() const { return language_; }

 private:
  Language language_;
  sb_stemmer* stemmer_;
};

}  // namespace korvane
