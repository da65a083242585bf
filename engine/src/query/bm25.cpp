/*
 * Computes BM25 weights from collection statistics and explains the scores they give. for_terms()
 * turns token and document counts into an average field length and an idf, from which the
 * constructor derives the weight and a cache of length terms indexed by fieldnorm id. A score is
 * then the weight times tf / (cache + tf), as explain() shows.
 */
#include "engine/src/query/bm25.h"

#include <algorithm>
#include <limits>

#include "engine/src/schema/term.h"

namespace korvane {

Bm25Weight::Bm25Weight(float idf, uint64_t doc_freq, uint64_t doc_count, float average_fieldnorm)
    : idf_(idf),
      doc_freq_(doc_freq),
      doc_count_(doc_count),
      weight_(idf * kBm25K1PlusOne),
      average_fieldnorm_(average_fieldnorm),
      cache_(bm25_tf_cache(average_fieldnorm)) {
  // NaN fails both comparisons, so it counts as not finite, as infinity does.
  auto finite = [](float entry) { return entry >= 0.0f && entry <= std::numeric_limits<float>::max(); };
  if (average_fieldnorm > 0.0f) {
    // Every step of an entry is monotone in the field length, which grows
    // with the id, and none can make NaN: the first and last entries bound
    // the others.
    cache_finite_ = finite(cache_.front()) && finite(cache_.back());
  } else {
    // An average of zero, below zero or NaN (0 tokens over 0 documents) breaks that argument, so
    // the entries are tested one by one.
    cache_finite_ = std::all_of(cache_.begin(), cache_.end(), finite);
  }
}

// The zero counts do not reach idf_explanation(), which returns the stored explanation instead;
// copies of the weight share it.
Bm25Weight::Bm25Weight(Explanation idf_explanation, float average_fieldnorm)
    : Bm25Weight(idf_explanation.value(), 0, 0, average_fieldnorm) {
  idf_explanation_ = std::make_shared<const Explanation>(std::move(idf_explanation));
}

Explanation Bm25Weight::idf_explanation() const {
  if (idf_explanation_) return *idf_explanation_;
  Explanation idf("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", idf_);
  idf.add_const("n, number of docs containing this term", static_cast<float>(doc_freq_));
  idf.add_const("N, total number of docs", static_cast<float>(doc_count_));
  return idf;
}

Result<Bm25Weight> Bm25Weight::for_terms(const Bm25StatisticsProvider& statistics, std::span<const Term> terms) {
  if (terms.empty()) return make_error(KorvaneError::internal_error("Bm25 requires at least one term"));
  const Field field = terms[0].field();
  for (const Term& term : terms) {
    if (term.field() != field) return make_error(KorvaneError::internal_error("All terms must belong to the same field."));
  }
  const uint64_t total_num_tokens = KV_TRY(statistics.total_num_tokens(field));
  const uint64_t total_num_docs = KV_TRY(statistics.total_num_docs());
  const float average_fieldnorm = static_cast<float>(total_num_tokens) / static_cast<float>(total_num_docs);

  auto checked_doc_freq = [&](const Term& term) -> Result<uint64_t> {
    const uint64_t doc_freq = KV_TRY(statistics.doc_freq(term));
    // The idf takes N - n, so n must not exceed N.
    if (doc_freq > total_num_docs) {
      return make_error(KorvaneError::internal_error("A term's document frequency " + std::to_string(doc_freq) +
                                                     " exceeds the number of documents " +
                                                     std::to_string(total_num_docs) + "."));
    }
    return doc_freq;
  };

  if (terms.size() == 1) {
    const uint64_t doc_freq = KV_TRY(checked_doc_freq(terms[0]));
    return Bm25Weight(bm25_idf(doc_freq, total_num_docs), doc_freq, total_num_docs, average_fieldnorm);
  }
  // Several terms are weighted as one unit by the sum of their idfs; a term listed twice adds its
  // idf twice.
  float idf_sum = 0.0f;
  for (const Term& term : terms) {
    const uint64_t doc_freq = KV_TRY(checked_doc_freq(term));
    idf_sum += bm25_idf(doc_freq, total_num_docs);
  }
  return Bm25Weight(Explanation("idf", idf_sum), average_fieldnorm);
}

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const float tf = static_cast<float>(term_freq);
  // With a cached length term of 1.5 and tf 3 this is 3 / 4.5, about 0.67. More occurrences bring
  // it closer to 1, so a positive weight caps the score.
  const float tf_factor = tf / (cache_[fieldnorm_id] + tf);
  Explanation freq("freq / (freq + k1 * (1 - b + b * dl / avgdl))", tf_factor);
  freq.add_const("freq, occurrences of term within document", tf);
  freq.add_const("k1, term saturation parameter", kBm25K1);
  freq.add_const("b, length normalization parameter", kBm25B);
  freq.add_const("dl, length of field", static_cast<float>(FIELD_NORMS_TABLE[fieldnorm_id]));
  freq.add_const("avgdl, average length of field", average_fieldnorm_);

  // weight_ already contains idf times K1 + 1, so the three details below multiply to this value,
  // apart from rounding.
  Explanation result("TermQuery, product of...", weight_ * tf_factor);
  result.add_const("(K1+1)", kBm25K1PlusOne);
  result.add_detail(idf_explanation());
  result.add_detail(std::move(freq));
  return result;
}

}  // namespace korvane
