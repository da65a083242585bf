/*
 * Opening a writer must fail when the schema names a tokenizer that the index does not have
 * registered. One case covers the tokenizer of an indexed text field and registers the name
 * afterwards, the other covers the tokenizer of a fast field. The two paths report different
 * errors, so each message is compared in full.
 */
#include <gtest/gtest.h>

#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/tokenizer/raw_tokenizer.h"

namespace korvane {
namespace {

// Puts each name on a field of its own, so a test can make one lookup fail while the other
// succeeds.
Schema schema_naming(const std::string& indexing_tokenizer, const std::string& fast_tokenizer) {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName(indexing_tokenizer)};
  TextOptions fast;
  fast.fast = FastFieldTextOptions::with_tokenizer(TokenizerName(fast_tokenizer));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("body", FieldType::str(text))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("tag", FieldType::str(fast))));
  return std::move(builder).build();
}

// A worker that cannot find its analyzers would die after add_document
// returned; the writer is refused instead, until the name is registered.
TEST(UnknownTokenizer, WriterIsRefusedUntilTheNameIsRegistered) {
  Index index = *Index::create_in_ram(schema_naming("mine", "raw"));
  auto refused = index.writer(1, 50'000'000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Schema error: 'Error getting tokenizer for field: body'");

  // Registered on the existing index, so the same call succeeds without recreating it.
  index.tokenizers().register_tokenizer("mine", TextAnalyzer(RawTokenizer()));
  auto writer = index.writer(1, 50'000'000);
  ASSERT_TRUE(writer.has_value()) << writer.error().message();
  CompactDocument document;
  ASSERT_TRUE(document.add_field_value(0, OwnedValue::str("text")));
  ASSERT_TRUE(writer->add_document(std::move(document)));
  EXPECT_TRUE(writer->commit().has_value());
}

TEST(UnknownTokenizer, FastFieldTokenizerIsCheckedToo) {
  Index index = *Index::create_in_ram(schema_naming("default", "nowhere"));
  auto refused = index.writer(1, 50'000'000);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "An invalid argument was passed: 'Tokenizer \"nowhere\" not found'");
}

}  // namespace
}  // namespace korvane
