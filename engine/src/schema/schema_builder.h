#pragma once

#include <vector>

#include "common/src/result.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/schema.h"

namespace korvane {

// A schema under construction: fields are appended until build() freezes
// them. Owned and used by one thread at a time.
class SchemaBuilder {
 public:
  SchemaBuilder() = default;
  SchemaBuilder(const SchemaBuilder&) = delete;
  SchemaBuilder& operator=(const SchemaBuilder&) = delete;
  SchemaBuilder(SchemaBuilder&&) = default;
  SchemaBuilder& operator=(SchemaBuilder&&) = default;

  // Appends the entry and returns its id, the number of entries before it.
  // A name already present is refused with SchemaError "Field already
  // exists in schema <name>" and leaves the builder unchanged.
  Result<Field> add_field(FieldEntry entry);

  size_t num_fields() const { return fields_.size(); }

  // Moves the entries into a new shared schema; the builder is left empty.
  Schema build() &&;

 private:
  std::vector<FieldEntry> fields_;
  FieldNameMap fields_map_;
};

}  // namespace korvane
