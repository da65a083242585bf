#pragma once

#include <cstdint>
#include <string_view>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Stream of FacetTokenizer: the root (empty text), then each path prefix of
// the encoded facet, every token extending the previous one.
class FacetTokenStream final : public TokenStream {
 public:
  FacetTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  enum class State : uint8_t { RootPending, UpToOffset, Finished };
  std::string_view text_;
  Token* token_;
  State state_ = State::RootPending;
  size_t offset_ = 0;  // UpToOffset: bytes of the text already in the token
};

// Tokenizes a facet in its encoded form (segments joined by 0x00) into its
// prefixes, all at position 0 with offsets 0..0.
// Owns its token; one stream at a time; copy per thread.
class FacetTokenizer final : public TokenizerBase<FacetTokenizer> {
 public:
  FacetTokenStream token_stream(std::string_view text) {
    token_.reset();
    token_.position = 0;
    return FacetTokenStream(text, token_);
  }

 private:
  Token token_;
};

}  // namespace korvane
