#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/tokenizer.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

// Rewrites `text` to its lower case: in place for pure ASCII, otherwise
// character by character into `scratch`, which is then exchanged with it.
void lowercase_token_text(std::string& text, std::string& scratch);

template <class InnerStream>
class LowercaseTokenStream final : public TokenStream {
 public:
  LowercaseTokenStream(InnerStream inner, std::string& scratch) : inner_(std::move(inner)), scratch_(&scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    lowercase_token_text(inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  InnerStream inner_;
  std::string* scratch_;
};

// An inner tokenizer whose token texts are lower-cased. Owns the inner
// tokenizer and the scratch string; one stream at a time.
template <class Inner>
class LowercaseTokenizer final : public TokenizerBase<LowercaseTokenizer<Inner>> {
 public:
  explicit LowercaseTokenizer(Inner inner) : inner_(std::move(inner)) {}

  auto token_stream(std::string_view text) {
    scratch_.clear();
    return LowercaseTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text), scratch_);
  }

 private:
  Inner inner_;
  std::string scratch_;
};

// Lower-cases token texts with the full, context-free Unicode mapping.
struct LowercaseFilter {
  template <class Inner>
  LowercaseTokenizer<Inner> wrap(Inner inner) const {
    return LowercaseTokenizer<Inner>(std::move(inner));
  }
};

}  // namespace korvane
