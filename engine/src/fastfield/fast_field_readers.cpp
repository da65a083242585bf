/*
 * Finds the columns behind a field name for one set of columnar data. resolve_field turns the name
 * into a column name using the schema, and the lookups then ask the columnar reader for that name.
 * An unknown field or absent column is an empty optional, while a field that is not fast is an
 * error.
 */
#include "engine/src/fastfield/fast_field_readers.h"

#include <algorithm>

#include "common/src/json_path_writer.h"
#include "engine/src/schema/json_term.h"

namespace korvane {

std::string fast_field_not_available_text(std::string_view field_name) {
  return "Fast field not available: '" + std::string(field_name) + "'";
}

Result<std::optional<std::string>> FastFieldReaders::resolve_field(std::string_view name) const {
  const std::optional<FieldAndPath> found = schema_.find_field(name);
  if (!found) return std::optional<std::string>();
  const FieldEntry& entry = schema_.get_field_entry(found->field);
  const bool is_json = entry.field_type().kind() == FieldTypeKind::JsonObject;
  // Only JSON fields have inner paths, so a path left over after any other field matches nothing.
  if (!is_json && !found->json_path.empty()) return std::optional<std::string>();
  if (!entry.is_fast()) {
    return make_error(KorvaneError::invalid_argument("Field " + std::string(name) + " is not configured as fast field"));
  }
  // Without an inner path, the column bears the field's own name, even for a JSON field.
  if (!is_json || found->json_path.empty()) return std::optional<std::string>(entry.name());
  JsonPathWriter path;
  path.push(entry.name());
  // The order matters: the field name is pushed before this setting is applied, the path segments
  // after it.
  path.set_expand_dots(entry.field_type().json_object_options()->expand_dots_enabled);
  for (const std::string& segment : json_utils::split_json_path(found->json_path)) path.push(segment);
  return std::optional<std::string>(std::string(path.as_str()));
}

Result<std::optional<TypedU64Column>> FastFieldReaders::u64_column_for_types(
    std::string_view name, std::optional<std::span<const ColumnType>> types) const {
  const std::optional<std::string> column_name = KV_TRY(resolve_field(name));
  if (!column_name) return std::optional<TypedU64Column>();
  for (const DynamicColumnHandle& handle : KV_TRY(columnar_->read_columns(*column_name))) {
    // With no `types` given, the first column is taken whatever its type; otherwise the first
    // whose type is listed, in the order read_columns returns them.
    if (types && std::find(types->begin(), types->end(), handle.column_type()) == types->end()) continue;
    Column<uint64_t> column = KV_TRY(handle.open_as_u64());
    return std::optional<TypedU64Column>(TypedU64Column{std::move(column), handle.column_type()});
  }
  return std::optional<TypedU64Column>();
}

Result<TypedU64Column> FastFieldReaders::u64_column_or_empty(std::string_view name,
                                                             std::optional<std::span<const ColumnType>> types) const {
  std::optional<TypedU64Column> found = KV_TRY(u64_column_for_types(name, types));
  if (found) return std::move(*found);
  return TypedU64Column{Column<uint64_t>::empty(columnar_->num_rows()), ColumnType::U64};
}

Result<std::optional<DynamicColumnHandle>> FastFieldReaders::column_handle(std::string_view name,
                                                                           ColumnType type) const {
  const std::optional<std::string> column_name = KV_TRY(resolve_field(name));
  if (!column_name) return std::optional<DynamicColumnHandle>();
  return KV_TRY(columnar_->read_column(*column_name, type));
}

Result<std::optional<StrColumn>> FastFieldReaders::text_column(std::string_view name) const {
  const std::optional<DynamicColumnHandle> handle = KV_TRY(column_handle(name, ColumnType::Str));
  if (!handle) return std::optional<StrColumn>();
  DynamicColumn column = KV_TRY(handle->open());
  // std::get throws if the column holds another alternative; the handle was requested as Str,
  // which is what this relies on.
  return std::optional<StrColumn>(std::get<StrColumn>(std::move(column)));
}

}  // namespace korvane
