// Snippets of arbitrary text: the fragment is a piece of the text, every
// range lies inside the fragment whatever the analyzer's offsets, valid text
// gives a valid fragment, and rendering never fails.
#include <memory>
#include <optional>

#include "common/src/utf8.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/snippet/snippet_generator.h"
#include "engine/src/tokenizer/ngram_tokenizer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Field ids follow the order of this list: 0 is "default", 1 "grams", 2 "whitespace". The schema
// holds only tokenizer names, so "grams" still needs its analyzer registered on the index.
Schema fuzz_schema() {
  SchemaBuilder builder;
  for (const char* tokenizer : {"default", "grams", "whitespace"}) {
    TextOptions text;
    text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName(tokenizer)};
    (void)builder.add_field(FieldEntry::unchecked(tokenizer, FieldType::str(text)));
  }
  return std::move(builder).build();
}

// Keeps one generator per schema field, in field order, all built from the same words.
struct Generators {
  std::vector<SnippetGenerator> generators;
  Generators() {
    Index index = *Index::create_in_ram(fuzz_schema());
    index.tokenizers().register_tokenizer("grams", TextAnalyzer(*NgramTokenizer::create(1, 3, false)));
    const std::vector<std::string> words = {"a", "ab", "sea", "é", "<b>", "σ", "x&y"};
    {
      IndexWriter writer = *index.writer(1, 50'000'000);
      CompactDocument document;
      for (uint32_t field = 0; field < 3; ++field) {
        for (const std::string& word : words) (void)document.add_field_value(field, OwnedValue::str(word));
      }
      (void)writer.add_document(std::move(document));
      (void)writer.commit();
    }
    // The commit has to come first: reloading is manual and nothing here asks for it, so the
    // searcher sees only what was committed by now.
    Searcher searcher = IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into()->searcher();
    for (uint32_t field = 0; field < 3; ++field) {
      std::vector<BooleanQuery::Clause> clauses;
      for (const std::string& word : words) {
        clauses.push_back({Occur::Should, std::make_unique<TermQuery>(Term::from_field_text(Field(field), word),
                                                                       IndexOption::WithFreqsAndPositions)});
      }
      generators.push_back(*SnippetGenerator::create(searcher, BooleanQuery(std::move(clauses)), Field(field)));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and then reused, so later inputs skip the indexing. The character
  // limit is set anew on each run and does not carry over.
  static Generators* all = new Generators();
  if (size < 2) return 0;
  // A first byte of 7 gives 7 % 3 = 1, the "grams" field.
  SnippetGenerator& generator = all->generators[data[0] % all->generators.size()];
  generator.set_max_num_chars(data[1]);
  const std::string_view text = fuzz::as_text(data + 2, size - 2);
  const Snippet snippet = generator.snippet(text);
  // An empty fragment passes, as find returns 0 for it.
  FUZZ_CHECK(text.find(snippet.fragment()) != std::string_view::npos);
  for (const ByteRange& range : snippet.highlighted()) {
    FUZZ_CHECK(range.start <= range.end);
    // Ranges count bytes of the fragment, not of the text.
    FUZZ_CHECK(range.end <= snippet.fragment().size());
  }
  // A cut inside a multi-byte character, such as the two-byte "é", would fail here. Invalid text
  // is exempt because its pieces may be invalid too.
  if (is_valid_utf8(text)) FUZZ_CHECK(is_valid_utf8(snippet.fragment()));
  const std::string html = snippet.to_html();
  // Tags and escapes may only add bytes, so a shorter result means fragment text was lost.
  FUZZ_CHECK(html.size() >= snippet.fragment().size());
  return 0;
}
