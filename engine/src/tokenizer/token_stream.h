#pragma once

#include <memory>
#include <utility>

#include "engine/src/tokenizer/token.h"

namespace korvane {

// The tokens of one text, produced one at a time into a token owned by the
// tokenizer that opened the stream. Used by one thread at a time; it refers
// to its tokenizer and text, which must outlive it.
class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false once there is none. After false the
  // stream is only destroyed.
  virtual bool advance() = 0;
  // Requires: the last advance() returned true.
  virtual const Token& token() const = 0;
  virtual Token& token_mut() = 0;

  // advance(), then the current token, or null at the end.
  const Token* next() { return advance() ? &token() : nullptr; }

  // Hands every remaining token to `sink` (callable with const Token&).
  template <class Sink>
  void process(Sink&& sink) {
    while (advance()) sink(token());
  }
};

using BoxTokenStream = std::unique_ptr<TokenStream>;

}  // namespace korvane
