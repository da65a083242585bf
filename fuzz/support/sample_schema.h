/*
 * Gives the document targets one shared schema and a way to take a document's values out of it.
 * The schema is parsed from the JSON text on the first call and reused by later ones, so running
 * many inputs costs one parse. The value reader walks the document's field list and turns each
 * view into an owned value, keeping order and repeats.
 */
#pragma once

// For the document targets: a schema with one stored field of every type,
// and the values a document holds.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/schema_json.h"
#include "fuzz/support/fuzz_support.h"

namespace korvane::fuzz {

// Must stay a text that parse_schema_json accepts, because sample_schema() dereferences the result
// directly.
inline constexpr std::string_view kSampleSchemaJson = R"([
  {"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},
  {"name":"count","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":true,"coerce":true}},
  {"name":"delta","type":"i64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"ratio","type":"f64","options":{"indexed":false,"fieldnorms":true,"fast":false,"stored":true}},
  {"name":"flag","type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},
  {"name":"when","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true,"precision":"nanoseconds"}},
  {"name":"tag","type":"facet","options":{"stored":true}},
  {"name":"blob","type":"bytes","options":{"indexed":false,"fieldnorms":false,"fast":true,"stored":true}},
  {"name":"attrs","type":"json_object","options":{"stored":true,"indexing":null,"fast":true,"expand_dots_enabled":false}},
  {"name":"addr","type":"ip_addr","options":{"fast":true,"stored":true,"indexed":true,"fieldnorms":false}}
])";

inline const Schema& sample_schema() {
  // Initialized once, even with concurrent first calls, and never deleted, so the returned
  // reference stays valid until the process ends, static destructors included.
  static const Schema* schema = new Schema(*parse_schema_json(kSampleSchemaJson));
  return *schema;
}

// The document's values in order, as (field id, value), those of field ids
// from `field_limit` on left out.
inline std::vector<std::pair<uint32_t, OwnedValue>> owned_values(const CompactDocument& document,
                                                                  uint32_t field_limit = UINT32_MAX) {
  std::vector<std::pair<uint32_t, OwnedValue>> values;
  for (auto [field, value] : document.field_values()) {
    // The limit is exclusive: with 3, ids 0, 1 and 2 are kept. Skipping comes before read_value,
    // so values left out are neither read nor checked.
    if (field >= field_limit) continue;
    auto view = document.read_value(value);
    // A listed value that cannot be read is a broken property, not one to skip; the check also
    // guards the dereference below.
    FUZZ_CHECK(view.has_value());
    values.emplace_back(field, view->to_owned());
  }
  return values;
}

}  // namespace korvane::fuzz
