/*
 * Checks how the analyzers for a schema's fields are looked up by name in a tokenizer registry,
 * for both indexing and fast fields. The tests build a schema through text_field and make_schema,
 * hand it with a registry to field_tokenizers or fast_field_tokenizers, and then run text through
 * the returned analyzers or inspect the error. CountingTokenizer makes lookups visible: a lookup
 * copies the registered tokenizer, so the copy count tells how many took place. That works only if
 * the counter is set back to zero between registration and the call under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/schema/schema_builder.h"
#include "engine/src/tokenizer/field_tokenizers.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/tests/tokenizer/token_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

// A raw tokenizer that counts how often the registry copies it.
class CountingTokenizer final : public TokenizerBase<CountingTokenizer> {
 public:
  explicit CountingTokenizer(int* copies) : copies_(copies) {}
  // Copies share the caller's counter through the pointer, so the int must outlive the registry
  // and the analyzers taken from it. raw_ is not copied but starts anew.
  CountingTokenizer(const CountingTokenizer& other) : copies_(other.copies_) { *copies_ += 1; }
  auto token_stream(std::string_view text) { return raw_.token_stream(text); }

 private:
  int* copies_;
  RawTokenizer raw_;
};

// With std::nullopt the indexing options stay unset, which gives a text field that is not indexed;
// fast applies either way.
FieldType text_field(std::optional<std::string> tokenizer, FastFieldTextOptions fast = {}) {
  TextOptions options;
  if (tokenizer) {
    TextFieldIndexing indexing;
    indexing.record = IndexOption::WithFreqsAndPositions;
    indexing.tokenizer = TokenizerName(*tokenizer);
    options.indexing = indexing;
  }
  options.fast = std::move(fast);
  return FieldType::str(options);
}

Schema make_schema(std::vector<std::pair<std::string, FieldType>> fields) {
  SchemaBuilder builder;
  for (auto& [name, type] : fields) EXPECT_TRUE(builder.add_field(*FieldEntry::create(name, std::move(type))));
  return std::move(builder).build();
}

TEST(FieldTokenizersTest, LooksUpEachFieldInOrder) {
  TokenizerManager manager;
  const Schema schema = make_schema({
      {"title", text_field("raw")},
      {"count", FieldType::u64(NumericOptions{})},
      {"body", text_field("en_stem")},
      {"unindexed", text_field(std::nullopt)},
  });
  auto analyzers = field_tokenizers(schema, manager);
  ASSERT_TRUE(analyzers.has_value());
  ASSERT_EQ(analyzers->size(), 4u);
  EXPECT_THAT(texts_of(tokens_of((*analyzers)[0], "Jumping Foxes")), ElementsAre("Jumping Foxes"));
  // A numeric field gets the default analyzer, which lowercases but does not stem: "foxes" here
  // against "fox" from en_stem below. The unindexed text field is expected to behave the same.
  EXPECT_THAT(texts_of(tokens_of((*analyzers)[1], "Jumping Foxes")), ElementsAre("jumping", "foxes"));
  EXPECT_THAT(texts_of(tokens_of((*analyzers)[2], "Jumping Foxes")), ElementsAre("jump", "fox"));
  EXPECT_THAT(texts_of(tokens_of((*analyzers)[3], "Jumping Foxes")), ElementsAre("jumping", "foxes"));
}

TEST(FieldTokenizersTest, UnknownAnalyzerFailsAndStopsTheLookups) {
  TokenizerManager manager;
  int copies = 0;
  manager.register_tokenizer("counted", TextAnalyzer(CountingTokenizer(&copies)));
  // Registering may itself copy the tokenizer, so those copies are discarded.
  copies = 0;
  const Schema schema = make_schema({
      {"title", text_field("counted")},
      {"body", text_field("missing")},
      {"after", text_field("counted")},
  });
  auto analyzers = field_tokenizers(schema, manager);
  ASSERT_FALSE(analyzers.has_value());
  EXPECT_EQ(analyzers.error().kind(), KorvaneError::Kind::SchemaError);
  EXPECT_EQ(*analyzers.error().text(), "Error getting tokenizer for field: body");
  EXPECT_EQ(analyzers.error().message(), "Schema error: 'Error getting tokenizer for field: body'");
  // The one copy is for title. body fails, and a second copy would mean that after was still
  // looked up.
  EXPECT_EQ(copies, 1);
}

TEST(FieldTokenizersTest, NumericFieldsLookUpDefaultOncePerField) {
  TokenizerManager manager;
  int copies = 0;
  manager.register_tokenizer("default", TextAnalyzer(CountingTokenizer(&copies)));
  copies = 0;
  const Schema schema = make_schema({
      {"a", FieldType::u64(NumericOptions{})},
      {"b", FieldType::i64(NumericOptions{})},
      {"c", FieldType::f64(NumericOptions{})},
  });
  auto analyzers = field_tokenizers(schema, manager);
  ASSERT_TRUE(analyzers.has_value());
  EXPECT_EQ(analyzers->size(), 3u);
  EXPECT_EQ(copies, 3);
  // A registry without "default" fails even though no field names a tokenizer.
  EXPECT_FALSE(field_tokenizers(schema, TokenizerManager::empty()).has_value());
}

TEST(FieldTokenizersTest, FastFieldAnalyzersComeFromTheirOwnRegistry) {
  TokenizerManager fast_registry;
  const Schema schema = make_schema({
      {"plain", text_field("default", FastFieldTextOptions::enabled(true))},
      {"normalized", text_field(std::nullopt, FastFieldTextOptions::with_tokenizer(TokenizerName("raw")))},
      {"count", FieldType::u64(NumericOptions{})},
  });
  auto analyzers = fast_field_tokenizers(schema, fast_registry);
  ASSERT_TRUE(analyzers.has_value());
  ASSERT_EQ(analyzers->size(), 3u);
  // Being fast is not enough: without a fast tokenizer of its own the field gets an empty slot,
  // which keeps the indexes in step with the schema.
  EXPECT_FALSE((*analyzers)[0].has_value());
  ASSERT_TRUE((*analyzers)[1].has_value());
  EXPECT_THAT(texts_of(tokens_of(*(*analyzers)[1], "A b")), ElementsAre("A b"));
  EXPECT_FALSE((*analyzers)[2].has_value());

  // Here the error names the missing tokenizer, while field_tokenizers names the field.
  const Schema unknown = make_schema({{"f", text_field(std::nullopt, FastFieldTextOptions::with_tokenizer(TokenizerName("lower")))}});
  auto failed = fast_field_tokenizers(unknown, fast_registry);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*failed.error().text(), "Tokenizer \"lower\" not found");
}

}  // namespace
}  // namespace korvane
