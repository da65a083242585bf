#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "columnar/src/columnar_writer.h"
#include "columnar/src/numerical_type.h"
#include "common/src/json_path_writer.h"
#include "common/src/result.h"
#include "common/src/write.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/value.h"
#include "engine/src/tokenizer/text_analyzer.h"
#include "engine/src/tokenizer/tokenizer_manager.h"

namespace korvane {

// Feeds the fast fields of one segment's documents into its columnar
// writer: a column per fast field (named after the field), and for JSON
// fields a column per path and value kind. Owned by one indexing thread.
class FastFieldsWriter {
 public:
  // Depth left to the values of a JSON field's top-level object.
  static constexpr uint32_t kJsonDepthLimit = 20;

  // Declares a column for every fast field with a column type. Fails with
  // InvalidArgument when a fast field names an analyzer `fast_tokenizers`
  // does not hold.
  static Result<FastFieldsWriter> from_schema_and_tokenizer_manager(const Schema& schema,
                                                                    const TokenizerManager& fast_tokenizers);

  FastFieldsWriter(FastFieldsWriter&&) = default;
  FastFieldsWriter& operator=(FastFieldsWriter&&) = default;

  // Records one value of `field` for document `doc`. Requires: documents in
  // ascending order. Fails only when the writer's memory is exhausted.
  Result<void> add_document_value(uint32_t doc, uint32_t field, const ValueView& value);
  // add_document_value of the value `value` of `document` refers to. Numbers
  // and facets going to the field's declared column are read straight from
  // their nodes; other values through a view. A node the document cannot
  // read records nothing.
  // Requires: records_field(field).
  [[gnu::always_inline]] Result<void> add_document_node(uint32_t doc, uint32_t field, CompactValue value,
                                                        const CompactDocument& document) {
    const FieldInfo& info = fields_[field];
    switch (info.direct) {
      case Direct::Numerical: {
        const std::optional<uint64_t> word = document.read_word(value);
        if (!word || value.node_type == NodeType::Date) break;
        NumericalValue number = NumericalValue::from_u64(*word);
        if (value.node_type == NodeType::I64) {
          number = NumericalValue::from_i64(static_cast<int64_t>(*word));
        } else if (value.node_type == NodeType::F64) {
          number = NumericalValue::from_f64(std::bit_cast<double>(*word));
        }
        return lifted(columnar_->record_numerical(doc, *info.slot, number));
      }
      case Direct::Str: {
        if (value.node_type != NodeType::Facet) break;
        const std::optional<std::string_view> encoded = document.read_text(value);
        if (!encoded) break;
        return lifted(columnar_->record_str(
            doc, *info.slot, {reinterpret_cast<const uint8_t*>(encoded->data()), encoded->size()}));
      }
      case Direct::None: break;
    }
    return add_document_node_through_view(doc, field, value, document);
  }
  // Whether add_document_value records anything for `field`, so callers
  // need not decode the values of other fields.
  bool records_field(uint32_t field) const { return field < fields_.size() && fields_[field].fast; }
  // Counts a finished document.
  void end_document() { ++num_docs_; }
  uint32_t num_docs() const { return num_docs_; }

  size_t mem_usage() const { return columnar_->mem_usage(); }

  // Writes the columnar file of `num_docs` documents.
  Result<void> serialize(uint32_t num_docs, Write& output);

  // Records the members of a JSON object under `path` (which holds the
  // field's column name and the keys above), `depth` levels left.
  Result<void> record_json_object(uint32_t doc, const ValueView& object, uint32_t depth, JsonPathWriter& path,
                                  std::optional<TextAnalyzer>& analyzer);
  // Records one JSON value at the current path.
  Result<void> record_json_value(uint32_t doc, const ValueView& value, uint32_t depth, JsonPathWriter& path,
                                 std::optional<TextAnalyzer>& analyzer);

  ColumnarWriter& columnar() { return *columnar_; }

 private:
  // Values add_document_node records without a view: numbers, or facets,
  // when the field's declared column takes them.
  enum class Direct : uint8_t { None, Numerical, Str };

  struct FieldInfo {
    bool fast = false;
    Direct direct = Direct::None;
    std::string column_name;
    FieldTypeKind kind = FieldTypeKind::Str;
    DatePrecision precision = DatePrecision::Seconds;
    bool expand_dots = false;
    std::optional<TextAnalyzer> analyzer;
    // The declared column, for fields with a column type.
    std::optional<ColumnarWriter::ColumnSlot> slot;
  };

  FastFieldsWriter() : columnar_(std::make_unique<ColumnarWriter>()) {}
  // Arena exhaustion of the columnar writer, as an engine error. Inlined, so
  // that a success costs a test.
  [[gnu::always_inline]] static Result<void> lifted(IoResult<void> recorded) {
    if (!recorded) [[unlikely]] return make_error(KorvaneError(std::move(recorded).error()));
    return {};
  }
  Result<void> add_document_node_through_view(uint32_t doc, uint32_t field, CompactValue value,
                                              const CompactDocument& document);
  Result<void> record_leaf(uint32_t doc, FieldInfo& info, const ValueView& value);
  // Into the column `slot` when given, else the Str column named `column`.
  Result<void> record_text(uint32_t doc, std::span<const uint8_t> column, const ColumnarWriter::ColumnSlot* slot,
                           std::string_view text, std::optional<TextAnalyzer>& analyzer);

  std::unique_ptr<ColumnarWriter> columnar_;
  std::vector<FieldInfo> fields_;
  JsonPathWriter path_;
  uint32_t num_docs_ = 0;
};

}  // namespace korvane
