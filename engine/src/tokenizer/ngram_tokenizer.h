#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/src/result.h"
#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Stream of NgramTokenizer. For each code point where a gram may start, in
// text order, yields the grams of min_gram up to max_gram code points (cut
// short at the end of the text), all at position 0. A ring of at most
// max_gram + 1 code point boundaries is its only memory.
class NgramTokenStream final : public TokenStream {
 public:
  // Requires: 1 <= min_gram <= max_gram.
  NgramTokenStream(std::string_view text, Token& token, uint64_t min_gram, uint64_t max_gram, bool prefix_only);

  bool advance() override;
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  // The next code point boundary after the last one taken, if any.
  bool next_boundary(uint64_t& boundary);

  std::string_view text_;
  Token* token_;
  size_t scan_ = 0;             // byte offset of the next boundary to take
  bool boundaries_done_ = false;
  std::vector<uint64_t> window_;
  uint64_t min_gram_;
  uint64_t effective_max_ = 0;  // below min_gram_: the stream is finished
  size_t cursor_ = 0;
  uint64_t gram_length_ = 0;
  bool prefix_only_;
};

// Character n-grams of min_gram to max_gram code points; with prefix_only,
// only those that start at the beginning of the text.
// Owns its token; one stream at a time; copy per thread.
class NgramTokenizer final : public TokenizerBase<NgramTokenizer> {
 public:
  static Result<NgramTokenizer> create(uint64_t min_gram, uint64_t max_gram, bool prefix_only);
  static Result<NgramTokenizer> all_ngrams(uint64_t min_gram, uint64_t max_gram) {
    return create(min_gram, max_gram, false);
  }
  static Result<NgramTokenizer> prefix_only(uint64_t min_gram, uint64_t max_gram) {
    return create(min_gram, max_gram, true);
  }

  NgramTokenStream token_stream(std::string_view text) {
    token_.reset();
    return NgramTokenStream(text, token_, min_gram_, max_gram_, prefix_only_);
  }

  uint64_t min_gram() const { return min_gram_; }
  uint64_t max_gram() const { return max_gram_; }
  bool is_prefix_only() const { return prefix_only_; }

 private:
  NgramTokenizer(uint64_t min_gram, uint64_t max_gram, bool prefix_only)
      : min_gram_(min_gram), max_gram_(max_gram), prefix_only_(prefix_only) {}

  uint64_t min_gram_;
  uint64_t max_gram_;
  bool prefix_only_;
  Token token_;
};

}  // namespace korvane
