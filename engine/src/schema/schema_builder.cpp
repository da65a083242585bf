/*
 * Collects fields and hands them to an immutable Schema, keeping the entry list and the name map
 * in step.
 */
#include "engine/src/schema/schema_builder.h"

#include <cstdint>
#include <limits>

namespace korvane {

Result<Field> SchemaBuilder::add_field(FieldEntry entry) {
  if (fields_.size() >= std::numeric_limits<uint32_t>::max()) {
    return make_error(KorvaneError::schema_error("Too many fields in schema"));
  }
  Field field(static_cast<uint32_t>(fields_.size()));
  // Inserting doubles as the duplicate check, and must use the name before the entry is moved
  // away.
  auto [it, inserted] = fields_map_.try_emplace(entry.name(), field);
  if (!inserted) {
    return make_error(KorvaneError::schema_error("Field already exists in schema " + entry.name()));
  }
  fields_.push_back(std::move(entry));
  return field;
}

Schema SchemaBuilder::build() && {
  auto inner = std::make_shared<Schema::Inner>();
  inner->fields = std::move(fields_);
  inner->fields_map = std::move(fields_map_);
  // Moved-from containers have unspecified contents, so they are emptied explicitly.
  fields_.clear();
  fields_map_.clear();
  return Schema(std::move(inner));
}

}  // namespace korvane
