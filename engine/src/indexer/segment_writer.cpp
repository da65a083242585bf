/*
 * Turns documents into one segment on disk. Each added document takes the next id and goes to the
 * fast fields, then, grouped by field, to the postings writers, and last to the store. Postings
 * gather in one shared indexing context, through a term buffer reused from value to value; JSON
 * fields also keep a current path and token positions per path. Finalizing consumes the writer and
 * needs at least one document: it builds the field norms, sorts the gathered terms and writes the
 * remaining files, partly on helper threads. It returns the opstamps in the order the documents
 * were added.
 */
#include "engine/src/indexer/segment_writer.h"

#include <algorithm>
#include <string>

#include "common/src/task_group.h"
#include "common/src/thread_name.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/schema/term_value.h"
#include "engine/src/tokenizer/pre_tokenized_stream.h"

namespace korvane {

namespace {

// Deeper JSON values than documents can even hold are skipped, so the
// walk's recursion stays bounded whatever the value.
constexpr size_t kMaxJsonDepth = kMaxValueNesting;

// The value kind a single-valued indexed field takes; none for text and JSON.
std::optional<ValueKind> expected_kind(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::U64: return ValueKind::U64;
    case FieldTypeKind::I64: return ValueKind::I64;
    case FieldTypeKind::F64: return ValueKind::F64;
    case FieldTypeKind::Bool: return ValueKind::Bool;
    case FieldTypeKind::Date: return ValueKind::DateTime;
    case FieldTypeKind::Facet: return ValueKind::Facet;
    case FieldTypeKind::Bytes: return ValueKind::Bytes;
    case FieldTypeKind::IpAddr: return ValueKind::IpAddr;
    case FieldTypeKind::Str:
    case FieldTypeKind::JsonObject: return std::nullopt;
  }
  return std::nullopt;
}

// Shared by the check ahead of indexing and by index_field, so both report a mismatch in the same
// words. `kind` is the field's kind, not the value's.
KorvaneError kind_mismatch(FieldTypeKind kind, const std::string& field_name) {
  return KorvaneError::schema_error("Expected a " + std::string(term_type_name(value_type_of(kind))) + " for field " +
                                    field_name);
}

// Integer division drops the fraction: 1,700,000,000 ns becomes 1,000,000,000 ns. Dates within the
// same second thus give the same term.
int64_t whole_seconds_nanos(DateTime date) {
  return date.into_timestamp_nanos() / 1'000'000'000 * 1'000'000'000;
}

void append_path_id(Term& term, uint32_t id) {
  // High byte first, so comparing the bytes orders terms as the ids do: 258 becomes 00 00 01 02
  // and sorts after 255, which is 00 00 00 FF.
  const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                            static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  term.append_bytes(bytes);
}

// Collects a file's bytes in memory; finishing it does nothing more.
class BytesFile final : public TerminatingWrite {
 public:
  // Keeps a reference only: the vector must outlive this object and any handle that owns it.
  explicit BytesFile(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }

 private:
  std::vector<uint8_t>& bytes_;
};

}  // namespace

// Takes the largest power of two, from 2^19 down to 2^10, whose eightfold is below a third of the
// budget. For a budget of 3,000,000 the limit is 1,000,000: 2^17 gives 1,048,576, too much, and
// 2^16 gives 524,288 and is chosen. The smallest budget accepted is 24,579, whose third, 8193,
// just exceeds 8 * 1024.
Result<size_t> term_table_size(uint64_t memory_budget_per_thread) {
  const uint64_t limit = memory_budget_per_thread / 3;
  for (int k = 19; k >= 10; --k) {
    const uint64_t buckets = uint64_t{1} << k;
    if (8 * buckets < limit) return static_cast<size_t>(buckets);
  }
  return make_error(KorvaneError::invalid_argument("per thread memory budget (=" +
                                                   std::to_string(memory_budget_per_thread) +
                                                   ") is too small. Raise the memory budget or lower the number "
                                                   "of threads."));
}

