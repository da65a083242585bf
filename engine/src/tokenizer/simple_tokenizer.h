#pragma once

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/src/tokenizer/run_tokenizer.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

// Finds the next run of alphanumeric characters, as NextRun does; `cursor`
// moves past the character that ended it.
// Inlined into each stream, whose cursor then stays in a register.
[[gnu::always_inline]] inline bool next_simple_token(std::string_view text, size_t& cursor, size_t& start, size_t& end) {
  // ASCII bytes are classified in place, only other characters are decoded.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t at = cursor;
  for (;;) {
    if (at >= size) {
      cursor = at;
      return false;
    }
    const unsigned char c = bytes[at];
    if (c < 0x80) {
      if (is_ascii_alphanumeric(c)) {
        start = at++;
        break;
      }
      ++at;
      continue;
    }
    const size_t char_start = at;
    if (is_unicode_alphanumeric(decode_utf8(text, at))) {
      start = char_start;
      break;
    }
  }
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time, the last step taking the text's last sixteen
    // with those before the cursor masked off: the first byte that is not an
    // ASCII letter or digit ends the run, or is a non-ASCII character
    // decoded below.
    if (size >= 16 && at < size) {
      const size_t load_at = at + 16 <= size ? at : size - 16;
      const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + load_at));
      // (c | 0x20) - 'a' < 26 and c - '0' < 10, unsigned, as signed
      // comparisons after moving the ranges to the bottom of the signed one.
      const __m128i letters = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(chunk, _mm_set1_epi8(0x20)),
                                                          _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                             _mm_set1_epi8(static_cast<char>(0x80 + 26)));
      const __m128i digits = _mm_cmplt_epi8(_mm_add_epi8(chunk, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                                            _mm_set1_epi8(static_cast<char>(0x80 + 10)));
      const unsigned others =
          (~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(letters, digits))) & 0xFFFFu) >> (at - load_at);
      if (others == 0) {
        at = load_at + 16;
        continue;
      }
      at += static_cast<size_t>(__builtin_ctz(others));
      if (bytes[at] < 0x80) {
        end = at;
        cursor = at + 1;
        return true;
      }
    } else
#endif
    {
      if (at >= size) {
        end = size;
        cursor = at;
        return true;
      }
      const unsigned char c = bytes[at];
      if (c < 0x80) {
        if (!is_ascii_alphanumeric(c)) {
          end = at;
          cursor = at + 1;
          return true;
        }
        ++at;
        continue;
      }
    }
    const size_t char_start = at;
    if (!is_unicode_alphanumeric(decode_utf8(text, at))) {
      end = char_start;
      cursor = at;
      return true;
    }
  }
}

// Splits text into runs of letters and digits (ASCII, plus Unicode Alphabetic
// and Nd/Nl/No above U+007F); everything else separates tokens.
using SimpleTokenStream = RunTokenStream<next_simple_token>;
using SimpleTokenizer = RunTokenizer<next_simple_token>;

}  // namespace korvane
