/*
 * Exercises snippet generation from end to end: a small in-memory index supplies the document
 * frequencies, a query the terms, and the generator picks the best piece of a text and marks the
 * matches in it. The fixture registers its tokenizer, commits the bodies and then opens the
 * searcher, which later gives the generators their weights. Tests outside the fixture build an
 * index of their own or construct a snippet directly. Highlight ranges are byte offsets into the
 * fragment, with the end excluded.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/snippet/snippet_generator.h"
#include "engine/src/tokenizer/ngram_tokenizer.h"
#include "engine/src/tokenizer/tokenizer_manager.h"
#include "engine/tests/support/search_support.h"

namespace korvane {
namespace {

// Ids follow the order of the add_field calls in snippet_schema, from body at 0 to odd at 5, so a
// field inserted there shifts the ones behind it.
constexpr Field kBody{0};
constexpr Field kYear{1};
constexpr Field kNote{2};
constexpr Field kGrams{3};
constexpr Field kAttrs{4};
constexpr Field kOdd{5};

TextOptions indexed_text(std::string tokenizer) {
  TextOptions text;
  text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName(std::move(tokenizer))};
  text.stored = true;
  return text;
}

// Each field has its own role: body and grams are text under different tokenizers, year is not
// text, note is text without indexing, attrs is JSON. The parameter names the tokenizer of odd, so
// a test can pick an unusual one without touching the others.
Schema snippet_schema(const std::string& odd_tokenizer) {
  SchemaBuilder builder;
  NumericOptions year;
  year.indexed = true;
  TextOptions note;
  note.stored = true;
  JsonObjectOptions attrs;
  attrs.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("body", FieldType::str(indexed_text("default")))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("year", FieldType::u64(year))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("note", FieldType::str(note))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("grams", FieldType::str(indexed_text("grams")))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("attrs", FieldType::json_object(attrs))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("odd", FieldType::str(indexed_text(odd_tokenizer)))));
  return std::move(builder).build();
}

// Real English sentences; "sea" is in three documents, "whale" in one.
const std::vector<std::string> kBodies = {
    "An old fisherman goes far out to sea and hooks a great marlin.",
    "The captain hunts the white whale across every sea of the world.",
    "A brutal captain of a sealing ship rules his crew at sea.",
    "A desert planet, its spice and the worms that guard it.",
    "Η ΟΔΟΣ",
};

// Whatever the limit, the snippet of `text` is a piece of it and every
// range lies inside that piece.
void expect_in_bounds(SnippetGenerator& snippets, const std::string& text, std::initializer_list<size_t> limits) {
  // A limit smaller than a token must still give a non-empty snippet, even 0. ASSERT leaves this
  // helper, not the calling test, so a failure skips the remaining limits.
  for (size_t limit : limits) {
    snippets.set_max_num_chars(limit);
    Snippet snippet = snippets.snippet(text);
    ASSERT_FALSE(snippet.is_empty()) << limit;
    EXPECT_NE(text.find(snippet.fragment()), std::string::npos) << limit;
    for (const ByteRange& range : snippet.highlighted()) {
      EXPECT_LE(range.start, range.end) << limit;
      EXPECT_LE(range.end, snippet.fragment().size()) << limit;
    }
    (void)snippet.to_html();
  }
}

class SnippetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    index_ = std::make_unique<Index>(*Index::create_in_ram(snippet_schema("default")));
    // The schema merely names the tokenizer, so the analyzer is registered before the writer is
    // opened. It makes grams of two and three characters from any position of the text.
    index_->tokenizers().register_tokenizer("grams", TextAnalyzer(*NgramTokenizer::create(2, 3, false)));
    auto writer = index_->writer(1, 50'000'000);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    for (const std::string& body : kBodies) {
      CompactDocument document;
      ASSERT_TRUE(document.add_field_value(kBody.id, OwnedValue::str(body)));
      ASSERT_TRUE(document.add_field_value(kGrams.id, OwnedValue::str(body)));
      ASSERT_TRUE(writer->add_document(std::move(document)));
    }
    ASSERT_TRUE(writer->commit());
    // Opened after the commit, so that the searcher sees the five documents and their frequencies.
    searcher_.emplace(test_support::manual_searcher(*index_));
  }

  // Joins the words as Should clauses, so a document need not hold them all. They become terms
  // without passing through a tokenizer, so callers must write them as they are indexed, in lower
  // case.
  SnippetGenerator generator(const std::vector<std::string>& words, Field field = kBody) {
    std::vector<BooleanQuery::Clause> clauses;
    for (const std::string& word : words) {
      clauses.push_back({Occur::Should, std::make_unique<TermQuery>(Term::from_field_text(field, word),
                                                                     IndexOption::WithFreqsAndPositions)});
    }
    auto created = SnippetGenerator::create(*searcher_, BooleanQuery(std::move(clauses)), field);
    EXPECT_TRUE(created.has_value()) << created.error().message();
    return std::move(*created);
  }

  std::unique_ptr<Index> index_;
  std::optional<Searcher> searcher_;
};

TEST_F(SnippetTest, WeightsAreOneOverDocFreqPlusOne) {
  SnippetGenerator snippets = generator({"sea", "whale", "absent", "captain"});
  // A weight is 1 / (1 + documents with the term): captain is in two bodies and gets 1/3, sea in
  // three and gets 1/4, whale in one and gets 1/2. A term in no document is left out, where the
  // formula would have given it the highest weight, 1.
  const std::map<std::string, float, std::less<>> expected = {{"captain", 1.0f / 3.0f}, {"sea", 0.25f}, {"whale", 0.5f}};
  EXPECT_EQ(snippets.terms_text(), expected);
  EXPECT_EQ(snippets.max_num_chars(), 150u);
}

TEST_F(SnippetTest, ShortTextIsOneFragmentWithItsMatches) {
  SnippetGenerator snippets = generator({"sea", "whale"});
  Snippet snippet = snippets.snippet(kBodies[1]);
  // The fragment ends with the last token: the final period is left out.
  EXPECT_EQ(snippet.fragment(), "The captain hunts the white whale across every sea of the world");
  EXPECT_EQ(snippet.highlighted(), (std::vector<ByteRange>{{28, 33}, {47, 50}}));
  EXPECT_EQ(snippet.to_html(), "The captain hunts the white <b>whale</b> across every <b>sea</b> of the world");
}

TEST_F(SnippetTest, TheBestFragmentWinsAndStaysWithinTheLimit) {
  // Filler of 300 bytes, then a sentence with two matches, then more filler.
  std::string filler;
  while (filler.size() < 300) filler += "lorem ipsum dolor ";
  // Each round of the loop adds 18 bytes, so it stops after 17 rounds at 306, and whale starts at
  // byte 316, far behind the first window of 150.
  const std::string text = filler + "the white whale at sea " + filler;
  SnippetGenerator snippets = generator({"sea", "whale"});
  Snippet snippet = snippets.snippet(text);
  EXPECT_LE(snippet.fragment().size(), 150u);
  EXPECT_NE(snippet.fragment().find("whale at sea"), std::string::npos);
  // The window opens at the first token that did not fit into the last one,
  // not at the match.
  EXPECT_NE(snippet.fragment().rfind("the white", 0), 0u);
  ASSERT_EQ(snippet.highlighted().size(), 2u);
  const ByteRange whale = snippet.highlighted()[0];
  EXPECT_EQ(snippet.fragment().substr(whale.start, whale.end - whale.start), "whale");
}

TEST_F(SnippetTest, EqualScoresPickTheEarlierPassageAndZeroLimitSingleTokens) {
  SnippetGenerator snippets = generator({"sea", "whale"});
  snippets.set_max_num_chars(20);
  Snippet snippet = snippets.snippet("sea and sand ........................ sea and sand");
  EXPECT_EQ(snippet.fragment(), "sea and sand");
  EXPECT_EQ(snippet.highlighted(), (std::vector<ByteRange>{{0, 3}}));

  snippets.set_max_num_chars(0);
  // No token fits into a limit of 0, yet each can be a fragment of its own. whale then scores 1/2
  // against 1/4 for either sea, which are not added up.
  snippet = snippets.snippet("a sea a whale a sea");
  EXPECT_EQ(snippet.fragment(), "whale");
  EXPECT_EQ(snippet.highlighted(), (std::vector<ByteRange>{{0, 5}}));
}

TEST_F(SnippetTest, NoWeightedWordGivesTheEmptySnippet) {
  // Three ways to get nothing: a query without terms, a term the index lacks, and a known term
  // missing from the text. The second text does hold sea, but no query here asks for it.
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"absent"}, {"whale"}}) {
    SnippetGenerator snippets = generator(words);
    for (const std::string text : {"", "nothing here matches the sea"}) {
      Snippet snippet = snippets.snippet(text);
      EXPECT_TRUE(snippet.is_empty());
      EXPECT_EQ(snippet.fragment(), "");
      EXPECT_EQ(snippet.to_html(), "");
    }
  }
}

TEST_F(SnippetTest, TokensAreLowercasedAsTheIndexerDoes) {
  // The indexer lowercases character by character, so the final capital
  // sigma of the fifth body was indexed as σ, never ς.
  SnippetGenerator greek = generator({"οδοσ"});
  EXPECT_EQ(greek.terms_text().size(), 1u);
  // Greek letters take two bytes each in UTF-8, so the word begins at 2 + 1 = 3, after one letter
  // and a blank, and ends at 3 + 4 * 2 = 11.
  EXPECT_EQ(greek.snippet("Η ΟΔΟΣ").highlighted(), (std::vector<ByteRange>{{3, 11}}));
  SnippetGenerator snippets = generator({"sea"});
  EXPECT_EQ(snippets.snippet("SEA and Sea").highlighted(), (std::vector<ByteRange>{{0, 3}, {8, 11}}));
}

TEST_F(SnippetTest, DocumentTextValuesAreJoinedByOneBlank) {
  CompactDocument document;
  ASSERT_TRUE(document.add_field_value(kBody.id, OwnedValue::str("the whale")));
  // Neither number may show up in the snippet: this one belongs to another field, and the 7 below
  // is in the body field but is not text. Skipping it must not leave a second blank.
  ASSERT_TRUE(document.add_field_value(kYear.id, OwnedValue::u64(1851)));
  ASSERT_TRUE(document.add_field_value(kBody.id, OwnedValue::u64(7)));
  ASSERT_TRUE(document.add_field_value(kBody.id, OwnedValue::str("at sea")));
  SnippetGenerator snippets = generator({"sea", "whale"});
  Snippet snippet = snippets.snippet_from_doc(document);
  EXPECT_EQ(snippet.fragment(), "the whale at sea");
  EXPECT_EQ(snippet.to_html(), "the <b>whale</b> at <b>sea</b>");
  EXPECT_TRUE(snippets.snippet_from_doc(CompactDocument()).is_empty());
}

TEST_F(SnippetTest, NgramRangesStayInsideTheirFragment) {
  // N-gram ends go down: "se" (0,2), "sea" (0,3), "ea" (1,3), ...
  SnippetGenerator snippets = generator({"ea", "sea"}, kGrams);
  ASSERT_FALSE(snippets.terms_text().empty());
  // The limits run from below the shortest gram, through the text length of 5, to the default. As
  // ends can go down, the last token of a window need not reach furthest.
  expect_in_bounds(snippets, "a sea", {0, 1, 2, 3, 5, 150});
}

// Offsets a tokenizer made up: beyond the text and running backwards.
class MadeUpOffsetsStream final : public TokenStream {
 public:
  explicit MadeUpOffsetsStream(Token& token) : token_(&token) {}
  bool advance() override {
    // Measured against the five bytes of "a sea", the first pair fits, the second and fourth start
    // beyond the end, and the third runs backwards.
    static constexpr struct {
      uint64_t from, to;
    } kOffsets[] = {{0, 3}, {40, 90}, {2, 1}, {7, 400}};
    if (next_ >= std::size(kOffsets)) return false;
    // The token says sea whatever the input was, so each of the four matches the query term and
    // brings its offsets into play.
    token_->text = "sea";
    token_->offset_from = kOffsets[next_].from;
    token_->offset_to = kOffsets[next_].to;
    ++next_;
    return true;
  }
  const Token& token() const override { return *token_; }
  Token& token_mut() override { return *token_; }

 private:
  Token* token_;
  size_t next_ = 0;
};

// The streams it hands out point at its one token, so it must outlive them, and two streams in use
// at once would overwrite each other.
class MadeUpOffsetsTokenizer final : public TokenizerBase<MadeUpOffsetsTokenizer> {
 public:
  MadeUpOffsetsStream token_stream(std::string_view) { return MadeUpOffsetsStream(token_); }

 private:
  Token token_;
};

TEST(SnippetOffsets, OffsetsNobodyCheckedAreClippedToTheText) {
  Index index = *Index::create_in_ram(snippet_schema("made_up"));
  index.tokenizers().register_tokenizer("made_up", TextAnalyzer(MadeUpOffsetsTokenizer()));
  index.tokenizers().register_tokenizer("grams", TextAnalyzer(*NgramTokenizer::create(2, 3, false)));
  {
    // The inner scope destroys the writer after the commit, before the searcher is opened.
    auto writer = index.writer(1, 50'000'000);
    ASSERT_TRUE(writer.has_value()) << writer.error().message();
    CompactDocument document;
    ASSERT_TRUE(document.add_field_value(kOdd.id, OwnedValue::str("sea")));
    ASSERT_TRUE(writer->add_document(std::move(document)));
    ASSERT_TRUE(writer->commit());
  }
  Searcher searcher = test_support::manual_searcher(index);
  auto snippets = SnippetGenerator::create(
      searcher, TermQuery(Term::from_field_text(kOdd, "sea"), IndexOption::WithFreqsAndPositions), kOdd);
  ASSERT_TRUE(snippets.has_value()) << snippets.error().message();
  ASSERT_EQ(snippets->terms_text().size(), 1u);
  // The limit of 1000 is above the largest made-up offset, 400, so there it is the length of the
  // text that has to bound the ranges, not the limit.
  expect_in_bounds(*snippets, "a sea", {0, 2, 150, 1000});
}

TEST(SnippetFieldChecks, FieldsThatCannotBeSnippetedAreRefused) {
  // Nothing is registered under this name, so the odd field passes as indexed text and fails at
  // the tokenizer lookup.
  Index index = *Index::create_in_ram(snippet_schema("unregistered"));
  Searcher searcher = test_support::manual_searcher(index);
  const Schema& schema = searcher.schema();
  struct Row {
    Field field;
    std::string message;
  };
  // The refusals in turn: not text, text without indexing, an unknown tokenizer name, and an id
  // outside the schema, whose fields are 0 to 5.
  const std::vector<Row> rows = {
      {kYear, "Schema error: '\"year\" is not a text field.'"},
      {kNote, "An invalid argument was passed: 'No indexing options set for field " +
                  schema.get_field_entry(kNote).debug_text() + "'"},
      {kOdd, "An invalid argument was passed: 'No Tokenizer found for field " +
                 schema.get_field_entry(kOdd).debug_text() + "'"},
      {Field(99), "An invalid argument was passed: 'Field 99 is not in the searcher's schema'"},
  };
  for (const Row& row : rows) {
    auto created = SnippetGenerator::create(searcher, AllQuery(), row.field);
    ASSERT_FALSE(created.has_value()) << row.field.id;
    EXPECT_EQ(created.error().message(), row.message);
  }
  // A JSON field passes, but its terms carry JSON values, never text.
  auto json = SnippetGenerator::create(
      searcher, TermQuery(Term::from_field_text(kAttrs, "sea"), IndexOption::Basic), kAttrs);
  ASSERT_TRUE(json.has_value());
}

TEST(SnippetHtml, EscapesAndMarkers) {
  struct Row {
    std::string fragment;
    std::vector<ByteRange> ranges;
    std::string html;
  };
  // Ranges count bytes of the raw fragment: fox is at 12 to 15 although the escaped brackets
  // lengthen the output. Overlaps are merged, so 0 to 5 and 3 to 8 give one marked run, while
  // ranges that merely touch stay apart. Order and duplicates do not matter.
  const std::vector<Row> rows = {
      {"The <quick> fox & dog", {{12, 15}}, "The &lt;quick&gt; <b>fox</b> &amp; dog"},
      {"a<b", {{2, 3}}, "a&lt;<b>b</b>"},
      {"\"it's\"", {}, "&quot;it&#x27;s&quot;"},
      {"abcdefgh", {{0, 5}, {3, 8}}, "<b>abcdefgh</b>"},
      {"abcdef", {{0, 3}, {3, 6}}, "<b>abc</b><b>def</b>"},
      {"abcdef", {{3, 6}, {0, 3}, {0, 3}}, "<b>abc</b><b>def</b>"},
      {"abcdef", {{1, 2}, {0, 4}}, "<b>abcd</b>ef"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Snippet(row.fragment, row.ranges).to_html(), row.html) << row.fragment;
  }
  EXPECT_EQ(Snippet().to_html(), "");
}

}  // namespace
}  // namespace korvane
