#pragma once

#include <string_view>

#include "engine/src/tokenizer/tokenizer.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

// Stream of SimpleTokenizer: each maximal run of alphanumeric characters.
// Refers to the tokenizer's token and to the text.
class SimpleTokenStream final : public TokenStream {
 public:
  SimpleTokenStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  bool advance() override {
    token_->text.clear();
    token_->position += 1;
    const size_t size = text_.size();
    size_t start = size;
    while (cursor_ < size) {
      const size_t at = cursor_;
      if (is_alphanumeric(decode_utf8(text_, cursor_))) {
        start = at;
        break;
      }
    }
    if (start == size) return false;
    size_t end = size;
    while (cursor_ < size) {
      const size_t at = cursor_;
      if (!is_alphanumeric(decode_utf8(text_, cursor_))) {
        end = at;
        break;
      }
    }
    token_->offset_from = start;
    token_->offset_to = end;
    token_->text.append(text_.data() + start, end - start);
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;
  size_t cursor_ = 0;
  Token* token_;
};

// Splits text into runs of letters and digits (ASCII, plus Unicode Alphabetic
// and Nd/Nl/No above U+007F); everything else separates tokens.
// Owns its token; one stream at a time; copy per thread.
class SimpleTokenizer final : public TokenizerBase<SimpleTokenizer> {
 public:
  SimpleTokenStream token_stream(std::string_view text) {
    token_.reset();
    return SimpleTokenStream(text, token_);
  }

 private:
  Token token_;
};

}  // namespace korvane
