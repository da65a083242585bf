#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/language.h"
#include "engine/src/tokenizer/snowball_stemmer.h"
#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Replaces `text` by its stem: the stem is copied into `scratch`, which is
// then exchanged with `text`. A word the stemmer cannot handle stays as is.
void stem_token_text(SnowballStemmer& stemmer, std::string& text, std::string& scratch);

template <class InnerStream>
class StemmerTokenStream final : public TokenStream {
 public:
  StemmerTokenStream(InnerStream inner, SnowballStemmer& stemmer, std::string& scratch)
      : inner_(std::move(inner)), stemmer_(&stemmer), scratch_(&scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    stem_token_text(*stemmer_, inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  InnerStream inner_;
  SnowballStemmer* stemmer_;
  std::string* scratch_;
};

// An inner tokenizer whose token texts are stemmed. Owns the inner
// tokenizer, one stemmer instance and the scratch string; one stream at a
// time; a copy gets its own stemmer.
template <class Inner>
class StemmerTokenizer final : public TokenizerBase<StemmerTokenizer<Inner>> {
 public:
  StemmerTokenizer(Inner inner, Language language) : inner_(std::move(inner)), stemmer_(language) {}

  auto token_stream(std::string_view text) {
    scratch_.clear();
    return StemmerTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text), stemmer_, scratch_);
  }

 private:
  Inner inner_;
  SnowballStemmer stemmer_;
  std::string scratch_;
};

// Stems token texts with the Snowball algorithm of a language.
struct StemmerFilter {
  Language language;

  explicit StemmerFilter(Language stem_language) : language(stem_language) {}

  template <class Inner>
  StemmerTokenizer<Inner> wrap(Inner inner) const {
    return StemmerTokenizer<Inner>(std::move(inner), language);
  }
};

}  // namespace korvane
