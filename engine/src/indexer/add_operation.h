#pragma once

#include <cstdint>
#include <vector>

#include "engine/src/schema/compact_document.h"

namespace korvane {

using Opstamp = uint64_t;

// One document to add, with the opstamp that orders it against deletes.
struct AddOperation {
  Opstamp opstamp = 0;
  CompactDocument document;
};

// The element of the operation queue: the writer sends one operation per
// batch; workers skip empty batches.
using AddBatch = std::vector<AddOperation>;

}  // namespace korvane
