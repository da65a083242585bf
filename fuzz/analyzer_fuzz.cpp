// Analyzers: every token's offsets lie inside the text, in order, on
// character boundaries of valid text; tokenizers without filters give the
// text between their offsets; positions never go back; valid text gives
// valid token text.
#include <memory>

#include "common/src/utf8.h"
#include "engine/src/tokenizer/alphanum_only_filter.h"
#include "engine/src/tokenizer/ascii_fold_filter.h"
#include "engine/src/tokenizer/facet_tokenizer.h"
#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/ngram_tokenizer.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/src/tokenizer/remove_long_filter.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/split_compound_words.h"
#include "engine/src/tokenizer/stemmer_filter.h"
#include "engine/src/tokenizer/stopword_filter.h"
#include "engine/src/tokenizer/text_analyzer.h"
#include "engine/src/tokenizer/tokenizer_manager.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// UTF-8 continuation bytes have 10 as their top bits. For é, bytes C3 A9, offsets 0 and 2 are
// boundaries and 1 is not. The end is tested first so that no byte past the text is read; the
// offset must not exceed the size.
bool on_boundary(std::string_view text, uint64_t offset) {
  return offset == text.size() || (static_cast<uint8_t>(text[offset]) & 0xC0) != 0x80;
}

// `exact`: the token text is the text between the offsets.
void check_stream(TextAnalyzer& analyzer, std::string_view text, bool exact, bool in_order = true) {
  const bool valid = is_valid_utf8(text);
  BoxTokenStream stream = analyzer.token_stream(text);
  uint64_t last_from = 0;
  uint64_t last_position = 0;
  bool first = true;
  while (const Token* token = stream->next()) {
    // These two bounds come first because the later checks rely on them: the substr length would
    // wrap if the offsets were reversed, and on_boundary needs an offset within the text.
    FUZZ_CHECK(token->offset_from <= token->offset_to);
    FUZZ_CHECK(token->offset_to <= text.size());
    if (in_order) FUZZ_CHECK(token->offset_from >= last_from);
    // Equal positions are allowed, so several tokens may share one.
    if (!first) FUZZ_CHECK(token->position >= last_position);
    if (exact) FUZZ_CHECK(token->text == text.substr(token->offset_from, token->offset_to - token->offset_from));
    // Text that is not valid UTF-8 has no dependable character boundaries, so for it only the
    // range, order and exact text checks apply.
    if (valid) {
      FUZZ_CHECK(on_boundary(text, token->offset_from));
      FUZZ_CHECK(on_boundary(text, token->offset_to));
      FUZZ_CHECK(is_valid_utf8(token->text));
    }
    last_from = token->offset_from;
    last_position = token->position;
    first = false;
  }
}

struct Analyzers {
  TokenizerManager manager;
  std::vector<TextAnalyzer> filtered;
  Analyzers() {
    for (Language language : kAllLanguages) filtered.push_back(stemming_analyzer(language));
    filtered.push_back(TextAnalyzerBuilder(SimpleTokenizer())
                           .filter(AsciiFoldFilter())
                           .filter(AlphanumOnlyFilter())
                           .filter(RemoveLongFilter(12))
                           .build());
    for (Language language : kAllLanguages) {
      // A language without a stop word list adds no analyzer, so the length of filtered is not
      // simply a multiple of the number of languages.
      if (auto stop = StopwordFilter::for_language(language)) {
        filtered.push_back(TextAnalyzerBuilder(WhitespaceTokenizer()).filter(LowercaseFilter()).filter(*stop).build());
      }
    }
    std::vector<std::string> words = {"dampf", "schiff", "fahrt", "see", "ship"};
    filtered.push_back(
        TextAnalyzerBuilder(SimpleTokenizer()).filter(*SplitCompoundWords::from_dictionary(words)).build());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and kept for the life of the process, as setting up every language
  // again for each input would slow the fuzzer down.
  static Analyzers* analyzers = new Analyzers();
  if (size < 1) return 0;
  // The first byte selects the filtered analyzer and the n-gram settings, and the rest is the
  // text.
  const uint8_t choice = data[0];
  std::string_view text = fuzz::as_text(data + 1, size - 1);

  for (const char* name : {"raw", "default", "en_stem", "whitespace"}) {
    TextAnalyzer analyzer = *analyzers->manager.get(name);
    // The other two analyzers may change the token text, so for them only the offsets, positions
    // and validity are checked.
    bool exact = std::string_view(name) == "raw" || std::string_view(name) == "whitespace";
    check_stream(analyzer, text, exact);
  }
  TextAnalyzer simple{SimpleTokenizer()};
  check_stream(simple, text, true);
  // Facet tokens are the prefixes of the encoded facet, each one longer.
  FacetTokenizer facet;
  FacetTokenStream prefixes = facet.token_stream(text);
  size_t last_len = 0;
  bool first = true;
  while (prefixes.advance()) {
    const Token& token = prefixes.token();
    FUZZ_CHECK(text.substr(0, token.text.size()) == token.text);
    // The first token is exempt because it may be empty, and a length of zero would not exceed the
    // starting last_len.
    FUZZ_CHECK(first || token.text.size() > last_len);
    last_len = token.text.size();
    first = false;
  }
  // The remainder keeps every byte value within the list, whatever its length.
  TextAnalyzer& filtered = analyzers->filtered[choice % analyzers->filtered.size()];
  check_stream(filtered, text, false);

  // Short texts only: n-grams grow with the square of the length.
  if (text.size() <= 256) {
    // Two bits give a minimum of 1 to 4 and the next three add 0 to 7 for the maximum, so it is
    // never below the minimum. The top bit sets the last argument. A first byte of 0x11 gives 2
    // and 6 with the flag off.
    uint64_t min_gram = 1 + (choice & 3);
    uint64_t max_gram = min_gram + ((choice >> 2) & 7);
    if (auto ngram = NgramTokenizer::create(min_gram, max_gram, (choice & 0x80) != 0)) {
      TextAnalyzer analyzer{*ngram};
      // The grams must equal the text between their offsets, but their start offsets are not
      // required to ascend.
      check_stream(analyzer, text, true, false);
    }
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  // The first seed passes its length, 36, because its leading zero byte would otherwise end the
  // string at once. In the second, the literal is split after \x05 since the D of the next word
  // would be read as another hex digit.
  return {std::string("\0Hello, WORLD! The CATS were Jumping", 36), "\x05" "Dampfschiffahrt auf dem See",
          "\x11\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xd0\xbc\xd0\xb8\xd1\x80",
          "\x23/electronics/phones/\xc3\xa9t\xc3\xa9", "\x80\xc3\x89l\xc3\xa8ve caf\xc3\xa9 na\xc3\xafve \xef\xac\x81"};
}