// Stops at the first mismatch in document order. Values of unknown or unindexed fields pass, and
// so do those of text and JSON fields, where index_field skips what it cannot use instead of
// failing.
Result<void> check_document_value_kinds(const Schema& schema, const CompactDocument& document) {
  for (auto [field_id, value] : document.field_values()) {
    const FieldEntry* entry = schema.find_field_entry(Field(field_id));
    if (entry == nullptr || !entry->is_indexed()) continue;
    const FieldTypeKind kind = entry->field_type().kind();
    const std::optional<ValueKind> expected = expected_kind(kind);
    if (!expected) continue;
    if (static_cast<ValueKind>(value.node_type) != *expected) return make_error(kind_mismatch(kind, entry->name()));
  }
  return {};
}

// The rule of check_document_value_kinds as a bit set: one bit is set for each pairing of an
// indexed field that takes a single kind with a node type that is not that kind. Text, JSON and
// unindexed fields add no bits.
uint64_t value_kind_mismatch_bits(const Schema& schema) {
  uint64_t bits = 0;
  const std::span<const FieldEntry> entries = schema.fields();
  for (uint32_t field = 0; field < entries.size(); ++field) {
    const FieldEntry& entry = entries[field];
    if (!entry.is_indexed()) continue;
    const std::optional<ValueKind> expected = expected_kind(entry.field_type().kind());
    if (!expected) continue;
    for (uint8_t node_type = 0; node_type <= kMaxNodeType; ++node_type) {
      if (static_cast<ValueKind>(node_type) != *expected) bits |= CompactDocument::field_kind_bit(field, node_type);
    }
  }
  return bits;
}

Result<SegmentWriter> SegmentWriter::for_segment(uint64_t memory_budget_per_thread, Segment segment,
                                                 TaskGroup* tasks, SpareIndexingContexts* spare,
                                                 SpareFstRegistries* registries) {
  // Computed before any file is opened, so a budget that is too small fails without creating the
  // segment's files.
  const size_t table_size = KV_TRY(term_table_size(memory_budget_per_thread));
  const Index& index = segment.index();
  const Schema schema = index.schema();
  // The serializer gets a copy of the segment, since `index` is still read through this one
  // further down.
  auto serializer =
      std::make_unique<SegmentSerializer>(KV_TRY(SegmentSerializer::for_segment(segment, tasks, registries)));
  std::vector<FieldState> fields;
  fields.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    FieldState state;
    state.postings_writer = postings_writer_for(entry);
    state.kind = entry.field_type().kind();
    state.indexed = entry.is_indexed();
    if (const JsonObjectOptions* json = entry.field_type().json_object_options()) {
      state.expand_dots = json->expand_dots_enabled;
    }
    fields.push_back(std::move(state));
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldEntry& entry = schema.fields()[i];
    const TextFieldIndexing* indexing = entry.field_type().text_indexing();
    // Fields without text indexing settings get the tokenizer named "default". It must therefore
    // be registered even for a schema without text, or creating the writer fails.
    const std::string& name = indexing != nullptr ? indexing->tokenizer.name() : std::string("default");
    fields[i].analyzer = index.tokenizers().get(name);
    if (!fields[i].analyzer) {
      return make_error(KorvaneError::schema_error("Error getting tokenizer for field: " + entry.name()));
    }
  }
  FastFieldsWriter fast_fields =
      KV_TRY(FastFieldsWriter::from_schema_and_tokenizer_manager(schema, index.fast_field_tokenizer()));
  // A spare context is asked for with the same table size a new one would get, so the budget's
  // limit holds either way.
  std::unique_ptr<IndexingContext> ctx =
      spare != nullptr ? spare->take(table_size) : std::make_unique<IndexingContext>(table_size);
  return SegmentWriter(schema, tasks, spare, std::move(ctx), std::move(serializer), std::move(fields), std::move(fast_fields));
}

// Sums what grows with the documents: postings, field norms, fast fields and the store writer's
// own memory.
uint64_t SegmentWriter::mem_usage() const {
  return ctx_->mem_usage() + fieldnorms_.mem_usage() + fast_fields_.mem_usage() +
         serializer_->get_store_writer_const().mem_usage();
}

