#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// A tokenizer with all its filters applied, ready to analyze text. Owns one
// boxed tokenizer, so it serves one stream at a time; copying clones the
// tokenizer (shared read-only data stays shared). Use one per thread.
class TextAnalyzer {
 public:
  explicit TextAnalyzer(BoxTokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
  // Requires: `tokenizer` is not null.
  explicit TextAnalyzer(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
  // Any concrete tokenizer (a filtered one included), boxed unchanged.
  template <class T>
    requires(std::is_base_of_v<Tokenizer, T> && !std::is_same_v<T, BoxTokenizer>)
  explicit TextAnalyzer(T tokenizer) : tokenizer_(std::make_unique<T>(std::move(tokenizer))) {}

  // The stream of `text`. Requires: no other stream of this analyzer is
  // open; `text` and the analyzer outlive the stream.
  BoxTokenStream token_stream(std::string_view text) { return tokenizer_.inner().box_token_stream(text); }
  // The same stream, kept by the analyzer and rewound onto `text`: no
  // allocation per text. Valid until the next call or the analyzer's end.
  // Requires: as for token_stream; the previous stream is done with.
  TokenStream& reused_token_stream(std::string_view text) { return tokenizer_.inner().reused_token_stream(text); }

  const BoxTokenizer& tokenizer() const { return tokenizer_; }

 private:
  BoxTokenizer tokenizer_;
};

// Composes an analyzer at run time: each filter wraps the boxed chain built
// so far, in the order the filters are added. Owns the chain; single owner.
class TextAnalyzerBuilder {
 public:
  explicit TextAnalyzerBuilder(BoxTokenizer tokenizer) : tokenizer_(std::move(tokenizer)) {}
  template <class T>
    requires(std::is_base_of_v<Tokenizer, T> && !std::is_same_v<T, BoxTokenizer>)
  explicit TextAnalyzerBuilder(T tokenizer) : tokenizer_(std::move(tokenizer)) {}

  // `filter` is any token filter value (LowercaseFilter, StemmerFilter, ...).
  template <class Filter>
  TextAnalyzerBuilder filter(const Filter& filter) && {
    return TextAnalyzerBuilder(BoxTokenizer(filter.wrap(std::move(tokenizer_))));
  }
  template <class Filter>
  void add_filter(const Filter& filter) {
    tokenizer_ = BoxTokenizer(filter.wrap(std::move(tokenizer_)));
  }

  TextAnalyzer build() && { return TextAnalyzer(std::move(tokenizer_)); }

 private:
  BoxTokenizer tokenizer_;
};

}  // namespace korvane
