#pragma once

#include <cstdint>

#include "engine/src/tokenizer/pre_tokenized_string.h"
#include "engine/src/tokenizer/token_stream.h"

namespace korvane {

// Replays the tokens of a pre-tokenized value exactly as supplied: no reset,
// no renumbering, no offset checks. Owns its copy of the value; used by one
// thread at a time.
class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString value) : value_(std::move(value)) {}

  bool advance() override {
    cursor_ += 1;
    return cursor_ < static_cast<int64_t>(value_.tokens.size());
  }
  // Requires: the last advance() returned true.
  const Token& token() const override { return current(); }
  Token& token_mut() override { return const_cast<Token&>(current()); }

 private:
  const Token& current() const;

  PreTokenizedString value_;
  int64_t cursor_ = -1;
};

}  // namespace korvane
