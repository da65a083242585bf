#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>

#include "common/src/result.h"
#include "engine/src/fieldnorm/bm25_length_norm.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "engine/src/query/bm25_statistics.h"
#include "engine/src/query/explanation.h"

namespace korvane {

class Term;

// Scores are reproducible bit for bit: every step is a 32-bit float
// operation in a fixed order (the build keeps contraction off), and the
// logarithm is the double one rounded to float.

// log(1 + (N - n + 0.5) / (n + 0.5)). Requires: doc_count >= doc_freq (a
// larger doc_freq is treated as doc_count).
inline float bm25_idf(uint64_t doc_freq, uint64_t doc_count) {
  const float others = static_cast<float>(doc_count >= doc_freq ? doc_count - doc_freq : 0);
  const float x = (others + 0.5f) / (static_cast<float>(doc_freq) + 0.5f);
  return static_cast<float>(std::log(static_cast<double>(x + 1.0f)));
}

// The BM25 weight of one term (or of several terms of one field, as a
// phrase): the factor idf x (k1 + 1) x boost and the length-normalisation
// table for the field's average length. A plain value, cheap to copy (the
// idf explanation is shared, or made from the counts when asked); safe to
// share between threads.
//
// Anything with `score(fieldnorm_id, term_freq)` and `max_score()` can
// bound postings blocks; this is the one the engine scores with.
class Bm25Weight {
 public:
  // weight = idf explanation's value x 2.2.
  Bm25Weight(Explanation idf_explanation, float average_fieldnorm);

  // The statistics of `terms` over the provider's segments. Requires: at
  // least one term, all of one field (InternalError otherwise); a doc_freq
  // above the document count is InternalError too.
  static Result<Bm25Weight> for_terms(const Bm25StatisticsProvider& statistics, std::span<const Term> terms);

  // The same weight with its factor multiplied by `boost`.
  Bm25Weight boost_by(float boost) const {
    Bm25Weight boosted = *this;
    boosted.weight_ = boost * weight_;
    return boosted;
  }

  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return (tf / (cache_[fieldnorm_id] + tf)) * weight_;
  }
  // The bound of every score: the longest field with the largest frequency.
  float max_score() const { return score(255, FIELD_NORMS_TABLE[255]); }

  // "TermQuery, product of..." with the (K1+1), idf and frequency factors;
  // its value equals score() bit for bit.
  Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  // Whether every score is a finite number, so none is NaN.
  bool scores_are_finite() const { return std::isfinite(weight_) && cache_finite_; }

  float weight() const { return weight_; }
  float average_fieldnorm() const { return average_fieldnorm_; }
  const std::array<float, 256>& tf_cache() const { return cache_; }
  // The idf factor's explanation, a single term's made only when asked.
  Explanation idf_explanation() const;

 private:
  // A single term's weight: its idf explanation comes from the counts.
  Bm25Weight(float idf, uint64_t doc_freq, uint64_t doc_count, float average_fieldnorm);

  // Null for a single term's weight.
  std::shared_ptr<const Explanation> idf_explanation_;
  float idf_;
  uint64_t doc_freq_ = 0;
  uint64_t doc_count_ = 0;
  float weight_;
  float average_fieldnorm_;
  std::array<float, 256> cache_;
  // Every cache entry is finite and not negative: asked once per segment
  // searched, so known from the start.
  bool cache_finite_;
};

}  // namespace korvane
