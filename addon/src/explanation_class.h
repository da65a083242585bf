#pragma once

#include "addon/src/class_frame.h"
#include "engine/src/query/explanation.h"

namespace korvane::addon {

// Native object of a JavaScript Explanation: a snapshot of one score
// explanation tree, owned alone; it refers to no searcher or query.
struct ExplanationObject {
  static constexpr ClassInfo kClass{"Explanation", "node_korvane::explanation::Explanation",
                                    {0x6b6f7276616e6501, 0x6578706c61696e01}};
  Explanation explanation;
};

ClassSpec explanation_class();

}  // namespace korvane::addon