// Feeds one document to the three kinds of storage. The id is the number of documents completed so
// far, and it moves on only after the store has taken the document.
Result<void> SegmentWriter::add_document(const AddOperation& operation) {
  const DocId doc = max_doc_;
  const CompactDocument& document = operation.document;
  const std::span<const FieldValueAddr> addrs = document.field_value_addrs();
  doc_opstamps_.push_back(operation.opstamp);

  for (auto [field_id, value] : document.field_values()) {
    // Fields the fast-field writer does not record are passed over before their value is looked
    // at.
    if (!fast_fields_.records_field(field_id)) continue;
    KV_CHECK(fast_fields_.add_document_node(doc, field_id, value, document));
  }
  fast_fields_.end_document();

  // Each indexed field's values go to index_field together, fields in id
  // order and a field's values in document order. Documents mostly hold
  // their values in field order already, and are then walked as they are.
  const size_t num_values = document.num_values();
  bool in_field_order = true;
  // Compares neighbours and stops at the first drop. Equal neighbours count as ordered, since
  // values of one field may repeat.
  for (size_t i = 1; i < num_values && in_field_order; ++i) in_field_order = addrs[i - 1].field <= addrs[i].field;
  if (!in_field_order) order_values_by_field(document);
  size_t begin = 0;
  // Each round takes the run of values that share a field. With fields 1, 3, 1 the sorted order
  // holds (1,0), (1,2), (3,1), so field 1 is indexed once with values 0 and 2, then field 3 with
  // value 1. Splitting field 1 over two calls would restart its token positions and record its
  // norm twice.
  while (begin < num_values) {
    const uint32_t field_id = in_field_order ? addrs[begin].field : value_order_[begin].first;
    size_t end = begin;
    field_values_.clear();
    while (end < num_values) {
      const size_t index = in_field_order ? end : value_order_[end].second;
      const auto [value_field, value] = document.field_value(index);
      if (value_field != field_id) break;
      field_values_.push_back(value);
      ++end;
    }
    // Ids beyond the schema and unindexed fields add no postings. Their values are still handed to
    // the store below.
    if (field_id < fields_.size() && fields_[field_id].indexed) {
      KV_CHECK(index_field(doc, Field(field_id), field_values_, document));
    }
    begin = end;
  }

  KV_CHECK(serializer_->get_store_writer().store_document(stored_fields_, document));
  ++max_doc_;
  return {};
}

