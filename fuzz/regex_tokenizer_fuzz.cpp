// Regex tokenizer patterns: any pattern compiles or is refused; the tokens
// of one that compiles are its matches, inside the text, in order, with the
// text between their offsets.
#include "engine/src/tokenizer/regex_tokenizer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pattern, a 0x00 byte, then the text.
  std::string_view input = fuzz::as_text(data, size);
  size_t split = input.find('\0');
  std::string_view pattern = input.substr(0, split);
  std::string_view text = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (pattern.size() > 256) return 0;
  auto tokenizer = RegexTokenizer::create(pattern);
  if (!tokenizer) return 0;
  RegexTokenStream stream = tokenizer->token_stream(text);
  uint64_t last_to = 0;
  uint64_t position = 0;
  bool first = true;
  while (stream.advance()) {
    const Token& token = stream.token();
    FUZZ_CHECK(token.offset_from >= last_to);
    FUZZ_CHECK(token.offset_from < token.offset_to);
    FUZZ_CHECK(token.offset_to <= text.size());
    FUZZ_CHECK(token.text == text.substr(token.offset_from, token.offset_to - token.offset_from));
    if (!first) FUZZ_CHECK(token.position == position + 1);
    position = token.position;
    last_to = token.offset_to;
    first = false;
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  using namespace std::string_literals;
  return {"\\w+\0hello world, again"s, "'(?:\\w*)'\0'a' 'bc' ''"s, "[[:alpha:]]+|\\d{2,}\0abc 123 4"s,
          "(?i)caf\xc3\xa9\0CAF\xc3\x89 caf\xc3\xa9"s, "a*\0bbb"s, "\\p{Greek}+\0\xce\xb1\xce\xb2 x"s};
}
