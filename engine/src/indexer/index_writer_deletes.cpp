#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/enable_scoring.h"
#include "engine/src/query/term_query.h"

namespace korvane {

Result<Opstamp> IndexWriter::delete_query(const Query& query) {
  WeightPtr weight = KV_TRY(query.weight(EnableScoring::disabled_from_schema(inner_->index.schema())));
  // Documents added before the delete reach the workers first; the delete
  // still reaches them by opstamp, whatever the order.
  (void)inner_->send_pending();
  std::lock_guard order(inner_->delete_order);
  const Opstamp opstamp = inner_->stamper->stamp();
  inner_->services.deletes->push(opstamp, std::shared_ptr<const Weight>(std::move(weight)));
  return opstamp;
}

Opstamp IndexWriter::delete_term(Term term) {
  TermQuery query(std::move(term), IndexOption::Basic);
  Result<Opstamp> queued = delete_query(query);
  if (queued) return *queued;
  return inner_->stamper->stamp();
}

}  // namespace korvane
