#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/enable_scoring.h"

// Apart from the rest of the writer, so that a program that never deletes
// does not link the query classes.

namespace korvane {

Result<Opstamp> IndexWriter::delete_query(const Query& query) {
  WeightPtr weight = KV_TRY(query.weight(EnableScoring::disabled_from_schema(inner_->index.schema())));
  std::lock_guard order(inner_->delete_order);
  const Opstamp opstamp = inner_->stamper->stamp();
  inner_->services.deletes->push(opstamp, std::shared_ptr<const Weight>(std::move(weight)));
  return opstamp;
}

}  // namespace korvane
