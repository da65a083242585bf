#pragma once

// A schema with one stored field of every type, for the document targets.

#include <string_view>

#include "engine/src/schema/schema.h"
#include "engine/src/schema/schema_json.h"

namespace korvane::fuzz {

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
  static const Schema* schema = new Schema(*parse_schema_json(kSampleSchemaJson));
  return *schema;
}

}  // namespace korvane::fuzz
