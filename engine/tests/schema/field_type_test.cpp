/*
 * Checks what a field type reports about itself once it is built from the options of its kind. One
 * table compares the indexed, fast, stored and fieldnorms answers, a second one the mapping from
 * kind to type letter and column type, and the last test covers which options can be reached
 * through which accessor. The interesting rows are those where the answer differs from the flag
 * that was set.
 */
#include "engine/src/schema/field_type.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// The expected answers for one field type. record is empty when the type has no index to record
// anything in.
struct Predicates {
  bool indexed;
  bool fast;
  bool stored;
  bool fieldnorms;
  std::optional<IndexOption> record;
};

void expect_predicates(const FieldType& type, const Predicates& want, const char* label) {
  EXPECT_EQ(type.is_indexed(), want.indexed) << label;
  EXPECT_EQ(type.is_fast(), want.fast) << label;
  EXPECT_EQ(type.is_stored(), want.stored) << label;
  EXPECT_EQ(type.has_fieldnorms(), want.fieldnorms) << label;
  EXPECT_EQ(type.index_record_option(), want.record) << label;
}

TEST(FieldType, Predicates) {
  TextOptions unindexed_text{.indexing = std::nullopt, .stored = true, .fast = FastFieldTextOptions::enabled(true),
                             .coerce = true};
  // Fieldnorms for text come from the indexing settings. They are off here, so the type is indexed
  // but reports no fieldnorms.
  TextOptions freq_text{.indexing = TextFieldIndexing{IndexOption::WithFreqs, false, TokenizerName()},
                        .stored = false,
                        .fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw")),
                        .coerce = false};
  // Asks for fieldnorms inside its indexing, yet the expected answer for a JSON field is false.
  JsonObjectOptions json{.stored = false,
                         .indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()},
                         .fast = FastFieldTextOptions::enabled(false),
                         .expand_dots_enabled = false};
  // Fieldnorms without an index. Number, bool and date types then report none, while bytes and
  // address types report the flag as it was set, so the same request gives different answers in
  // the table.
  const NumericOptions norms_only{.indexed = false, .fieldnorms = true};
  const NumericOptions indexed_norms{.indexed = true, .fieldnorms = true, .fast = true, .stored = true};

  struct Row {
    const char* label;
    FieldType type;
    Predicates want;
  };
  // Facets have no indexed or fast flag here and report both as true; only storing is a choice.
  // Types without text indexing settings report Basic as their record option once they are
  // indexed.
  const Row rows[] = {
      {"text without indexing", FieldType::str(unindexed_text), {false, true, true, false, std::nullopt}},
      {"text with freqs", FieldType::str(freq_text), {true, true, false, false, IndexOption::WithFreqs}},
      {"u64 norms only", FieldType::u64(norms_only), {false, false, false, false, std::nullopt}},
      {"i64 indexed", FieldType::i64(indexed_norms), {true, true, true, true, IndexOption::Basic}},
      {"f64 indexed", FieldType::f64(indexed_norms), {true, true, true, true, IndexOption::Basic}},
      {"bool norms only", FieldType::boolean(norms_only), {false, false, false, false, std::nullopt}},
      {"date norms only", FieldType::date({.fieldnorms = true}), {false, false, false, false, std::nullopt}},
      {"date indexed", FieldType::date({.indexed = true, .fieldnorms = true}),
       {true, false, false, true, IndexOption::Basic}},
      {"facet", FieldType::facet({.stored = true}), {true, true, true, false, IndexOption::Basic}},
      {"bytes norms only", FieldType::bytes({.fieldnorms = true}), {false, false, false, true, std::nullopt}},
      {"json indexed", FieldType::json_object(json), {true, false, false, false, IndexOption::WithFreqsAndPositions}},
      {"json plain", FieldType::json_object({}), {false, false, false, false, std::nullopt}},
      {"ip norms only", FieldType::ip_addr({.fieldnorms = true}), {false, false, false, true, std::nullopt}},
      {"ip indexed fast", FieldType::ip_addr({.fast = true, .indexed = true}),
       {true, true, false, false, IndexOption::Basic}},
  };
  for (const Row& row : rows) expect_predicates(row.type, row.want, row.label);
}

TEST(FieldType, ValueTypeAndColumnType) {
  struct Row {
    FieldType type;
    FieldTypeKind kind;
    char letter;
    std::optional<ColumnType> column;
  };
  // Text and facet fields share the Str column type, and a JSON field has no single column type.
  // The letters must stay distinct because they are mapped back to types below: 'b' is bytes, so
  // bool uses 'o'.
  const Row rows[] = {
      {FieldType::str({}), FieldTypeKind::Str, 's', ColumnType::Str},
      {FieldType::u64({}), FieldTypeKind::U64, 'u', ColumnType::U64},
      {FieldType::i64({}), FieldTypeKind::I64, 'i', ColumnType::I64},
      {FieldType::f64({}), FieldTypeKind::F64, 'f', ColumnType::F64},
      {FieldType::boolean({}), FieldTypeKind::Bool, 'o', ColumnType::Bool},
      {FieldType::date({}), FieldTypeKind::Date, 'd', ColumnType::DateTime},
      {FieldType::facet({}), FieldTypeKind::Facet, 'h', ColumnType::Str},
      {FieldType::bytes({}), FieldTypeKind::Bytes, 'b', ColumnType::Bytes},
      {FieldType::json_object({}), FieldTypeKind::JsonObject, 'j', std::nullopt},
      {FieldType::ip_addr({}), FieldTypeKind::IpAddr, 'p', ColumnType::IpAddr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.type.kind(), row.kind);
    EXPECT_EQ(term_type_code(row.type.value_type()), row.letter);
    // Reading the letter back must give the same type, which makes the two functions inverses of
    // each other over these kinds.
    EXPECT_EQ(term_type_from_code(row.letter), row.type.value_type());
    EXPECT_EQ(column_type_of_value_type(row.type.value_type()), row.column) << row.letter;
  }
  EXPECT_EQ(term_type_from_code('x'), std::nullopt);
  EXPECT_EQ(term_type_name(TermType::Json), "Json");
}

TEST(FieldType, OptionsAccessorsFollowTheKind) {
  FieldType u64 = FieldType::u64({.stored = true});
  // An accessor returns null when the type is of a different kind, so callers can test the pointer
  // instead of the kind.
  ASSERT_NE(u64.numeric_options(), nullptr);
  EXPECT_EQ(u64.text_options(), nullptr);
  EXPECT_EQ(u64.text_indexing(), nullptr);
  EXPECT_EQ(u64.fast_text_options(), nullptr);
  // Both kinds are built from the same numeric options, here with equal values, so only the kind
  // tells them apart.
  EXPECT_FALSE(FieldType::u64({}) == FieldType::boolean({}));

  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{};
  FieldType json_type = FieldType::json_object(json);
  // JSON fields share the text indexing accessor with text fields. Stopping here on null keeps the
  // next two lines from following a null pointer.
  ASSERT_NE(json_type.text_indexing(), nullptr);
  EXPECT_EQ(json_type.text_indexing()->tokenizer.name(), "default");
  EXPECT_EQ(json_type.text_indexing()->record, IndexOption::Basic);
}

}  // namespace
}  // namespace korvane
