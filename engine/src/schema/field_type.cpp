/*
 * Answers questions about a field from the options record its FieldType holds. The record sits in
 * a std::variant, so most answers come from std::visit with one lambda per record type, and a
 * record type without a lambda fails to compile. The text helpers try the pointer getters instead
 * and give null for other kinds. The kind is kept beside the record because U64, I64, F64 and Bool
 * share one record type.
 */
#include "engine/src/schema/field_type.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

namespace {

// Joins several lambdas into one callable whose overloads std::visit chooses between by the type
// the variant holds.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduction guide that lets Overloaded{...} be written without naming the lambda types.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string_view field_type_kind_name(FieldTypeKind kind) {
  switch (kind) {
    case FieldTypeKind::Str: return "Str";
    case FieldTypeKind::U64: return "U64";
    case FieldTypeKind::I64: return "I64";
    case FieldTypeKind::F64: return "F64";
    case FieldTypeKind::Bool: return "Bool";
    case FieldTypeKind::Date: return "Date";
    case FieldTypeKind::Facet: return "Facet";
    case FieldTypeKind::Bytes: return "Bytes";
    case FieldTypeKind::JsonObject: return "JsonObject";
    case FieldTypeKind::IpAddr: return "IpAddr";
  }
  // Reached only by a value cast from outside the enum.
  return "?";
}

// The pointer leads into this object's own record, so it must not be used after the FieldType is
// destroyed or assigned.
const TextFieldIndexing* FieldType::text_indexing() const {
  if (const TextOptions* text = text_options()) return text->indexing ? &*text->indexing : nullptr;
  if (const JsonObjectOptions* json = json_object_options()) return json->indexing ? &*json->indexing : nullptr;
  return nullptr;
}

// Not null for a text or JSON field even when fast is off, so callers still have to ask is_fast()
// on the result.
const FastFieldTextOptions* FieldType::fast_text_options() const {
  if (const TextOptions* text = text_options()) return &text->fast;
  if (const JsonObjectOptions* json = json_object_options()) return &json->fast;
  return nullptr;
}

bool FieldType::is_indexed() const {
  return std::visit(Overloaded{
                        [](const TextOptions& o) { return o.indexing.has_value(); },
                        [](const NumericOptions& o) { return o.indexed; },
                        [](const DateOptions& o) { return o.indexed; },
                        [](const FacetOptions&) { return true; },
                        [](const BytesOptions& o) { return o.indexed; },
                        [](const JsonObjectOptions& o) { return o.indexing.has_value(); },
                        [](const IpAddrOptions& o) { return o.indexed; },
                    },
                    options_);
}

bool FieldType::is_fast() const {
  return std::visit(Overloaded{
                        [](const TextOptions& o) { return o.fast.is_fast(); },
                        [](const NumericOptions& o) { return o.fast; },
                        [](const DateOptions& o) { return o.fast; },
                        [](const FacetOptions&) { return true; },
                        [](const BytesOptions& o) { return o.fast; },
                        [](const JsonObjectOptions& o) { return o.fast.is_fast(); },
                        [](const IpAddrOptions& o) { return o.fast; },
                    },
                    options_);
}

// One generic lambda serves because every record type has a `stored` member.
bool FieldType::is_stored() const {
  return std::visit([](const auto& o) { return o.stored; }, options_);
}

// With indexed false and fieldnorms true, a numeric field answers false but a bytes field answers
// true. A JSON field answers false even when its indexing asks for norms.
bool FieldType::has_fieldnorms() const {
  return std::visit(Overloaded{
                        [](const TextOptions& o) { return o.indexing && o.indexing->fieldnorms; },
                        [](const NumericOptions& o) { return o.indexed && o.fieldnorms; },
                        [](const DateOptions& o) { return o.indexed && o.fieldnorms; },
                        [](const FacetOptions&) { return false; },
                        // Bytes and IP addresses keep norms by their own flag alone.
                        [](const BytesOptions& o) { return o.fieldnorms; },
                        [](const JsonObjectOptions&) { return false; },
                        [](const IpAddrOptions& o) { return o.fieldnorms; },
                    },
                    options_);
}

std::optional<IndexOption> FieldType::index_record_option() const {
  if (kind_ == FieldTypeKind::Str || kind_ == FieldTypeKind::JsonObject) {
    const TextFieldIndexing* indexing = text_indexing();
    if (indexing == nullptr) return std::nullopt;
    return indexing->record;
  }
  // Other kinds have no record setting, so being indexed means Basic; a facet therefore gives
  // Basic in every case.
  if (is_indexed()) return IndexOption::Basic;
  return std::nullopt;
}

TermType FieldType::value_type() const { return value_type_of(kind_); }

std::string FieldType::debug_text() const {
  std::string options = std::visit([](const auto& o) { return o.debug_text(); }, options_);
  return debug_wrapper(field_type_kind_name(kind_), options);
}

}  // namespace korvane
