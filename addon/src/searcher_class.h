#pragma once

#include "addon/src/class_frame.h"
#include "engine/src/core/searcher.h"

namespace korvane::addon {

// Native object of a JavaScript Searcher: one shared handle of a generation
// of segments, which stays as it was whatever commits follow.
struct SearcherObject {
  static constexpr ClassInfo kClass{"Searcher", "node_korvane::searcher::Searcher",
                                    {0x6b6f7276616e6501, 0x7365617263680a01}};
  Searcher searcher;
};

ClassSpec searcher_class();

// doc of the Searcher that is `this`, given the address's segment ordinal
// and document id as two numbers (index.js reads them).
napi_value searcher_doc_at(napi_env env, napi_callback_info info);
// search given a handle of the searcher (see native_handle), then a query
// or a handle of one, then search's options.
napi_value searcher_search_with(napi_env env, napi_callback_info info);

}  // namespace korvane::addon
