#pragma once

#include <string>
#include <string_view>

#include "common/src/json_error.h"
#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "engine/src/schema/schema.h"

namespace korvane {

// The JSON form of a schema: an array of {"name", "type", "options"} objects
// in field id order. meta.json embeds it, and the add-on's Schema.toJSON
// and Schema.fromJson write and read it.

// Writes the schema as the next value of `writer`, in the writer's layout.
void write_schema_json(JsonWriter& writer, const Schema& schema);
// The schema alone as JSON text: compact for toJSON, pretty as in meta.json.
std::string schema_json_text(const Schema& schema, JsonLayout layout = JsonLayout::Compact);

// Reads the schema value at the reader's position. Option members may come
// in any order and many have defaults; every refusal is a JsonError placed
// where it was noticed (for "type" and "options", the end of their entry).
// A duplicate field name is refused too.
JsonResult<Schema> read_schema_json(JsonReader& reader);
// Reads a text that holds exactly one schema value.
JsonResult<Schema> parse_schema_json(std::string_view text);

}  // namespace korvane
