/*
 * Checks a field's name before building its entry, and prints entries for debugging.
 */
#include "engine/src/schema/field_entry.h"

#include "engine/src/schema/debug_struct.h"

namespace korvane {

// The empty test must come first, since front() needs a character. "-a" is refused, "a-" passes.
bool is_valid_field_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

Result<FieldEntry> FieldEntry::create(std::string name, FieldType field_type) {
  if (!is_valid_field_name(name)) {
    return make_error(KorvaneError::schema_error("Invalid field name: " + debug_quote(name)));
  }
  return FieldEntry(std::move(name), std::move(field_type));
}

std::string FieldEntry::debug_text() const {
  return DebugStruct("FieldEntry").field("name", debug_quote(name_)).field("field_type", field_type_.debug_text()).finish();
}

}  // namespace korvane
