// Pre-tokenized JSON: what reads writes back to text that reads equal, and
// the text form and the parsed-value form agree.
#include "common/src/json_reader.h"
#include "engine/src/tokenizer/pre_tokenized_json.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

// Reads the input twice, straight from text and through a parsed JsonValue, and requires both ways
// to accept or refuse together and to give equal results. What was accepted is then written, read
// and written again. Text that is not JSON at all must be refused by the direct reader as well.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  JsonResult<PreTokenizedString> read = pre_tokenized_from_json(text);
  JsonResult<JsonValue> value = parse_json(text);
  if (value) {
    JsonResult<PreTokenizedString> from_value = pre_tokenized_from_json_value(*value);
    FUZZ_CHECK(from_value.has_value() == read.has_value());
    if (read) FUZZ_CHECK(*from_value == *read);
  } else {
    FUZZ_CHECK(!read.has_value());
  }
  if (!read) return 0;
  std::string written = pre_tokenized_to_json(*read);
  JsonResult<PreTokenizedString> reread = pre_tokenized_from_json(written);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == *read);
  // Equal values must also give identical text, so writing is stable after the first round.
  FUZZ_CHECK(pre_tokenized_to_json(*reread) == written);
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  PreTokenizedString value;
  value.text = "hello world";
  value.tokens.push_back(Token{0, 5, 0, "hello", 1});
  value.tokens.push_back(Token{6, 11, 1, "world", 2});
  // Beside the written form, one seed spells the value as nested arrays and one has its keys in
  // another order with an extra "x".
  return {pre_tokenized_to_json(value), R"(["hi",[[0,2,0,"hi",1]]])", R"({"tokens":[],"text":"","x":1})"};
}
