#pragma once

#include <cstdint>

#include "common/src/result.h"
#include "engine/src/schema/field.h"

namespace korvane {

class Term;

// Corpus statistics a BM25 weight is built from, summed over all segments
// of a searcher; deleted documents are counted, as the dictionaries do.
class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  // Tokens indexed in `field`.
  virtual Result<uint64_t> total_num_tokens(Field field) const = 0;
  // Documents (max_doc of every segment).
  virtual Result<uint64_t> total_num_docs() const = 0;
  // Documents whose postings hold `term`.
  virtual Result<uint64_t> doc_freq(const Term& term) const = 0;
};

}  // namespace korvane
