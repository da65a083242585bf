/*
 * Replaces a token's text with its stem by swapping two strings, reusing their buffers.
 */
#include "engine/src/tokenizer/stemmer_filter.h"

namespace korvane {

void stem_token_text(SnowballStemmer& stemmer, std::string& text, std::string& scratch) {
  const auto stem = stemmer.stem(text);
  if (!stem) return;
  scratch.assign(*stem);
  text.swap(scratch);
}

}  // namespace korvane
