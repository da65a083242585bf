#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/src/result.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/field_entry.h"

namespace korvane {

// Name map of a schema; looks up string_views without building a string.
struct FieldNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};
using FieldNameMap = std::unordered_map<std::string, Field, FieldNameHash, std::equal_to<>>;

// A schema field named by a path, and the rest of the path inside it. The
// path views the text given to find_field and lives as long as that text.
struct FieldAndPath {
  Field field;
  std::string_view json_path;
  bool operator==(const FieldAndPath&) const = default;
};

// The fixed, ordered list of fields of an index. A shared handle to
// immutable contents: copies are cheap and safe to use from any thread.
class Schema {
 public:
  // A schema without fields.
  Schema();

  size_t num_fields() const { return inner_->fields.size(); }
  // The entries in field id order; valid while any handle of this schema lives.
  std::span<const FieldEntry> fields() const { return inner_->fields; }

  // Requires: field.id < num_fields().
  const FieldEntry& get_field_entry(Field field) const;
  // The entry of an id read from outside; null for an id this schema lacks.
  const FieldEntry* find_field_entry(Field field) const;
  // Requires: field.id < num_fields(). Valid while the schema lives.
  const std::string& get_field_name(Field field) const { return get_field_entry(field).name(); }

  // Exact, case-sensitive lookup; FieldNotFound with the name on a miss.
  Result<Field> get_field(std::string_view name) const;
  // The same lookup without an error value.
  std::optional<Field> field_by_name(std::string_view name) const;

  // Resolves a field name that may go on into a JSON path ("attrs.color").
  // The longest prefix ending before an unescaped "." that names a field
  // wins; a "\" escapes the character after it, and a prefix is also tried
  // with its escapes resolved, so a\.b.c finds the field "a.b" with path c.
  // The path keeps its escapes.
  std::optional<FieldAndPath> find_field(std::string_view full_path) const;

  // Same contents: the entries pairwise equal in order.
  bool operator==(const Schema& other) const;

  // Schema(InnerSchema { fields: [...], fields_map: {...} }). The map's order
  // is the hash map's own.
  std::string debug_text() const;

 private:
  friend class SchemaBuilder;
  struct Inner {
    std::vector<FieldEntry> fields;
    FieldNameMap fields_map;
  };
  explicit Schema(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<const Inner> inner_;
};

}  // namespace korvane
