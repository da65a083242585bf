#pragma once

#include "common/src/spare_pool.h"
#include "engine/src/indexer/add_operation.h"

namespace korvane {

// Batches whose documents the workers have indexed, handed back so that the
// adding thread builds its next documents in their memory: memory taken by
// that thread and freed by a worker cost the one a page fault per few
// documents and the other a wait on the first's heap. One per writer, shared
// with its workers; take() gives the batch given back last, and a worker
// frees those beyond the pool's capacity.
using SpentBatches = SparePool<AddBatch>;

}  // namespace korvane
