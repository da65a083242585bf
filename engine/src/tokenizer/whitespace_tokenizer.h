#pragma once

#include <string_view>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Stream of WhitespaceTokenizer: each maximal run of bytes other than the
// five ASCII white-space characters. Since those are single bytes, every
// offset lands on a character boundary.
class WhitespaceTokenStream final : public TokenStream {
 public:
  WhitespaceTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;
  size_t cursor_ = 0;
  Token* token_;
};

// Splits text at tab, line feed, form feed, carriage return and space only;
// U+000B and non-ASCII spaces belong to tokens.
// Owns its token; one stream at a time; copy per thread.
class WhitespaceTokenizer final : public TokenizerBase<WhitespaceTokenizer> {
 public:
  WhitespaceTokenStream token_stream(std::string_view text) {
    token_.reset();
    return WhitespaceTokenStream(text, token_);
  }

 private:
  Token token_;
};

}  // namespace korvane
