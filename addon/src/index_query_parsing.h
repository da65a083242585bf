#pragma once
// Index.parseQuery and Index.parseQueryLenient: one query parser per call,
// set up from the index's schema and analyzers and the call's options.
#include "addon/src/class_frame.h"
#include "addon/src/index_class.h"

namespace korvane::addon {

// (query, defaultFieldNames?, fieldBoosts?, fuzzyFields?) -> Query, or
// throws the first parser error's display text.
Js<napi_value> parse_query(const Call& call, IndexObject& self);
// The same arguments -> [Query, string[]], the errors as debug texts.
Js<napi_value> parse_query_lenient(const Call& call, IndexObject& self);

}  // namespace korvane::addon
