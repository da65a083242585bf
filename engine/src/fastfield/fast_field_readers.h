#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "columnar/src/columnar_reader.h"
#include "common/src/result.h"
#include "engine/src/schema/schema.h"

namespace korvane {

// A column opened as u64 codes, with the type it was stored as.
struct TypedU64Column {
  Column<uint64_t> column;
  ColumnType type;
};

// The text of the error raised when ordering by a field without a u64 column.
std::string fast_field_not_available_text(std::string_view field_name);

// A segment's fast-field columns found by field name, JSON paths included.
// Immutable; shared by every searcher of the segment; safe to share between
// threads.
class FastFieldReaders {
 public:
  FastFieldReaders(std::shared_ptr<const ColumnarReader> columnar, Schema schema)
      : columnar_(std::move(columnar)), schema_(std::move(schema)) {}

  const ColumnarReader& columnar() const { return *columnar_; }

  // The column name of a field name with an optional JSON path ("attrs.a.b");
  // none when no field matches, or when a path follows a field that is not
  // JSON. A field that is not fast fails with InvalidArgument.
  Result<std::optional<std::string>> resolve_field(std::string_view name) const;

  // The first column of the name whose type is in `types` (any type without
  // a list), as u64 codes; none when there is none.
  Result<std::optional<TypedU64Column>> u64_column_for_types(
      std::string_view name, std::optional<std::span<const ColumnType>> types = std::nullopt) const;
  // The same, with an empty column of the segment's documents, typed U64,
  // in place of none.
  Result<TypedU64Column> u64_column_or_empty(std::string_view name,
                                             std::optional<std::span<const ColumnType>> types = std::nullopt) const;
  // The handle of the column of the name with exactly `type`.
  Result<std::optional<DynamicColumnHandle>> column_handle(std::string_view name, ColumnType type) const;
  // The string column of the name.
  Result<std::optional<StrColumn>> text_column(std::string_view name) const;

 private:
  std::shared_ptr<const ColumnarReader> columnar_;
  Schema schema_;
};

}  // namespace korvane
