#pragma once

#include <cstddef>
#include <string_view>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Finds the next run at or after `cursor`: its byte range [start, end), with
// `cursor` moved past what ended it. False, with `cursor` at the end, when no
// run is left. Requires: cursor <= text.size().
using NextRun = bool (*)(std::string_view text, size_t& cursor, size_t& start, size_t& end);

// What a stream that walks a text into its tokenizer's token holds.
// Refers to the tokenizer's token and to the text.
class TextCursorStream : public TokenStream {
 public:
  const Token& token() const final { return *token_; }
  Token& token_mut() final { return *token_; }

 protected:
  TextCursorStream(std::string_view text, Token& token) : text_(text), token_(&token) {}

  std::string_view text_;
  size_t cursor_ = 0;
  Token* token_;
};

// Stream of RunTokenizer<kNextRun>: each run kNextRun finds, as its bytes.
template <NextRun kNextRun>
class RunTokenStream final : public TextCursorStream {
 public:
  RunTokenStream(std::string_view text, Token& token) : TextCursorStream(text, token) {}

  bool advance() override {
    token_->position += 1;
    size_t start;
    size_t end;
    // A constant, so the finder is inlined and the cursor kept in a register.
    if (!kNextRun(text_, cursor_, start, end)) {
      token_->text.clear();
      return false;
    }
    token_->offset_from = start;
    token_->offset_to = end;
    // clear and append: far fewer steps than assign, which allows for overlap.
    token_->text.clear();
    token_->text.append(text_.data() + start, end - start);
    return true;
  }
};

// A tokenizer whose tokens are the runs kNextRun finds in the text.
// Owns its token; one stream at a time; copy per thread.
template <NextRun kNextRun>
class RunTokenizer final : public TokenizerBase<RunTokenizer<kNextRun>> {
 public:
  RunTokenStream<kNextRun> token_stream(std::string_view text) {
    token_.reset();
    return RunTokenStream<kNextRun>(text, token_);
  }

 private:
  Token token_;
};

}  // namespace korvane
