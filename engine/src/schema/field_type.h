#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "engine/src/schema/bytes_options.h"
#include "engine/src/schema/date_options.h"
#include "engine/src/schema/facet_options.h"
#include "engine/src/schema/index_option.h"
#include "engine/src/schema/ip_addr_options.h"
#include "engine/src/schema/json_object_options.h"
#include "engine/src/schema/numeric_options.h"
#include "engine/src/schema/term_type.h"
#include "engine/src/schema/text_options.h"

namespace korvane {

// The field types in their fixed order; the number indexes every table by
// field type and is the JavaScript FieldType enum value.
enum class FieldTypeKind : uint8_t {
  Str = 0,
  U64 = 1,
  I64 = 2,
  F64 = 3,
  Bool = 4,
  Date = 5,
  Facet = 6,
  Bytes = 7,
  JsonObject = 8,
  IpAddr = 9,
};

// Variant name: "Str", "U64", ..., "JsonObject", "IpAddr".
std::string_view field_type_kind_name(FieldTypeKind kind);

// The type letter of the values of a field of this kind.
constexpr TermType value_type_of(FieldTypeKind kind) {
  constexpr char kLetters[] = "suifodhbjp";
  return static_cast<TermType>(kLetters[static_cast<uint8_t>(kind)]);
}

// A field's type with its options record. A plain value; the kind always
// matches the options held (U64, I64, F64 and Bool share NumericOptions).
class FieldType {
 public:
  static FieldType str(TextOptions options) { return FieldType(FieldTypeKind::Str, std::move(options)); }
  static FieldType u64(NumericOptions options) { return FieldType(FieldTypeKind::U64, options); }
  static FieldType i64(NumericOptions options) { return FieldType(FieldTypeKind::I64, options); }
  static FieldType f64(NumericOptions options) { return FieldType(FieldTypeKind::F64, options); }
  static FieldType boolean(NumericOptions options) { return FieldType(FieldTypeKind::Bool, options); }
  static FieldType date(DateOptions options) { return FieldType(FieldTypeKind::Date, options); }
  static FieldType facet(FacetOptions options) { return FieldType(FieldTypeKind::Facet, options); }
  static FieldType bytes(BytesOptions options) { return FieldType(FieldTypeKind::Bytes, options); }
  static FieldType json_object(JsonObjectOptions options) {
    return FieldType(FieldTypeKind::JsonObject, std::move(options));
  }
  static FieldType ip_addr(IpAddrOptions options) { return FieldType(FieldTypeKind::IpAddr, options); }

  FieldTypeKind kind() const { return kind_; }

  // The options record of the kind; null for any other kind.
  const TextOptions* text_options() const { return std::get_if<TextOptions>(&options_); }
  // U64, I64, F64 and Bool.
  const NumericOptions* numeric_options() const { return std::get_if<NumericOptions>(&options_); }
  const DateOptions* date_options() const { return std::get_if<DateOptions>(&options_); }
  const FacetOptions* facet_options() const { return std::get_if<FacetOptions>(&options_); }
  const BytesOptions* bytes_options() const { return std::get_if<BytesOptions>(&options_); }
  const JsonObjectOptions* json_object_options() const { return std::get_if<JsonObjectOptions>(&options_); }
  const IpAddrOptions* ip_addr_options() const { return std::get_if<IpAddrOptions>(&options_); }

  // The text indexing of a Str or JsonObject field; null when absent or for
  // any other kind. Tokenizer and record option of text values live here.
  const TextFieldIndexing* text_indexing() const;
  // The fast options of a Str or JsonObject field; null for any other kind.
  const FastFieldTextOptions* fast_text_options() const;

  // The values produce terms in the inverted index.
  bool is_indexed() const;
  // The values go to the columnar store.
  bool is_fast() const;
  // The values go to the document store.
  bool is_stored() const;
  // A field-norm byte per document is kept; a segment keeps norms only for
  // fields that are also indexed.
  bool has_fieldnorms() const;
  // The postings the field records; none when it has no postings.
  std::optional<IndexOption> index_record_option() const;
  // The type letter of the field's values.
  TermType value_type() const;

  bool operator==(const FieldType&) const = default;

  // The variant name around the options record: Str(TextOptions { ... }).
  std::string debug_text() const;

 private:
  using Options = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions, BytesOptions,
                               JsonObjectOptions, IpAddrOptions>;
  FieldType(FieldTypeKind kind, Options options) : kind_(kind), options_(std::move(options)) {}

  FieldTypeKind kind_;
  Options options_;
};

}  // namespace korvane