// Fills `value_order_` with (field, index in the document) pairs sorted by field. Both branches
// are stable, so add_document sees the values of a field in document order.
void SegmentWriter::order_values_by_field(const CompactDocument& document) {
  value_order_.clear();
  const size_t num_values = document.num_values();
  for (size_t i = 0; i < num_values; ++i) {
    value_order_.emplace_back(document.field_value(i).first, static_cast<uint32_t>(i));
  }
  // Most documents hold few values: an insertion sort keeps equal fields in
  // document order and, unlike stable_sort, takes no temporary buffer from
  // the heap per document. Many values go to stable_sort, which stays
  // n log n whatever their order.
  constexpr size_t kInsertionSortMax = 32;
  if (value_order_.size() <= kInsertionSortMax) {
    for (size_t i = 1; i < value_order_.size(); ++i) {
      const std::pair<uint32_t, uint32_t> value = value_order_[i];
      size_t j = i;
      // The strict comparison keeps the sort stable: a value moves past larger fields only, never
      // past an equal one.
      while (j > 0 && value_order_[j - 1].first > value.first) {
        value_order_[j] = value_order_[j - 1];
        --j;
      }
      value_order_[j] = value;
    }
  } else {
    std::stable_sort(value_order_.begin(), value_order_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
}

// Inlined into add_document, its one caller: a Result returned from a call
// is written out whole, some 200 bytes, even on success.
[[gnu::always_inline]] inline Result<void> SegmentWriter::index_field(DocId doc, Field field,
                                                                      std::span<const CompactValue> values,
                                                                      const CompactDocument& document) {
  FieldState& state = fields_[field.id];
  PostingsWriter& writer = *state.postings_writer;
  // Sets the prefix shared by the terms of this call. The branches below rewrite only what follows
  // it.
  term_buffer_.clear_with_field_and_type(field, value_type_of(state.kind));
  switch (state.kind) {
    case FieldTypeKind::Str: {
      // One position for all values of the field: the tokens of a second text continue after the
      // first, and `num_tokens` ends up as the total that becomes the field norm. Values that are
      // not text are skipped without an error.
      IndexingPosition position;
      for (const CompactValue& value : values) {
        // Texts, the common case, are read without building a view.
        if (value.node_type == NodeType::Str) {
          const std::optional<std::string_view> text = document.read_text(value);
          if (!text) continue;
          TokenStream& tokens = state.analyzer->reused_token_stream(*text);
          KV_CHECK(writer.index_text(doc, tokens, term_buffer_, *ctx_, position));
          continue;
        }
        const std::optional<ValueView> view = document.read_value(value);
        if (!view) continue;
        if (view->kind() == ValueKind::PreTokStr) {
          PreTokenizedStream tokens(view->as_pre_tok());
          KV_CHECK(writer.index_text(doc, tokens, term_buffer_, *ctx_, position));
        }
      }
      fieldnorms_.record(doc, field, position.num_tokens);
      return {};
    }
    case FieldTypeKind::Facet: {
      for (const CompactValue& value : values) {
        const std::optional<std::string_view> encoded =
            value.node_type == NodeType::Facet ? document.read_text(value) : std::nullopt;
        if (!encoded) return make_error(kind_mismatch(state.kind, schema_.get_field_name(field)));
        // A fresh position for each facet: unlike texts, several facets of a document do not
        // continue one another. Facet fields record no field norm here.
        IndexingPosition position;
        FacetTokenStream tokens = facet_tokenizer_.token_stream(*encoded);
        KV_CHECK(writer.index_text(doc, tokens, term_buffer_, *ctx_, position));
      }
      return {};
    }
    case FieldTypeKind::JsonObject: {
      json_path_.set_expand_dots(state.expand_dots);
      // Positions belong to a path within one document, so those of the previous document or JSON
      // field must go. They are kept across `values`, so texts under the same path in two values
      // of this field continue.
      json_positions_.clear();
      for (const CompactValue& value : values) {
        const std::optional<ValueView> view = document.read_value(value);
        if (!view) continue;
        // Each value starts at the root path, whatever an earlier walk left behind.
        json_path_.clear();
        KV_CHECK(index_json_value(doc, *view, state));
      }
      return {};
    }
    default: break;
  }
  // Has a value here: text and JSON, the kinds without one, have returned above.
  const ValueKind expected = *expected_kind(state.kind);
  uint32_t count = 0;
  for (const CompactValue& value : values) {
    const std::optional<ValueView> view = document.read_value(value);
    if (!view || view->kind() != expected) return make_error(kind_mismatch(state.kind, schema_.get_field_name(field)));
    // Cuts the previous value off and leaves the field and type set before the loop.
    term_buffer_.truncate_value_bytes(0);
    switch (state.kind) {
      case FieldTypeKind::U64: term_buffer_.set_u64_value(view->as_u64()); break;
      case FieldTypeKind::I64: term_buffer_.set_u64_value(i64_to_u64(view->as_i64())); break;
      case FieldTypeKind::F64: term_buffer_.set_u64_value(f64_to_u64(view->as_f64())); break;
      case FieldTypeKind::Bool: term_buffer_.set_u64_value(view->as_bool() ? 1 : 0); break;
      case FieldTypeKind::Date:
        term_buffer_.set_u64_value(i64_to_u64(whole_seconds_nanos(view->as_date())));
        break;
      case FieldTypeKind::Bytes: term_buffer_.set_value_bytes(view->as_bytes()); break;
      case FieldTypeKind::IpAddr: term_buffer_.set_ip_addr_value(view->as_ip_addr()); break;
      default: break;
    }
    KV_CHECK(writer.subscribe(doc, 0, term_buffer_, *ctx_));
    ++count;
  }
  // For these kinds the field norm is the number of values: three numbers in one field give 3.
  fieldnorms_.record(doc, field, count);
  return {};
}

Result<void> SegmentWriter::index_json_value(DocId doc, const ValueView& root, FieldState& state) {
  // Containers are walked with an explicit stack so that no value, however
  // deep, can exhaust the thread's stack.
  struct Frame {
    // Exactly one of the two iterators is set, depending on whether the container is an array or
    // an object.
    std::optional<ArrayIter> elements;
    std::optional<ObjectIter> entries;
    bool pushed_key = false;
  };
  std::vector<Frame> stack;
  // Opens a container by pushing a frame, or indexes a leaf at once. A container beyond the depth
  // limit is skipped along with everything in it, which is not an error. A root that is itself a
  // leaf is indexed under the empty path and leaves the stack empty.
  auto enter = [&](const ValueView& value) -> IoResult<void> {
    if (value.kind() == ValueKind::Array) {
      if (stack.size() >= kMaxJsonDepth) return {};
      stack.push_back(Frame{value.array_iter(), std::nullopt, false});
      return {};
    }
    if (value.kind() == ValueKind::Object) {
      if (stack.size() >= kMaxJsonDepth) return {};
      stack.push_back(Frame{std::nullopt, value.object_iter(), false});
      return {};
    }
    return index_json_leaf(doc, value, state);
  };
  KV_CHECK(enter(root));
  // Each round advances the innermost container by one item. For {"a":{"b":1},"c":2} the path
  // grows to a, then b, and 1 is indexed; the inner frame drops b and ends, the outer frame drops
  // a, pushes c and indexes 2.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // The key of the previous member leaves the path only now, once everything below it has been
    // walked.
    if (frame.pushed_key) {
      json_path_.pop();
      frame.pushed_key = false;
    }
    if (frame.elements) {
      std::optional<ValueView> element = frame.elements->next();
      if (!element) {
        stack.pop_back();
        continue;
      }
      // Elements add nothing to the path, so all elements of an array are indexed under the
      // array's own path.
      KV_CHECK(enter(*element));
      continue;
    }
    std::optional<std::pair<std::string_view, ValueView>> entry = frame.entries->next();
    if (!entry) {
      stack.pop_back();
      continue;
    }
    // A key holding 0x00 cannot be part of a path; the member is skipped.
    if (entry->first.find('\0') != std::string_view::npos) continue;
    json_path_.push(entry->first);
    // Set before `enter`, which may push a frame and so reallocate the stack; `frame` must not be
    // used after that call.
    frame.pushed_key = true;
    KV_CHECK(enter(entry->second));
  }
  return {};
}

IoResult<void> SegmentWriter::index_json_leaf(DocId doc, const ValueView& value, FieldState& state) {
  PostingsWriter& writer = *state.postings_writer;
  switch (value.kind()) {
    case ValueKind::String: {
      // Tokens come from the field's one analyzer, whatever the path. The term starts with path id
      // and type code, so equal words under different paths stay different terms.
      TokenStream& tokens = state.analyzer->reused_token_stream(value.as_str());
      const uint32_t id = paths_.get_or_allocate(json_path_.as_str());
      term_buffer_.truncate_value_bytes(0);
      append_path_id(term_buffer_, id);
      const uint8_t str_code = static_cast<uint8_t>(TermType::Str);
      term_buffer_.append_bytes(std::span<const uint8_t>(&str_code, 1));
      // The position is looked up by path id, so several strings under one path, such as the
      // elements of an array, continue each other's positions.
      return writer.index_text(doc, tokens, term_buffer_, *ctx_, json_positions_[id]);
    }
    case ValueKind::U64:
    case ValueKind::I64:
    case ValueKind::F64:
    case ValueKind::Bool:
    case ValueKind::DateTime: {
      const uint32_t id = paths_.get_or_allocate(json_path_.as_str());
      term_buffer_.truncate_value_bytes(0);
      append_path_id(term_buffer_, id);
      switch (value.kind()) {
        case ValueKind::U64:
          // A value that fits in 63 bits is written as a signed number, so 5 gives the same term
          // whether it arrived as U64 or I64. Only from 2^63 upwards, where int64_t cannot hold
          // it, is the unsigned form used.
          if (value.as_u64() < (uint64_t{1} << 63)) {
            term_buffer_.append_type_and_i64(static_cast<int64_t>(value.as_u64()));
          } else {
            term_buffer_.append_type_and_u64(value.as_u64());
          }
          break;
        case ValueKind::I64: term_buffer_.append_type_and_i64(value.as_i64()); break;
        case ValueKind::F64: term_buffer_.append_type_and_f64(value.as_f64()); break;
        case ValueKind::Bool: term_buffer_.append_type_and_bool(value.as_bool()); break;
        default:
          // Cut to whole seconds, as in date fields, so the time within a second is not searchable
          // here either.
          term_buffer_.append_type_and_date(DateTime::from_timestamp_nanos(whole_seconds_nanos(value.as_date())));
          break;
      }
      return writer.subscribe(doc, 0, term_buffer_, *ctx_);
    }
    // Null adds nothing; facets, bytes, IP addresses and pre-tokenized text
    // have no term form inside a JSON field and are skipped.
    default: return {};
  }
}

// Order matters throughout. The field norms must exist before the postings, which read them; the
// postings writers are flushed before the terms are gathered; and the helper thread is joined
// before the serializer it uses is moved away and closed.
Result<std::vector<Opstamp>> SegmentWriter::finalize() && {
  KV_ASSERT(max_doc_ > 0, "assertion failed: max_doc > 0");
  // No document comes any more: the store is finished beside the rest.
  serializer_->start_closing_store();
  const Segment segment = serializer_->segment();
  // The field norms are built in memory, where the postings read them, and
  // their file is written from there: when many segments finish at once,
  // waiting for that file to be durable before going on took up to 15 ms.
  std::optional<WriteHandle> fieldnorms_write = serializer_->extract_fieldnorms_write();
  FileSlice fieldnorms_file;
  if (fieldnorms_write) {
    std::vector<uint8_t> bytes;
    // The temporary serializer and its BytesFile are gone when this statement ends, so `bytes` can
    // be moved on right after.
    KV_CHECK(std::move(fieldnorms_).serialize(
        FieldNormsSerializer(WriteHandle(std::make_unique<BytesFile>(bytes))), max_doc_));
    fieldnorms_file = FileSlice::from_bytes(std::move(bytes));
  } else {
    // The handle had been taken before, so the norms are read back from the segment's file.
    fieldnorms_file = KV_TRY(segment.open_read(SegmentComponent::FieldNorms));
  }
  // Runs once, either on the helper thread or on this one. It copies the in-memory norms to the
  // real file and syncs it, and does nothing when there was no handle to take.
  const auto write_fieldnorms_file = [&]() -> IoResult<void> {
    if (!fieldnorms_write) return {};
    const OwnedBytes bytes = KV_TRY(fieldnorms_file.read_bytes());
    WriteHandle write = std::move(*fieldnorms_write);
    fieldnorms_write.reset();
    KV_CHECK(write.write_all(bytes.as_span()));
    return std::move(write).terminate();
  };
  // The fast fields of a large segment are written on a thread of the
  // group, after the field-norm file and beside the postings, and their file
  // synced there.
  constexpr DocId kFastFieldsApartMinDocs = 8192;
  struct FastFieldsWrite {
    IoResult<void> fieldnorms_result;
    Result<void> result;
    Task thread;
    // Any failing check below returns early while the thread may still be using locals by
    // reference. This object is declared after them and so destroyed before them, which makes the
    // join here come in time.
    ~FastFieldsWrite() {
      if (thread.joinable()) thread.join();
    }
  } fast_fields_write;
  WriteHandle& fast_field_file = serializer_->get_fast_field_write();
  // 8192 documents or more get a helper thread if there is a group. Smaller segments, and those
  // whose spawn fails, do the same work on this thread.
  if (tasks_ != nullptr && max_doc_ >= kFastFieldsApartMinDocs) {
    IoResult<Task> thread = tasks_->spawn("fast-fields", [&] {
      mark_current_thread_as_batch_work();
      fast_fields_write.fieldnorms_result = write_fieldnorms_file();
      // After a failure the thread just ends and leaves the error in place; this function picks it
      // up after the join.
      if (!fast_fields_write.fieldnorms_result) return;
      fast_fields_write.result = fast_fields_.serialize(max_doc_, fast_field_file);
      if (!fast_fields_write.result) return;
      fast_fields_write.result = [&]() -> Result<void> {
        KV_CHECK(serializer_->terminate_fast_fields());
        return {};
      }();
    });
    if (thread) fast_fields_write.thread = std::move(*thread);
  }
  const bool fast_fields_apart = fast_fields_write.thread.joinable();
  if (!fast_fields_apart) KV_CHECK(write_fieldnorms_file());
  // Opened on the bytes in memory when they were built here, so the postings need not wait for the
  // norm file to reach the disk.
  const FieldNormReaders fieldnorm_readers = KV_TRY(FieldNormReaders::open(fieldnorms_file));

  for (FieldState& state : fields_) KV_CHECK(state.postings_writer->flush(*ctx_));
  std::vector<std::string> ordered_paths;
  std::vector<uint32_t> unordered_to_ordered;
  // Path ids were handed out as paths turned up. This yields the paths in order, plus the table
  // from old id to new place that the term sort below needs.
  paths_.ordered(ordered_paths, unordered_to_ordered);
  const std::vector<TermEntry> entries = sorted_term_entries(*ctx_, unordered_to_ordered);
  struct FieldTerms {
    Field field;
    std::span<const TermEntry> terms;
  };
  std::vector<FieldTerms> fields;
  // The entries come grouped by field, so a field's terms form one run. Fields 0, 0, 2 give field
  // 0 the entries from 0 up to 2 and field 2 the entry at 2. Fields without a term get no run and
  // are not written.
  for (size_t begin = 0, end = 0; begin < entries.size(); begin = end) {
    const Field field = entries[begin].field;
    while (end < entries.size() && entries[end].field == field) ++end;
    KV_ASSERT(field.id < fields_.size(), "assertion failed: term of a field the schema holds");
    fields.push_back(FieldTerms{field, std::span<const TermEntry>(entries).subspan(begin, end - begin)});
  }
  InvertedIndexSerializer& postings = serializer_->get_postings_serializer();
  // The fields after the first that hold many terms are each written apart,
  // on a thread of the group each, while this thread writes the fields
  // before them. A field's bytes are smaller than the lists they come from,
  // which the arena holds meanwhile.
  constexpr size_t kApartMinTerms = 4096;
  std::vector<Field> field_ids;
  for (const FieldTerms& field : fields) field_ids.push_back(field.field);
  KV_CHECK(write_fields_in_order(
      postings, tasks_, field_ids, [&](size_t i) { return fields[i].terms.size() >= kApartMinTerms; },
      [&](size_t i, FieldBuffers* buffers) -> Result<FieldSerializer> {
        const Field field = fields[i].field;
        std::optional<FieldNormReader> fieldnorm_reader = KV_TRY(fieldnorm_readers.get_field(field));
        const uint64_t total_num_tokens = fields_[field.id].postings_writer->total_num_tokens();
        // Without buffers the field goes straight into the postings files; with them it is
        // collected apart, which lets another thread write it meanwhile.
        if (buffers == nullptr) return KV_TRY(postings.new_field(field, total_num_tokens, std::move(fieldnorm_reader)));
        return KV_TRY(postings.new_field_apart(field, total_num_tokens, std::move(fieldnorm_reader), *buffers));
      },
      [&](size_t i, FieldSerializer& field_serializer) -> Result<void> {
        PostingsWriter& writer = *fields_[fields[i].field.id].postings_writer;
        // The context is read here, possibly by several threads at once, so nothing may be added
        // to it any more.
        KV_CHECK(writer.serialize(fields[i].terms, ordered_paths, *ctx_, field_serializer));
        KV_CHECK(field_serializer.close());
        return {};
      }));

  if (fast_fields_apart) {
    // The join must come before the results are read and before the serializer moves. The norm
    // file's result is checked first: had it failed, the fast fields were never written and
    // `result` would not show it.
    fast_fields_write.thread.join();
    KV_CHECK(fast_fields_write.fieldnorms_result);
    KV_CHECK(fast_fields_write.result);
  } else {
    KV_CHECK(fast_fields_.serialize(max_doc_, fast_field_file));
  }
  // Closing consumes a serializer, so it is moved out of its pointer first. A store still being
  // finished on its thread is unaffected, and close waits for it.
  SegmentSerializer serializer = std::move(*serializer_);
  serializer_.reset();
  KV_CHECK(std::move(serializer).close());
  // Handed over only after every file has been closed without an error.
  return std::move(doc_opstamps_);
}

}  // namespace korvane
