#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "common/src/json_path_writer.h"
#include "common/src/result.h"
#include "common/src/task_group.h"
#include "engine/src/fastfield/fast_fields_writer.h"
#include "engine/src/fieldnorm/fieldnorms_writer.h"
#include "engine/src/index/segment.h"
#include "engine/src/indexer/add_operation.h"
#include "engine/src/indexer/path_to_unordered_id.h"
#include "engine/src/indexer/segment_serializer.h"
#include "engine/src/postings/indexing_context.h"
#include "engine/src/postings/postings_writer.h"
#include "engine/src/schema/doc_id.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/schema/term.h"
#include "engine/src/tokenizer/facet_tokenizer.h"
#include "engine/src/tokenizer/text_analyzer.h"

namespace korvane {

// Budget left unused by a segment: it is written once its memory use
// reaches the per-thread budget less this margin.
inline constexpr uint64_t kSegmentMemoryMargin = 1'000'000;

// The most documents a segment holds, so that no id reaches TERMINATED.
inline constexpr uint32_t kMaxSegmentDocs = TERMINATED;

// Whether a segment is written before it takes another document: its
// memory reached `memory_limit`, or it holds as many documents as a segment
// can. Memory alone does not bound the count, since documents that record
// no term or field norm cost next to nothing.
inline bool segment_is_full(uint64_t mem_usage, uint32_t max_doc, uint64_t memory_limit) {
  return mem_usage >= memory_limit || max_doc >= kMaxSegmentDocs;
}

// The bucket count of a segment's term table for a per-thread budget: the
// largest 2^k, 10 <= k <= 19, with 8 * 2^k < budget / 3. InvalidArgument
// when even 2^10 does not fit.
Result<size_t> term_table_size(uint64_t memory_budget_per_thread);

// Refuses a document with a value whose kind an indexed field of its type
// cannot take: SchemaError "Expected a U64 for field year". The segment
// writer refuses the same documents with the same text.
Result<void> check_document_value_kinds(const Schema& schema, const CompactDocument& document);
// The bits of CompactDocument::field_kind_mask that stand for values the
// check above refuses, for the schema.
uint64_t value_kind_mismatch_bits(const Schema& schema);
// The same check, first ruling the document in from its kind mask alone:
// the value list is read only when a bit of `mismatch_bits` is set.
// Requires: mismatch_bits = value_kind_mismatch_bits(schema).
inline Result<void> check_document_value_kinds(const Schema& schema, uint64_t mismatch_bits,
                                               const CompactDocument& document) {
  if ((document.field_kind_mask() & mismatch_bits) == 0) return {};
  return check_document_value_kinds(schema, document);
}

// One segment being built in memory: its terms and postings in an arena,
// field norms, fast-field values, and the stored documents, which already
// stream into the segment's files. Owned by one indexing worker. Given a
// task group, finalisation writes files on its threads beside each other.
class SegmentWriter {
 public:
  // Its indexing context comes from `spare` when given, and goes back there
  // when the writer is dropped; its term dictionaries' registries likewise
  // from and to `registries`.
  static Result<SegmentWriter> for_segment(uint64_t memory_budget_per_thread, Segment segment,
                                           TaskGroup* tasks = nullptr, SpareIndexingContexts* spare = nullptr,
                                           SpareFstRegistries* registries = nullptr);

  SegmentWriter(SegmentWriter&&) noexcept = default;
  ~SegmentWriter() {
    if (spare_ != nullptr && ctx_ != nullptr) spare_->give_back(std::move(ctx_));
  }
  SegmentWriter& operator=(SegmentWriter&&) = delete;
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // Fast fields, indexed fields, then the store; the document gets id
  // max_doc(). A failed document may leave part of itself recorded: the
  // caller abandons the segment.
  Result<void> add_document(const AddOperation& operation);

  // Bytes counted against the budget: the term table at the size the budget
  // gives it (more once it has grown past that), the arenas' pages, field
  // norms, fast fields and the store's current block.
  uint64_t mem_usage() const;
  uint32_t max_doc() const { return max_doc_; }
  const Segment& segment() const { return serializer_->segment(); }

  // Writes field norms, postings and fast fields, closes every file of the
  // segment and returns the opstamp of each document by id.
  // Requires: max_doc() > 0; called once.
  Result<std::vector<Opstamp>> finalize() &&;

 private:
  struct FieldState {
    std::unique_ptr<PostingsWriter> postings_writer;
    std::optional<TextAnalyzer> analyzer;
    FieldTypeKind kind = FieldTypeKind::Str;
    bool indexed = false;
    bool expand_dots = false;
  };

  SegmentWriter(Schema schema, TaskGroup* tasks, SpareIndexingContexts* spare, std::unique_ptr<IndexingContext> ctx,
                std::unique_ptr<SegmentSerializer> serializer, std::vector<FieldState> fields,
                FastFieldsWriter fast_fields)
      : schema_(std::move(schema)),
        tasks_(tasks),
        spare_(spare),
        ctx_(std::move(ctx)),
        serializer_(std::move(serializer)),
        fields_(std::move(fields)),
        fast_fields_(std::move(fast_fields)),
        fieldnorms_(schema_),
        stored_fields_(schema_),
        term_buffer_(Term::with_capacity(64)) {
    doc_opstamps_.reserve(1000);
  }

  // Fills value_order_ with (field, value index) in stable field order.
  void order_values_by_field(const CompactDocument& document);
  // Defined, inline, beside add_document, its one caller.
  inline Result<void> index_field(DocId doc, Field field, std::span<const CompactValue> values,
                                  const CompactDocument& document);
  Result<void> index_json_value(DocId doc, const ValueView& root, FieldState& state);
  IoResult<void> index_json_leaf(DocId doc, const ValueView& value, FieldState& state);

  Schema schema_;
  TaskGroup* tasks_;
  SpareIndexingContexts* spare_;
  uint32_t max_doc_ = 0;
  std::unique_ptr<IndexingContext> ctx_;
  std::unique_ptr<SegmentSerializer> serializer_;
  std::vector<FieldState> fields_;
  FastFieldsWriter fast_fields_;
  FieldNormsWriter fieldnorms_;
  StoredFieldSet stored_fields_;
  PathToUnorderedId paths_;
  JsonPathWriter json_path_;
  std::unordered_map<uint32_t, IndexingPosition> json_positions_;
  std::vector<Opstamp> doc_opstamps_;
  Term term_buffer_;
  FacetTokenizer facet_tokenizer_;
  // Reused per document: (field, value index) in stable field order, for
  // documents whose values are not in field order.
  std::vector<std::pair<uint32_t, uint32_t>> value_order_;
  std::vector<CompactValue> field_values_;
};

}  // namespace korvane
