#pragma once

#include <string>
#include <string_view>

#include "common/src/result.h"
#include "engine/src/schema/field_type.h"

namespace korvane {

// A field name is valid when it is not empty and does not begin with "-";
// any other text, dots, spaces and non-ASCII included, is allowed.
bool is_valid_field_name(std::string_view name);

// One field of a schema: its name and typed options. A plain value.
class FieldEntry {
 public:
  // The entry, or SchemaError when the name is not valid.
  static Result<FieldEntry> create(std::string name, FieldType field_type);
  // Skips the name rule: a schema read from JSON keeps whatever names it holds.
  static FieldEntry unchecked(std::string name, FieldType field_type) {
    return FieldEntry(std::move(name), std::move(field_type));
  }

  const std::string& name() const { return name_; }
  const FieldType& field_type() const { return field_type_; }

  bool is_indexed() const { return field_type_.is_indexed(); }
  bool is_fast() const { return field_type_.is_fast(); }
  bool is_stored() const { return field_type_.is_stored(); }
  bool has_fieldnorms() const { return field_type_.has_fieldnorms(); }

  bool operator==(const FieldEntry&) const = default;

  // FieldEntry { name: "title", field_type: Str(...) }.
  std::string debug_text() const;

 private:
  FieldEntry(std::string name, FieldType field_type) : name_(std::move(name)), field_type_(std::move(field_type)) {}

  std::string name_;
  FieldType field_type_;
};

}  // namespace korvane
