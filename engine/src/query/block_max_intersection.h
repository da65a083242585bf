#pragma once

#include "common/src/function_ref.h"
#include "engine/src/query/intersection.h"
#include "engine/src/query/term_scorer.h"

namespace korvane {

// The intersection of term scorers, every one held by value.
using TermIntersection = Intersection<TermScorer, TermScorer>;

// Top-k collection over an intersection of term scorers that passes over
// every stretch of documents in which the terms' block bounds, added up,
// cannot beat the threshold, without decoding those blocks. Calls back
// exactly what scoring every common document under the same rising
// threshold would: (doc, score) in increasing doc order for documents
// scoring strictly above the threshold in force; the callback returns the
// new threshold. Consumes the intersection.
void block_max_intersection(TermIntersection& intersection, float threshold,
                            FunctionRef<float(DocId, float)> callback);

}  // namespace korvane
