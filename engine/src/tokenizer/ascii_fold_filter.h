#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Rewrites `text` with every character that the folding table holds replaced
// by its ASCII form; pure ASCII text is left untouched. The result is built
// in `scratch`, which is then exchanged with `text`.
void ascii_fold_token_text(std::string& text, std::string& scratch);

template <class InnerStream>
class AsciiFoldTokenStream final : public TokenStream {
 public:
  AsciiFoldTokenStream(InnerStream inner, std::string& scratch) : inner_(std::move(inner)), scratch_(&scratch) {}

  bool advance() override {
    if (!inner_.advance()) return false;
    ascii_fold_token_text(inner_.token_mut().text, *scratch_);
    return true;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  InnerStream inner_;
  std::string* scratch_;
};

// An inner tokenizer whose token texts are folded to ASCII where the folding
// table allows. Owns the inner tokenizer and the scratch string; one stream
// at a time.
template <class Inner>
class AsciiFoldTokenizer final : public TokenizerBase<AsciiFoldTokenizer<Inner>> {
 public:
  explicit AsciiFoldTokenizer(Inner inner) : inner_(std::move(inner)) {}

  auto token_stream(std::string_view text) {
    scratch_.clear();
    return AsciiFoldTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text), scratch_);
  }

 private:
  Inner inner_;
  std::string scratch_;
};

// Folds accented letters, ligatures and look-alike symbols to ASCII.
struct AsciiFoldFilter {
  template <class Inner>
  AsciiFoldTokenizer<Inner> wrap(Inner inner) const {
    return AsciiFoldTokenizer<Inner>(std::move(inner));
  }
};

}  // namespace korvane
