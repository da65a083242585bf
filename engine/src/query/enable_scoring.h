#pragma once

#include "engine/src/query/bm25_statistics.h"
#include "engine/src/schema/schema.h"

namespace korvane {

class Searcher;

// Whether a weight is built to score: with a searcher and the statistics
// it scores with, or without, from a schema and maybe a searcher. Borrows
// everything; lives only for the call to Query::weight.
class EnableScoring {
 public:
  // Requires: `schema` is the searcher's; both outlive the value.
  static EnableScoring enabled(const Searcher& searcher, const Bm25StatisticsProvider& statistics,
                               const Schema& schema) {
    return EnableScoring(&schema, &searcher, &statistics);
  }
  static EnableScoring disabled_from_searcher(const Searcher& searcher, const Schema& schema) {
    return EnableScoring(&schema, &searcher, nullptr);
  }
  // Deletes by query build their weights this way, without a searcher.
  static EnableScoring disabled_from_schema(const Schema& schema) { return EnableScoring(&schema, nullptr, nullptr); }

  const Schema& schema() const { return *schema_; }
  bool is_scoring_enabled() const { return statistics_ != nullptr; }
  // Present when scoring is enabled; may be present without.
  const Searcher* searcher() const { return searcher_; }
  // Present exactly when scoring is enabled.
  const Bm25StatisticsProvider* statistics() const { return statistics_; }

 private:
  EnableScoring(const Schema* schema, const Searcher* searcher, const Bm25StatisticsProvider* statistics)
      : schema_(schema), searcher_(searcher), statistics_(statistics) {}

  const Schema* schema_;
  const Searcher* searcher_;
  const Bm25StatisticsProvider* statistics_;
};

}  // namespace korvane
