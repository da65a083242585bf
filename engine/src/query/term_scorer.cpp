#include "engine/src/query/term_scorer.h"

namespace korvane {

void for_each_pruning_term(float threshold, TermScorer& scorer, FunctionRef<float(DocId, float)> callback) {
  DocId doc = scorer.doc();
  while (doc != TERMINATED) {
    if (threshold > scorer.block_max_score()) {
      const DocId last = scorer.last_doc_in_block();
      // A bound past the last document, or one that does not move forward
      // (damaged skip data), ends the walk.
      if (last >= TERMINATED || last < doc) break;
      doc = last;
    } else {
      doc = scorer.seek(doc);
      while (doc != TERMINATED) {
        const float score = scorer.score();
        if (score > threshold) threshold = callback(doc, score);
        if (doc == scorer.last_doc_in_block()) break;
        doc = scorer.advance();
      }
      if (doc == TERMINATED) break;
    }
    doc = doc + 1;
    scorer.shallow_seek(doc);
  }
}

}  // namespace korvane
