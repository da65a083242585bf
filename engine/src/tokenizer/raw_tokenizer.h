#pragma once

#include <string_view>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Stream of RawTokenizer: the one pending token, then the end.
class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(Token& token) : token_(&token) {}
  bool advance() override {
    const bool pending = pending_;
    pending_ = false;
    return pending;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  Token* token_;
  bool pending_ = true;
};

// The whole text, the empty text included, as exactly one token.
// Owns its token; one stream at a time; copy per thread.
class RawTokenizer final : public TokenizerBase<RawTokenizer> {
 public:
  RawTokenStream token_stream(std::string_view text) {
    token_.reset();
    token_.position = 0;
    token_.position_length = 1;
    token_.offset_from = 0;
    token_.offset_to = text.size();
    token_.text.assign(text);
    return RawTokenStream(token_);
  }

 private:
  Token token_;
};

}  // namespace korvane
