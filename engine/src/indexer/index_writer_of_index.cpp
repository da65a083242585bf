/*
 * Leases the writer first, so that a refused lease returns its error before any writer is built,
 * then moves the lease into the new writer.
 */
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/segment_updater.h"

namespace korvane {

Result<IndexWriter> Index::writer(uint64_t num_threads, uint64_t overall_memory_budget) const {
  IndexWriterLease lease = KV_TRY(lease_writer(num_threads, overall_memory_budget));
  return IndexWriter::from_lease(*this, std::move(lease), segment_updater_services());
}

}  // namespace korvane
