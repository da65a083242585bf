#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/run_tokenizer.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/tokenizer.h"

namespace korvane {

// Stream of LowercaseSimpleTokenizer. Refers to the tokenizer's token and
// scratch string and to the text.
class LowercaseSimpleTokenStream final : public TextCursorStream {
 public:
  LowercaseSimpleTokenStream(std::string_view text, uint64_t limit, Token& token, std::string& scratch)
      : TextCursorStream(text, token), limit_(limit), scratch_(&scratch) {}

  bool advance() override {
    size_t start;
    size_t end;
    for (;;) {
      // A dropped run still takes its position.
      token_->position += 1;
      if (!next_simple_token(text_, cursor_, start, end)) {
        token_->text.clear();
        return false;
      }
      if (end - start < limit_) break;
    }
    token_->offset_from = start;
    token_->offset_to = end;
    // ASCII letters are lowered as the run is copied; a run holding other
    // bytes then takes the full mapping, which leaves ASCII bytes as they are.
    const size_t len = end - start;
    std::string& text = token_->text;
    unsigned seen_high = 0;
#if defined(__SSE2__)
    if (len <= 16 && text_.size() >= 16) {
      // The sixteen bytes from the run's start, or the text's last sixteen.
      const size_t load_at = start + 16 <= text_.size() ? start : text_.size() - 16;
      const size_t skip = start - load_at;
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_.data() + load_at));
      // c - 'A' < 26, unsigned, as a signed comparison (see next_simple_token).
      const __m128i upper = _mm_cmplt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(static_cast<char>(0x80 - 'A'))),
                                           _mm_set1_epi8(static_cast<char>(0x80 + 26)));
      alignas(16) char lowered[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(lowered),
                      _mm_add_epi8(chunk, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
      // clear and append: far fewer steps than assign, which allows for overlap.
      text.clear();
      text.append(lowered + skip, len);
      seen_high = (static_cast<unsigned>(_mm_movemask_epi8(chunk)) >> skip) & ((1u << len) - 1);
    } else
#endif
    {
      text.clear();
      text.append(text_.data() + start, len);
      for (char& c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        seen_high |= byte & 0x80u;
        c = static_cast<char>(byte + ((static_cast<unsigned char>(byte - 'A') < 26) << 5));
      }
    }
    if (seen_high != 0) lowercase_non_ascii_token_text(text, *scratch_);
    return true;
  }

 private:
  uint64_t limit_;
  std::string* scratch_;
};

// The simple tokenizer, without the runs of `limit` bytes or more, lower
// cased: the chain LowercaseFilter over RemoveLongFilter(limit) over
// SimpleTokenizer, token for token, as one stage that copies each run once.
// Owns its token; one stream at a time; copy per thread.
class LowercaseSimpleTokenizer final : public TokenizerBase<LowercaseSimpleTokenizer> {
 public:
  explicit LowercaseSimpleTokenizer(uint64_t limit) : limit_(limit) {}

  LowercaseSimpleTokenStream token_stream(std::string_view text) {
    token_.reset();
    scratch_.clear();
    return LowercaseSimpleTokenStream(text, limit_, token_, scratch_);
  }

 private:
  uint64_t limit_;
  Token token_;
  std::string scratch_;
};

}  // namespace korvane
