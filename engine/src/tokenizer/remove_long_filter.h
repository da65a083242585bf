#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

template <class InnerStream>
class RemoveLongTokenStream final : public TokenStream {
 public:
  RemoveLongTokenStream(InnerStream inner, uint64_t limit) : inner_(std::move(inner)), limit_(limit) {}

  bool advance() override {
    while (inner_.advance()) {
      if (inner_.token().text.size() < limit_) return true;
    }
    return false;
  }
  const Token& token() const override { return inner_.token(); }
  Token& token_mut() override { return inner_.token_mut(); }

 private:
  InnerStream inner_;
  uint64_t limit_;
};

// An inner tokenizer without the tokens of `limit` bytes or more.
// Owns the inner tokenizer; one stream at a time.
template <class Inner>
class RemoveLongTokenizer final : public TokenizerBase<RemoveLongTokenizer<Inner>> {
 public:
  RemoveLongTokenizer(Inner inner, uint64_t limit) : inner_(std::move(inner)), limit_(limit) {}

  auto token_stream(std::string_view text) {
    return RemoveLongTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text), limit_);
  }

 private:
  Inner inner_;
  uint64_t limit_;
};

// Drops tokens whose text is `limit` bytes long or longer (limit 0 drops all).
struct RemoveLongFilter {
  uint64_t limit;

  explicit RemoveLongFilter(uint64_t byte_limit) : limit(byte_limit) {}

  template <class Inner>
  RemoveLongTokenizer<Inner> wrap(Inner inner) const {
    return RemoveLongTokenizer<Inner>(std::move(inner), limit);
  }
};

}  // namespace korvane
