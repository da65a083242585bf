#include "engine/src/tokenizer/ngram_tokenizer.h"

#include <algorithm>

#include "common/src/assert.h"

namespace korvane {
namespace {

// Width of a code point from its first byte. Continuation bytes count as one
// byte so that malformed text still moves forward.
size_t utf8_width(unsigned char lead) {
  switch (lead >> 4) {
    case 0xC:
    case 0xD:
      return 2;
    case 0xE:
      return 3;
    case 0xF:
      return 4;
    default:
      return 1;
  }
}

}  // namespace

Result<NgramTokenizer> NgramTokenizer::create(uint64_t min_gram, uint64_t max_gram, bool prefix_only) {
  if (min_gram == 0) return make_error(KorvaneError::invalid_argument("min_gram must be greater than 0"));
  if (min_gram > max_gram) {
    return make_error(KorvaneError::invalid_argument("min_gram must not be greater than max_gram"));
  }
  return NgramTokenizer(min_gram, max_gram, prefix_only);
}

NgramTokenStream::NgramTokenStream(std::string_view text, Token& token, uint64_t min_gram, uint64_t max_gram,
                                   bool prefix_only)
    : text_(text), token_(&token), min_gram_(min_gram), prefix_only_(prefix_only) {
  KV_ASSERT(min_gram > 0, "assertion failed: min_gram > 0");
  // Never more entries than the text has boundaries, whatever max_gram is.
  uint64_t boundary;
  while ((max_gram == UINT64_MAX || window_.size() < max_gram + 1) && next_boundary(boundary)) {
    window_.push_back(boundary);
  }
  const uint64_t length = window_.size();
  if (length <= min_gram) {
    effective_max_ = 0;  // fewer than min_gram code points: nothing to yield
    return;
  }
  effective_max_ = length - 1;
  cursor_ = 0;
  gram_length_ = min_gram;
}

bool NgramTokenStream::next_boundary(uint64_t& boundary) {
  if (boundaries_done_) return false;
  boundary = scan_;
  if (scan_ >= text_.size()) {
    boundaries_done_ = true;  // the text length is the last boundary
    return true;
  }
  const size_t width = utf8_width(static_cast<unsigned char>(text_[scan_]));
  scan_ = std::min(scan_ + width, text_.size());
  return true;
}

bool NgramTokenStream::advance() {
  if (effective_max_ < min_gram_) return false;
  const size_t length = window_.size();
  if (gram_length_ > effective_max_) {
    gram_length_ = min_gram_;
    uint64_t boundary;
    if (next_boundary(boundary)) {
      window_[cursor_] = boundary;
    } else {
      effective_max_ -= 1;
    }
    cursor_ += 1;
    if (cursor_ == length) cursor_ = 0;
  }
  if (effective_max_ < min_gram_) return false;
  const uint64_t start = window_[cursor_ % length];
  const uint64_t end = window_[(cursor_ + gram_length_) % length];
  gram_length_ += 1;
  if (prefix_only_ && start != 0) {
    effective_max_ = 0;
    return false;
  }
  token_->position = 0;
  token_->offset_from = start;
  token_->offset_to = end;
  token_->text.assign(text_.data() + start, end - start);
  return true;
}

}  // namespace korvane
