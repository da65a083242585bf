#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/src/tokenizer/language.h"

struct sb_stemmer;

namespace korvane {

// One Snowball stemmer instance of a language, the only place that talks to
// libstemmer. An instance keeps its working buffer and a small cache of the
// stems of short words (words repeat, and stemming dominates analysis), so
// it serves one thread at a time; a copy is a fresh instance of the same
// language with an empty cache.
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
  // Direct-mapped by a hash of the word; an entry holds a word and its stem
  // when both fit. Allocated at the first stem.
  static constexpr size_t kCachedBytes = 22;
  static constexpr size_t kCacheEntries = 4096;
  struct CacheEntry {
    uint8_t word_len = 0;
    uint8_t stem_len = 0;
    std::array<char, kCachedBytes> word{};
    std::array<char, kCachedBytes> stem{};
    bool filled = false;
  };

  std::optional<std::string_view> stem_uncached(std::string_view word);

  Language language_;
  sb_stemmer* stemmer_;
  std::unique_ptr<CacheEntry[]> cache_;
};

}  // namespace korvane
