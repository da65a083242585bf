// Levenshtein automata: for any text and keys, the automaton accepts a key
// exactly when its edit distance to the text (in code points; adjacent swaps
// cost one when asked) is within the maximum, or, for a prefix automaton,
// when some prefix of it is. A key that is not UTF-8 is never accepted.
//
// Input: one byte of settings (distance = byte % 3, bit 2 transposition,
// bit 3 prefix), the text, then keys, separated by 0x00 bytes.
#include <algorithm>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "common/testing/edit_distance.h"
#include "engine/src/query/levenshtein_automaton.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const size_t len = decode_utf8(text, i, c);
    out.push_back(c);
    i += len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 512) return 0;
  const uint8_t settings = data[0];
  const uint8_t max_distance = settings % 3;
  const bool transposition = (settings & 4) != 0;
  const bool prefix = (settings & 8) != 0;
  std::vector<std::string> parts = fuzz::split_at_nul(fuzz::as_text(data + 1, size - 1));
  const std::string& text = parts[0];
  auto dfa = LevenshteinBuilder::get(max_distance, transposition).build_dfa(text, prefix);
  if (!is_valid_utf8(text)) {
    FUZZ_CHECK(!dfa.has_value());
    return 0;
  }
  FUZZ_CHECK(dfa.has_value());
  const std::u32string reference = code_points(text);
  for (size_t k = 1; k < parts.size(); ++k) {
    const std::string& key = parts[k];
    bool want = false;
    if (is_valid_utf8(key)) {
      const std::u32string chars = code_points(key);
      for (size_t len = prefix ? 0 : chars.size(); len <= chars.size() && !want; ++len) {
        want = test_support::osa_distance(reference, chars.substr(0, len), transposition) <= max_distance;
      }
    }
    FUZZ_CHECK(dfa->matches(key) == want);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  using namespace std::string_literals;
  return {"\x05hello\0helo\0hlelo\0hello world"s, "\x0Ehel\0help\0\xC3\xA9t\xC3\xA9\0h\xFF"s,
          "\x02\xE4\xB8\xAD\xE6\x96\x87\0\xE4\xB8\xAD\0abc"s};
}
