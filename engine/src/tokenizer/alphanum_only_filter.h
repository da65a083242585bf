#pragma once

#include <string_view>
#include <utility>

#include "engine/src/tokenizer/tokenizer.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

template <class InnerStream>
class AlphanumOnlyTokenStream final : public TokenStream {
 public:
  explicit AlphanumOnlyTokenStream(InnerStream inner) : inner_(std::move(inner)) {}

  bool advance() override {
    while (inner_.advance()) {
      if (is_ascii_alphanumeric_text(inner_.token().text)) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  static bool is_ascii_alphanumeric_text(std::string_view text) {
    for (char c : text) {
      if (!is_ascii_alphanumeric(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }

  InnerStream inner_;
};

// An inner tokenizer keeping only tokens of ASCII letters and digits (and
// the empty token). Owns the inner tokenizer; one stream at a time.
template <class Inner>
class AlphanumOnlyTokenizer final : public TokenizerBase<AlphanumOnlyTokenizer<Inner>> {
 public:
  explicit AlphanumOnlyTokenizer(Inner inner) : inner_(std::move(inner)) {}

  auto token_stream(std::string_view text) {
    return AlphanumOnlyTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text));
  }

 private:
  Inner inner_;
};

// Drops tokens holding anything but ASCII letters and digits.
struct AlphanumOnlyFilter {
  template <class Inner>
  AlphanumOnlyTokenizer<Inner> wrap(Inner inner) const {
    return AlphanumOnlyTokenizer<Inner>(std::move(inner));
  }
};

}  // namespace korvane
