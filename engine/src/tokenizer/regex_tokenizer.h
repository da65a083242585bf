#pragma once

#include <cstdint>
#include <string_view>

#include "common/src/result.h"
#include "engine/src/tokenizer/compiled_regex.h"
#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Stream of RegexTokenizer: each leftmost-first match, searched in the rest
// of the text after the previous match as if it were a new text. An empty
// match ends the stream.
class RegexTokenStream final : public TokenStream {
 public:
  RegexTokenStream(std::string_view text, Token& token, CompiledRegex regex)
      : regex_(std::move(regex)), remaining_(text), token_(&token) {}

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  CompiledRegex regex_;
  std::string_view remaining_;
  uint64_t cursor_ = 0;  // bytes of the text consumed so far
  Token* token_;
};

// One token per match of a regular expression. Copies share the compiled
// expression. Owns its token; one stream at a time; copy per thread.
class RegexTokenizer final : public TokenizerBase<RegexTokenizer> {
 public:
  // Fails with InvalidArgument carrying the pattern when it does not compile.
  static Result<RegexTokenizer> create(std::string_view pattern);

  RegexTokenStream token_stream(std::string_view text) {
    token_.reset();
    return RegexTokenStream(text, token_, regex_);
  }

 private:
  explicit RegexTokenizer(CompiledRegex regex) : regex_(std::move(regex)) {}
  CompiledRegex regex_;
  Token token_;
};

}  // namespace korvane
