#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/src/result.h"
#include "engine/src/tokenizer/compound_dictionary.h"
#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// The reusable state of a compound splitter: cut offsets and the parts of
// the current token in reverse text order. Parts past `part_count` keep
// their buffers for later tokens.
struct CompoundSplitState {
  std::vector<size_t> cuts;
  std::vector<Token> parts;
  size_t part_count = 0;

  void clear() {
    cuts.clear();
    part_count = 0;
  }
  // Fills `parts` when the dictionary covers the whole token, else leaves it
  // empty.
  void split(const CompoundDictionary& dictionary, const Token& token);
};

template <class InnerStream>
class SplitCompoundWordsTokenStream final : public TokenStream {
 public:
  SplitCompoundWordsTokenStream(InnerStream inner, const CompoundDictionary& dictionary, CompoundSplitState& state)
      : inner_(std::move(inner)), dictionary_(&dictionary), state_(&state) {}

  bool advance() override {
    if (state_->part_count > 0) state_->part_count -= 1;
    if (state_->part_count > 0) return true;
    if (!inner_.advance()) return false;
    state_->split(*dictionary_, inner_.token());
    return true;
  }
  const Token& token() const override {
    return state_->part_count > 0 ? state_->parts[state_->part_count - 1] : inner_.token();
  }
  Token& token_mut() override {
    return state_->part_count > 0 ? state_->parts[state_->part_count - 1] : inner_.token_mut();
  }

 private:
  InnerStream inner_;
  const CompoundDictionary* dictionary_;  // kept alive by the tokenizer's handle
  CompoundSplitState* state_;
};

// An inner tokenizer whose tokens that dictionary words cover without gaps
// are replaced by those words, each with the whole token's offsets and
// position. Owns the inner tokenizer and the split state; shares the
// dictionary; one stream at a time.
template <class Inner>
class SplitCompoundWordsTokenizer final : public TokenizerBase<SplitCompoundWordsTokenizer<Inner>> {
 public:
  SplitCompoundWordsTokenizer(Inner inner, std::shared_ptr<const CompoundDictionary> dictionary)
      : inner_(std::move(inner)), dictionary_(std::move(dictionary)) {}

  auto token_stream(std::string_view text) {
    state_.clear();
    return SplitCompoundWordsTokenStream<decltype(inner_.token_stream(text))>(inner_.token_stream(text),
                                                                                *dictionary_, state_);
  }

 private:
  Inner inner_;
  std::shared_ptr<const CompoundDictionary> dictionary_;
  CompoundSplitState state_;
};

// Splits compound words into the dictionary words they are made of, chosen
// greedily leftmost-longest and case-sensitively.
class SplitCompoundWords {
 public:
  // Fails with InvalidArgument when the dictionary cannot be built.
  static Result<SplitCompoundWords> from_dictionary(std::span<const std::string> words);

  template <class Inner>
  SplitCompoundWordsTokenizer<Inner> wrap(Inner inner) const {
    return SplitCompoundWordsTokenizer<Inner>(std::move(inner), dictionary_);
  }

 private:
  explicit SplitCompoundWords(std::shared_ptr<const CompoundDictionary> dictionary)
      : dictionary_(std::move(dictionary)) {}
  std::shared_ptr<const CompoundDictionary> dictionary_;
};

}  // namespace korvane
