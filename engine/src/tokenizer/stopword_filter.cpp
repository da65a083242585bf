/*
 * Builds stop-word filters around an immutable word set behind a shared pointer, so copies of a
 * filter share the words.
 */
#include "engine/src/tokenizer/stopword_filter.h"

#include "engine/src/tokenizer/stop_word_lists.h"

namespace korvane {

std::optional<StopwordFilter> StopwordFilter::for_language(Language language) {
  const auto list = stop_word_list(language);
  // A missing list gives no filter, not an empty one.
  if (!list) return std::nullopt;
  return StopwordFilter(std::make_shared<const StopWordSet>(*list));
}

StopwordFilter StopwordFilter::from_words(std::span<const std::string> words) {
  return StopwordFilter(std::make_shared<const StopWordSet>(words));
}

}  // namespace korvane
