/*
 * Splits a scalar range until the encodings of each piece form a product of per-position byte
 * ranges. The lowest piece is narrowed in place while the upper remainders wait on a stack, and
 * each goes through the same checks once popped. When no split applies, encoding just the two ends
 * of a piece gives the bounds for every byte position.
 */
#include "fst/src/regex/utf8_sequences.h"

#include <cstddef>
#include <utility>

namespace korvane {

namespace {

// Needs room for four bytes in out and does not reject surrogates; the caller splits them away
// first.
size_t encode(char32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

std::vector<Utf8Sequence> utf8_sequences(char32_t first, char32_t last) {
  std::vector<Utf8Sequence> out;
  // Pending upper parts; the lower part is always worked on first, so the
  // sequences come out in ascending order.
  std::vector<std::pair<char32_t, char32_t>> pending{{first, last}};
  while (!pending.empty()) {
    auto [start, end] = pending.back();
    pending.pop_back();
    while (true) {
      // A bound inside the surrogates leaves an empty part, such as E000..DFFF, which the start >
      // end check drops.
      if (start < 0xE000 && end > 0xD7FF) {
        pending.emplace_back(0xE000, end);
        end = 0xD7FF;
        continue;
      }
      if (start > end) break;
      // Split where the encoded length changes.
      bool split = false;
      for (const char32_t max : {char32_t{0x7F}, char32_t{0x7FF}, char32_t{0xFFFF}}) {
        if (start <= max && max < end) {
          pending.emplace_back(max + 1, end);
          end = max;
          split = true;
          break;
        }
      }
      if (split) continue;
      if (end < 0x80) {
        Utf8Sequence sequence;
        sequence.len = 1;
        sequence.bytes[0] = {static_cast<uint8_t>(start), static_cast<uint8_t>(end)};
        out.push_back(sequence);
        break;
      }
      // Split until every continuation byte spans a whole range or the
      // leading bytes agree, so that the encodings form a product.
      for (int i = 1; i < 4 && !split; ++i) {
        const char32_t m = (char32_t{1} << (6 * i)) - 1;
        if ((start & ~m) != (end & ~m)) {
          // Cuts off a ragged start: 81..7FF becomes 81..BF, giving [C2][81-BF], and C0..7FF stays
          // pending to give [C3-DF][80-BF].
          if ((start & m) != 0) {
            pending.emplace_back((start | m) + 1, end);
            end = start | m;
            split = true;
          } else if ((end & m) != m) {
            // Cuts off a ragged end: 80..7C5 becomes 80..7BF with 7C0..7C5 pending. The prefixes
            // differ, so the subtraction cannot fall below start.
            pending.emplace_back(end & ~m, end);
            end = (end & ~m) - 1;
            split = true;
          }
        }
      }
      if (split) continue;
      uint8_t lo[4];
      uint8_t hi[4];
      const size_t len = encode(start, lo);
      encode(end, hi);
      Utf8Sequence sequence;
      sequence.len = static_cast<uint8_t>(len);
      for (size_t k = 0; k < len; ++k) sequence.bytes[k] = {lo[k], hi[k]};
      out.push_back(sequence);
      break;
    }
  }
  return out;
}

}  // namespace korvane
