#pragma once

// Searchers and scoring for tests that search an index they wrote.

#include "engine/src/core/searcher.h"
#include "engine/src/index/index.h"
#include "engine/src/query/enable_scoring.h"
#include "engine/src/reader/index_reader.h"

namespace korvane::test_support {

// A searcher over the index as its meta.json lists it now.
inline Searcher manual_searcher(const Index& index) {
  return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into().value().searcher();
}

// Scoring with the searcher's own statistics, or none.
inline EnableScoring scoring_of(const Searcher& searcher, bool enabled) {
  return enabled ? EnableScoring::enabled(searcher, searcher, searcher.schema())
                 : EnableScoring::disabled_from_schema(searcher.schema());
}

}  // namespace korvane::test_support
