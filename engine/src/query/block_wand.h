#pragma once

#include <vector>

#include "common/src/function_ref.h"
#include "engine/src/query/term_scorer.h"

namespace korvane {

// Top-k collection over the union of term scorers that scores a document
// only when the terms' bounds say it could beat the threshold: the terms'
// global bounds pick a pivot document, their block bounds around it
// confirm it. Calls back (doc, summed score) in increasing doc order for
// documents scoring strictly above the threshold in force; the callback
// returns the new threshold. Consumes the scorers.
void block_wand(std::vector<TermScorer> scorers, float threshold, FunctionRef<float(DocId, float)> callback);

}  // namespace korvane
