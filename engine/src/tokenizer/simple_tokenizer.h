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
    token_->position += 1;
    // The cursor stays in a register: ASCII bytes are classified in place,
    // only other characters are decoded.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t size = text_.size();
    size_t cursor = cursor_;
    size_t start;
    for (;;) {
      if (cursor >= size) {
        cursor_ = cursor;
        token_->text.clear();
        return false;
      }
      const unsigned char c = bytes[cursor];
      if (c < 0x80) {
        if (is_ascii_alphanumeric(c)) {
          start = cursor++;
          break;
        }
        ++cursor;
        continue;
      }
      const size_t at = cursor;
      if (is_unicode_alphanumeric(decode_utf8(text_, cursor))) {
        start = at;
        break;
      }
    }
    size_t end = size;
    while (cursor < size) {
      const unsigned char c = bytes[cursor];
      if (c < 0x80) {
        if (!is_ascii_alphanumeric(c)) {
          end = cursor++;
          break;
        }
        ++cursor;
        continue;
      }
      const size_t at = cursor;
      if (!is_unicode_alphanumeric(decode_utf8(text_, cursor))) {
        end = at;
        break;
      }
    }
    cursor_ = cursor;
    token_->offset_from = start;
    token_->offset_to = end;
    token_->text.clear();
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
