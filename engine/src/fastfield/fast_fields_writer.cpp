/*
 * Routes document values into the typed columns of a ColumnarWriter. The factory declares a column
 * for each fast field that has a column type and keeps its slot; from then on add_document_value
 * sends JSON fields to the recursive record_json_object and record_json_value, flattens arrays and
 * leaves single values to record_leaf. A plain value reaches the declared column by slot when the
 * types agree and by name otherwise, while a JSON value finds its column by the path bytes built
 * up in the shared path_. Strings from both routes meet in record_text. Once the documents are in,
 * serialize writes all columns out.
 */
#include "engine/src/fastfield/fast_fields_writer.h"

#include "columnar/src/numerical_type.h"
#include "engine/src/schema/term_type.h"
#include "engine/src/tokenizer/field_tokenizers.h"

namespace korvane {

namespace {

// Reinterprets the text in place without a copy, so the span is valid only as long as the text's
// own storage.
std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

Result<FastFieldsWriter> FastFieldsWriter::from_schema_and_tokenizer_manager(const Schema& schema,
                                                                             const TokenizerManager& fast_tokenizers) {
  // An analyzer that cannot be resolved ends the call here, before a writer exists or a column is
  // declared.
  std::vector<std::optional<TextAnalyzer>> analyzers = KV_TRY(fast_field_tokenizers(schema, fast_tokenizers));
  FastFieldsWriter writer;
  const auto entries = schema.fields();
  // Positions in fields_ are field ids, so fields that are not fast get an entry too; leaving them
  // out would shift the ids of those after them.
  writer.fields_.resize(entries.size());
  for (size_t field = 0; field < entries.size(); ++field) {
    const FieldEntry& entry = entries[field];
    FieldInfo& info = writer.fields_[field];
    info.fast = entry.is_fast();
    info.column_name = entry.name();
    info.kind = entry.field_type().kind();
    if (const DateOptions* date = entry.field_type().date_options()) info.precision = date->precision;
    if (const JsonObjectOptions* json = entry.field_type().json_object_options()) {
      info.expand_dots = json->expand_dots_enabled;
    }
    // Moves the analyzer out of the list, which is not read again; a field past the end of the
    // list keeps none and has its text recorded whole.
    if (field < analyzers.size()) info.analyzer = std::move(analyzers[field]);
    if (!info.fast) continue;
    const std::optional<ColumnType> type = column_type_of_value_type(entry.field_type().value_type());
    if (!type) continue;
    KV_CHECK(writer.columnar_->declare_column(bytes_of(info.column_name), *type,
                                              info.kind == FieldTypeKind::Facet));
    // Keeping the slot lets later values skip the lookup by column name.
    info.slot = writer.columnar_->column_slot(bytes_of(info.column_name), *type);
    // JSON fields stay at Direct::None: their values belong to columns named by path, so
    // add_document_node must send them through a view and the path building below.
    if (info.slot && info.kind != FieldTypeKind::JsonObject) {
      if (numerical_type_of(info.slot->type)) info.direct = Direct::Numerical;
      if (info.slot->type == ColumnType::Str) info.direct = Direct::Str;
    }
  }
  return writer;
}

// Values of an unknown field, or of one that is not fast, are dropped and count as success. Apart
// from that check, the field's kind decides the route: JSON fields build a path first, the others
// go straight to their column.
Result<void> FastFieldsWriter::add_document_value(uint32_t doc, uint32_t field, const ValueView& value) {
  if (field >= fields_.size()) return {};
  FieldInfo& info = fields_[field];
  if (!info.fast) return {};
  if (info.kind == FieldTypeKind::JsonObject) {
    // One path buffer serves every call, and the field name pushed below is not popped afterwards,
    // so without the clear it would prefix the next field's path.
    path_.clear();
    // The field name is one segment whatever its dots; the setting applies
    // to the keys below it.
    path_.set_expand_dots(false);
    path_.push(info.column_name);
    path_.set_expand_dots(info.expand_dots);
    // A top-level object costs no depth: its members start with 20 levels, and each nested object
    // or array takes one. With objects alone, a value under 20 keys is reached with 1 level left
    // and recorded; under 21 keys it has 0 left and is dropped.
    if (value.kind() == ValueKind::Object) {
      return record_json_object(doc, value, kJsonDepthLimit, path_, info.analyzer);
    }
    // A value that is not an object has no keys, so it is recorded in the column of the bare field
    // name.
    return record_json_value(doc, value, kJsonDepthLimit, path_, info.analyzer);
  }
  // Arrays flatten by recursion, nested ones too: [1, [2, 3]] records 1, 2 and 3 for the same
  // document, in that order.
  if (value.kind() == ValueKind::Array) {
    ArrayIter elements = value.array_iter();
    while (auto element = elements.next()) KV_CHECK(add_document_value(doc, field, *element));
    return {};
  }
  return record_leaf(doc, info, value);
}

// The slower route behind add_document_node. It ends in add_document_value, so both entry points
// treat JSON, arrays and single values alike.
Result<void> FastFieldsWriter::add_document_node_through_view(uint32_t doc, uint32_t field, CompactValue value,
                                                              const CompactDocument& document) {
  const std::optional<ValueView> view = document.read_value(value);
  if (!view) return {};
  return add_document_value(doc, field, *view);
}

namespace {

// Numerical types share one column per name.
bool same_column_kind(ColumnType a, ColumnType b) {
  return a == b || (numerical_type_of(a).has_value() && numerical_type_of(b).has_value());
}

}  // namespace

// Records one value of a field that is not JSON, picking the column type from the value's kind
// rather than from the schema. Null and kinds without a case below record nothing and succeed.
Result<void> FastFieldsWriter::record_leaf(uint32_t doc, FieldInfo& info, const ValueView& value) {
  ColumnarWriter& columnar = *columnar_;
  const std::span<const uint8_t> column = bytes_of(info.column_name);
  // A value goes to the field's declared column through its slot; a value of
  // another type finds its column by name.
  auto slot_for = [&](ColumnType type) -> const ColumnarWriter::ColumnSlot* {
    // Numerical types count as one kind here, so an I64 value still takes the slot of a column
    // declared as U64, whereas a string sent to that field gets no slot and goes by name.
    return info.slot && same_column_kind(info.slot->type, type) ? &*info.slot : nullptr;
  };
  // `into` is called with either a slot or a column name, so each case below states its record
  // call once and overload resolution picks the matching function.
  auto record = [&](ColumnType type, auto&& into) -> Result<void> {
    const ColumnarWriter::ColumnSlot* slot = slot_for(type);
    return lifted(slot != nullptr ? into(*slot) : into(column));
  };
  switch (value.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::String: return record_text(doc, column, slot_for(ColumnType::Str), value.as_str(), info.analyzer);
    // The tokens are already cut, so they are recorded as they stand and the field's analyzer is
    // not run.
    case ValueKind::PreTokStr: {
      for (const Token& token : value.as_pre_tok().tokens) {
        KV_CHECK(record(ColumnType::Str, [&](auto where) { return columnar.record_str(doc, where, bytes_of(token.text)); }));
      }
      return {};
    }
    // The three number cases wrap the value in its own type, so a negative I64 reaches a column
    // declared as U64 as a signed number, not as a huge unsigned one.
    case ValueKind::U64:
      return record(ColumnType::U64, [&](auto where) {
        return columnar.record_numerical(doc, where, NumericalValue::from_u64(value.as_u64()));
      });
    case ValueKind::I64:
      return record(ColumnType::I64, [&](auto where) {
        return columnar.record_numerical(doc, where, NumericalValue::from_i64(value.as_i64()));
      });
    case ValueKind::F64:
      return record(ColumnType::F64, [&](auto where) {
        return columnar.record_numerical(doc, where, NumericalValue::from_f64(value.as_f64()));
      });
    case ValueKind::Bool:
      return record(ColumnType::Bool, [&](auto where) { return columnar.record_bool(doc, where, value.as_bool()); });
    case ValueKind::DateTime:
      // Dates are cut to the field's precision before they are stored; a field without date
      // options keeps the default of seconds.
      return record(ColumnType::DateTime, [&](auto where) {
        return columnar.record_datetime(doc, where, value.as_date().truncate(info.precision));
      });
    case ValueKind::Facet:
      return record(ColumnType::Str,
                    [&](auto where) { return columnar.record_str(doc, where, bytes_of(value.facet_encoded())); });
    case ValueKind::Bytes:
      return record(ColumnType::Bytes, [&](auto where) { return columnar.record_bytes(doc, where, value.as_bytes()); });
    case ValueKind::IpAddr:
      return record(ColumnType::IpAddr,
                    [&](auto where) { return columnar.record_ip_addr(doc, where, value.as_ip_addr().to_u128()); });
    default: return {};
  }
}

// Without an analyzer the whole text becomes one entry; with one, each token becomes an entry of
// its own, and a text that yields no tokens records nothing. A failed record stops at that token,
// leaving the earlier ones recorded.
Result<void> FastFieldsWriter::record_text(uint32_t doc, std::span<const uint8_t> column,
                                           const ColumnarWriter::ColumnSlot* slot, std::string_view text,
                                           std::optional<TextAnalyzer>& analyzer) {
  auto record = [&](std::string_view token) {
    return lifted(slot != nullptr ? columnar_->record_str(doc, *slot, bytes_of(token))
                                  : columnar_->record_str(doc, column, bytes_of(token)));
  };
  if (!analyzer) return record(text);
  // The analyzer lends out a stream it reuses, which is why it is passed as non-const; the stream
  // has to be used up before the next text is analyzed.
  TokenStream& stream = analyzer->reused_token_stream(text);
  while (stream.advance()) KV_CHECK(record(stream.token().text));
  return {};
}

// Passes `depth` on to the members unchanged; the caller has already taken off the level for this
// object.
Result<void> FastFieldsWriter::record_json_object(uint32_t doc, const ValueView& object, uint32_t depth,
                                                  JsonPathWriter& path, std::optional<TextAnalyzer>& analyzer) {
  ObjectIter entries = object.object_iter();
  while (auto entry = entries.next()) {
    path.push(entry->first);
    // The result is held until the key is popped: checking it at once would return early on
    // failure and leave the key on the caller's path.
    auto recorded = record_json_value(doc, entry->second, depth, path, analyzer);
    path.pop();
    KV_CHECK(recorded);
  }
  return {};
}

Result<void> FastFieldsWriter::record_json_value(uint32_t doc, const ValueView& value, uint32_t depth,
                                                 JsonPathWriter& path, std::optional<TextAnalyzer>& analyzer) {
  if (depth == 0) return {};
  ColumnarWriter& columnar = *columnar_;
  // These bytes describe the path as it is now. Each case below uses them before anything is
  // pushed, so they must not be used after a nested object has been walked.
  const std::span<const uint8_t> column = path.as_bytes();
  switch (value.kind()) {
    case ValueKind::Array: {
      // Elements keep the array's own path, with no index added: {"a": [1, 2]} records both
      // numbers under a. The level taken off per array also bounds the recursion on nested arrays.
      ArrayIter elements = value.array_iter();
      while (auto element = elements.next()) KV_CHECK(record_json_value(doc, *element, depth - 1, path, analyzer));
      return {};
    }
    case ValueKind::Object: return record_json_object(doc, value, depth - 1, path, analyzer);
    case ValueKind::U64: return lifted(columnar.record_numerical(doc, column, NumericalValue::from_u64(value.as_u64())));
    case ValueKind::I64: return lifted(columnar.record_numerical(doc, column, NumericalValue::from_i64(value.as_i64())));
    case ValueKind::F64: return lifted(columnar.record_numerical(doc, column, NumericalValue::from_f64(value.as_f64())));
    case ValueKind::Bool: return lifted(columnar.record_bool(doc, column, value.as_bool()));
    // Unlike in record_leaf, the date is not truncated to the field's precision.
    case ValueKind::DateTime: return lifted(columnar.record_datetime(doc, column, value.as_date()));
    // The slot is null because columns of JSON paths are not declared up front, so the text finds
    // its column by path.
    case ValueKind::String: return record_text(doc, column, nullptr, value.as_str(), analyzer);
    // Facets, bytes, IP addresses and pre-tokenized text have no column
    // inside a JSON field: they are skipped.
    default: return {};
  }
}

// The document count is the caller's argument; the num_docs_ that end_document advances is not
// consulted.
Result<void> FastFieldsWriter::serialize(uint32_t num_docs, Write& output) {
  KV_CHECK(columnar_->serialize(num_docs, output));
  return {};
}

}  // namespace korvane
