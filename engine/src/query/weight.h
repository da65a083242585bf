#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/src/function_ref.h"
#include "common/src/result.h"
#include "engine/src/query/doc_set.h"
#include "engine/src/query/explanation.h"
#include "engine/src/query/scorer.h"

namespace korvane {

class SegmentReader;

// A query bound to one searcher, its statistics gathered. Immutable once
// built: any number of threads may ask it for scorers of any segments at
// once (deletes share one weight across the writer's threads).
//
// The callbacks of the loops run inside the call; the block handed to a
// no-score callback is valid only during that call.
class Weight {
 public:
  virtual ~Weight() = default;

  virtual Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const = 0;
  virtual Result<Explanation> explain(const SegmentReader& segment, DocId doc) const = 0;
  // Matching live documents of the segment.
  virtual Result<uint32_t> count(const SegmentReader& segment) const;
  // Every match, in order, with its score.
  virtual Result<void> for_each(const SegmentReader& segment, FunctionRef<void(DocId, float)> callback) const;
  // Every match in blocks of 64; the last block may be short or empty.
  virtual Result<void> for_each_no_score(const SegmentReader& segment,
                                         FunctionRef<void(std::span<const DocId>)> callback) const;
  // Every match scoring strictly above the threshold; the callback returns
  // the new threshold.
  virtual Result<void> for_each_pruning(float threshold, const SegmentReader& segment,
                                        FunctionRef<float(DocId, float)> callback) const;
  // Whether no score can be NaN. for_each_pruning drops a NaN score, which
  // a top-N buffer would keep, so top-score collection prunes only then.
  virtual bool scores_are_numbers() const { return false; }
};

using WeightPtr = std::unique_ptr<Weight>;

// The default loops over any scorer, for weights that build their own.
void for_each_scorer(Scorer& scorer, FunctionRef<void(DocId, float)> callback);
void for_each_no_score_scorer(DocSet& doc_set, FunctionRef<void(std::span<const DocId>)> callback);
void for_each_pruning_scorer(float threshold, Scorer& scorer, FunctionRef<float(DocId, float)> callback);

}  // namespace korvane
