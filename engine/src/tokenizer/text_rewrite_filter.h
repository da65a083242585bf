#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Rewrites a token's text; may build the result in `scratch` and exchange it
// with `text`, so a stream reuses one string for every token.
using TokenTextRewrite = void (*)(std::string& text, std::string& scratch);

template <class InnerStream, TokenTextRewrite Rewrite>
class TextRewriteTokenStream final : public TokenStream {
 public:
  TextRewriteTokenStream(InnerStream inner, std::string& scratch) : inner_(std::move(inner)), scratch_(&scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    Rewrite(inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  InnerStream inner_;
  std::string* scratch_;
};

// An inner tokenizer whose token texts pass through `Rewrite`. Owns the inner
// tokenizer and the scratch string; one stream at a time.
template <class Inner, TokenTextRewrite Rewrite>
class TextRewriteTokenizer final : public TokenizerBase<TextRewriteTokenizer<Inner, Rewrite>> {
 public:
  explicit TextRewriteTokenizer(Inner inner) : inner_(std::move(inner)) {}

  auto token_stream(std::string_view text) {
    scratch_.clear();
    return TextRewriteTokenStream<decltype(inner_.token_stream(text)), Rewrite>(inner_.token_stream(text), scratch_);
  }

 private:
  Inner inner_;
  std::string scratch_;
};

}  // namespace korvane
