/*
 * Looks up fields by id, by name or by a path that runs on into a JSON object. Every method reads
 * the shared constant Inner, where a field's id is its index in `fields` and fields_map leads from
 * name to id. find_field builds on field_by_name, trying several prefixes of the path.
 */
#include "engine/src/schema/schema.h"

#include <cstdint>

#include "common/src/assert.h"
#include "engine/src/schema/debug_struct.h"

namespace korvane {

// Even an empty schema allocates its contents, so the methods can use inner_ without a null check.
Schema::Schema() : inner_(std::make_shared<const Inner>()) {}

const FieldEntry& Schema::get_field_entry(Field field) const {
  KV_ASSERT(field.id < inner_->fields.size(), "assertion failed: field id of this schema");
  return inner_->fields[field.id];
}

const FieldEntry* Schema::find_field_entry(Field field) const {
  if (field.id >= inner_->fields.size()) return nullptr;
  return &inner_->fields[field.id];
}

std::optional<Field> Schema::field_by_name(std::string_view name) const {
  auto it = inner_->fields_map.find(name);
  if (it == inner_->fields_map.end()) return std::nullopt;
  return it->second;
}

Result<Field> Schema::get_field(std::string_view name) const {
  if (std::optional<Field> field = field_by_name(name)) return *field;
  return make_error(KorvaneError::field_not_found(std::string(name)));
}

namespace {

// The text with every escaping "\" dropped and the character after it kept.
std::string unescape_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      // A "\" at the very end escapes nothing and is dropped.
      if (i == text.size()) break;
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::optional<FieldAndPath> Schema::find_field(std::string_view full_path) const {
  // The whole text is tried first, so a field named "a.b" wins over a field "a" with path "b".
  if (std::optional<Field> field = field_by_name(full_path)) return FieldAndPath{*field, std::string_view()};

  // Continuation bytes of UTF-8 never equal "\" or ".", so a byte walk is exact.
  std::vector<size_t> dots;
  for (size_t i = 0; i < full_path.size(); ++i) {
    if (full_path[i] == '\\') {
      // Steps over the escaped character, so an escaped "." is not taken as a split point.
      ++i;
    } else if (full_path[i] == '.') {
      dots.push_back(i);
    }
  }
  // Going from the last dot gives the longest prefix first: "a.b.c" tries "a.b" with path "c",
  // then "a" with path "b.c".
  for (auto it = dots.rbegin(); it != dots.rend(); ++it) {
    std::string_view prefix = full_path.substr(0, *it);
    std::string_view json_path = full_path.substr(*it + 1);
    // The prefix as spelled comes before its unescaped form, so a field whose name really contains
    // "\" can be found.
    if (std::optional<Field> field = field_by_name(prefix)) return FieldAndPath{*field, json_path};
    if (prefix.find('\\') == std::string_view::npos) continue;  // unescaping would change nothing
    if (std::optional<Field> field = field_by_name(unescape_path(prefix))) return FieldAndPath{*field, json_path};
  }
  return std::nullopt;
}

bool Schema::operator==(const Schema& other) const {
  // Handles sharing the same contents are equal without comparing entries.
  if (inner_ == other.inner_) return true;
  return inner_->fields == other.inner_->fields;
}

std::string Schema::debug_text() const {
  std::string fields = "[";
  for (size_t i = 0; i < inner_->fields.size(); ++i) {
    if (i > 0) fields += ", ";
    fields += inner_->fields[i].debug_text();
  }
  fields += "]";

  std::string fields_map = "{";
  bool first = true;
  for (const auto& [name, field] : inner_->fields_map) {
    if (!first) fields_map += ", ";
    first = false;
    fields_map += debug_quote(name);
    fields_map += ": ";
    fields_map += field.debug_text();
  }
  fields_map += "}";

  return debug_wrapper("Schema", DebugStruct("InnerSchema").field("fields", fields).field("fields_map", fields_map).finish());
}

}  // namespace korvane
