/*
 * Stems words through libstemmer, with a per-instance cache in front of it for short words. A word
 * hashes to a single slot; on a miss the library runs and a result that fits overwrites that slot.
 * Each library handle has one owner: copying creates a new handle, while moving transfers it and
 * leaves null behind, which the destructor and stem_uncached both accept.
 */
#include "engine/src/tokenizer/snowball_stemmer.h"

#include <libstemmer.h>

#include <climits>
#include <cstring>
#include <functional>
#include <utility>

#include "common/src/assert.h"

namespace korvane {
namespace {

sb_stemmer* new_stemmer(Language language) {
  // libstemmer names its algorithms by the same lower-case English names.
  sb_stemmer* stemmer = sb_stemmer_new(language_name(language).data(), "UTF_8");
  KV_ASSERT(stemmer != nullptr, "the Snowball library lacks a stemmer for a supported language");
  return stemmer;
}

}  // namespace

SnowballStemmer::SnowballStemmer(Language language) : language_(language), stemmer_(new_stemmer(language)) {}

SnowballStemmer& SnowballStemmer::operator=(const SnowballStemmer& other) {
  // The temporary holds a fresh handle and no cache; move assignment then deletes the old handle
  // and takes over the new one.
  if (this != &other) *this = SnowballStemmer(other);
  return *this;
}

SnowballStemmer::SnowballStemmer(SnowballStemmer&& other) noexcept
    : language_(other.language_),
      stemmer_(std::exchange(other.stemmer_, nullptr)),
      cache_(std::move(other.cache_)) {}

SnowballStemmer& SnowballStemmer::operator=(SnowballStemmer&& other) noexcept {
  if (this != &other) {
    if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
    language_ = other.language_;
    stemmer_ = std::exchange(other.stemmer_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

SnowballStemmer::~SnowballStemmer() {
  if (stemmer_ != nullptr) sb_stemmer_delete(stemmer_);
}

std::optional<std::string_view> SnowballStemmer::stem(std::string_view word) {
  if (word.size() > kCachedBytes) return stem_uncached(word);
  if (!cache_) cache_ = std::make_unique<CacheEntry[]>(kCacheEntries);
  CacheEntry& entry = cache_[std::hash<std::string_view>{}(word) % kCacheEntries];
  // `filled` tells an unused entry from a cached empty word, since both have length 0.
  if (entry.filled && entry.word_len == word.size() && std::memcmp(entry.word.data(), word.data(), word.size()) == 0) {
    return std::string_view(entry.stem.data(), entry.stem_len);
  }
  const std::optional<std::string_view> stemmed = stem_uncached(word);
  // The stem's size is checked separately from the word's; if it does not fit, the slot keeps its
  // earlier word.
  if (stemmed && stemmed->size() <= kCachedBytes) {
    entry.word_len = static_cast<uint8_t>(word.size());
    entry.stem_len = static_cast<uint8_t>(stemmed->size());
    std::memcpy(entry.word.data(), word.data(), word.size());
    std::memcpy(entry.stem.data(), stemmed->data(), stemmed->size());
    entry.filled = true;
  }
  // On a miss the view points into the library's buffer, on a hit into the cache entry; a later
  // call may overwrite either.
  return stemmed;
}

std::optional<std::string_view> SnowballStemmer::stem_uncached(std::string_view word) {
  // The handle is null after a move, and libstemmer takes the length as an int.
  if (stemmer_ == nullptr || word.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const sb_symbol* stemmed =
      sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  if (stemmed == nullptr) return std::nullopt;
  const int length = sb_stemmer_length(stemmer_);
  return std::string_view(reinterpret_cast<const char*>(stemmed), static_cast<size_t>(length));
}

}  // namespace korvane
