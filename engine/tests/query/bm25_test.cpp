/*
 * Checks the BM25 weight against arithmetic written out separately, mostly by comparing float bit
 * patterns rather than by tolerance. A fixed statistics provider supplies token, document and term
 * counts, Bm25Weight::for_terms turns them into a weight, and the tests then read its scores,
 * explanations, boost and length-normalisation table. A rounding step added, dropped or moved in
 * the scoring code therefore shows up as a failure even when the result looks the same in print.
 * The remaining tests cover refused input and averages that are zero, negative, infinite or NaN.
 */
#include "engine/src/query/bm25.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "engine/src/schema/term.h"

namespace korvane {
namespace {

// Answers from memory and ignores the field asked for, so the same totals serve each field.
// Frequencies are keyed by the term's debug text, and a term that was not set counts as held by 0
// documents, not as an error.
class FixedStatistics final : public Bm25StatisticsProvider {
 public:
  FixedStatistics(uint64_t num_tokens, uint64_t num_docs) : num_tokens_(num_tokens), num_docs_(num_docs) {}
  void set_doc_freq(const Term& term, uint64_t doc_freq) { doc_freqs_[term.debug_text()] = doc_freq; }
  // Makes only the document-frequency lookup fail; the two totals still succeed, so a test can
  // tell that this particular error is passed on.
  void fail_doc_freq() { fail_ = true; }

  Result<uint64_t> total_num_tokens(Field) const override { return num_tokens_; }
  Result<uint64_t> total_num_docs() const override { return num_docs_; }
  Result<uint64_t> doc_freq(const Term& term) const override {
    if (fail_) return make_error(KorvaneError::internal_error("stats down"));
    auto it = doc_freqs_.find(term.debug_text());
    return it == doc_freqs_.end() ? 0 : it->second;
  }

 private:
  uint64_t num_tokens_;
  uint64_t num_docs_;
  std::map<std::string, uint64_t> doc_freqs_;
  bool fail_ = false;
};

// Comparing bits is stricter than ==: it tells 0.0 from -0.0, and it lets two NaNs with the same
// pattern count as equal, which == would deny.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// The formula written out step by step in floats, independent of the code.
float reference_score(uint64_t n, uint64_t big_n, uint64_t total_tokens, uint8_t fieldnorm_id, uint32_t tf) {
  // Each step is stored in a volatile float so that it is rounded to 32 bits; otherwise a multiply
  // and an add could be fused, or kept in higher precision, and change the last bit. The
  // subtraction is unsigned, so n must not exceed big_n.
  volatile float d = static_cast<float>(big_n - n);
  volatile float x = (d + 0.5f) / (static_cast<float>(n) + 0.5f);
  volatile float x1 = x + 1.0f;
  // The logarithm is taken in double and rounded once to float. For n = 1 and big_n = 1, x is 0.5
  // / 1.5, x1 is about 1.333 and idf about 0.288.
  volatile float idf = static_cast<float>(std::log(static_cast<double>(x1)));
  volatile float weight = idf * 2.2f;
  volatile float avg = static_cast<float>(total_tokens) / static_cast<float>(big_n);
  volatile float dl = static_cast<float>(id_to_fieldnorm(fieldnorm_id));
  volatile float a = dl * 0.75f;
  volatile float b = a / avg;
  volatile float c = b + 0.25f;
  volatile float norm = c * 1.2f;
  volatile float t = static_cast<float>(tf);
  volatile float denom = norm + t;
  volatile float factor = t / denom;
  return factor * weight;
}

Term term_a() { return Term::from_field_text(Field(0), "a"); }
Term term_b() { return Term::from_field_text(Field(0), "b"); }

TEST(Bm25Test, IdfEdgeValues) {
  // With both counts 0 the ratio is 0.5 / 0.5 = 1, so the idf is log(2) and not a division by
  // zero.
  EXPECT_EQ(bits(bm25_idf(0, 0)), bits(static_cast<float>(std::log(2.0))));
  // When each document holds the term the difference is 0, yet the idf stays above zero: n = 1
  // gives log(1.333), and n = 1000 gives log of about 1.0005.
  for (uint64_t n : {1u, 7u, 1000u}) {
    const float x = 0.5f / (static_cast<float>(n) + 0.5f);
    EXPECT_EQ(bits(bm25_idf(n, n)), bits(static_cast<float>(std::log(static_cast<double>(x + 1.0f))))) << n;
  }
  // The difference is taken in 64 bits before it becomes a float.
  const uint64_t big = (uint64_t{1} << 40) + 1;
  // The difference is exactly 2^40, which a float holds without rounding. Cut to 32 bits it would
  // be 0, and the idf would fall to log(1.333).
  const float d = static_cast<float>(big - 1);
  EXPECT_EQ(bits(bm25_idf(1, big)), bits(static_cast<float>(std::log(static_cast<double>((d + 0.5f) / 1.5f + 1.0f)))));
}

TEST(Bm25Test, ScoresAreBitExactAgainstTheFormula) {
  struct Case {
    uint64_t n, big_n, tokens;
  };
  // Values are n, big_n and tokens. They cover a term in the only document, an ordinary mix, a
  // rare term, a term in nearly all documents, and an average length far below one (3 / 70, about
  // 0.043).
  const Case cases[] = {{1, 1, 1}, {3, 10, 57}, {1, 100000, 1234567}, {999, 1000, 8000}, {50, 70, 3}};
  for (const Case& c : cases) {
    FixedStatistics stats(c.tokens, c.big_n);
    stats.set_doc_freq(term_a(), c.n);
    Term terms[] = {term_a()};
    Result<Bm25Weight> weight = Bm25Weight::for_terms(stats, terms);
    ASSERT_TRUE(weight.has_value());
    // 255 is 15 times 17, so the steps reach both the first and the last fieldnorm id.
    for (int id = 0; id < 256; id += 17) {
      for (uint32_t tf : {1u, 2u, 3u, 17u, 255u, 100000u}) {
        const uint8_t fid = static_cast<uint8_t>(id);
        const float want = reference_score(c.n, c.big_n, c.tokens, fid, tf);
        EXPECT_EQ(bits(weight->score(fid, tf)), bits(want)) << c.n << " " << c.big_n << " " << id << " " << tf;
        // The root of the explanation must carry the very score, not a value recomputed with
        // different rounding.
        EXPECT_EQ(bits(weight->explain(fid, tf).value()), bits(want));
      }
    }
  }
}

TEST(Bm25Test, OneDocumentOfAverageLength) {
  // One document of 4 tokens, fieldnorm id 4 = the average.
  FixedStatistics stats(4, 1);
  stats.set_doc_freq(term_a(), 1);
  Term terms[] = {term_a()};
  Bm25Weight weight = Bm25Weight::for_terms(stats, terms).value();
  const float idf = bm25_idf(1, 1);
  // At average length the length factor is 0.75 + 0.25 = 1, so the norm stays 1.2 and a single
  // occurrence gives 1 / 2.2. Multiplied by 2.2 this is about the idf, but rounding may differ,
  // hence the full expression.
  EXPECT_EQ(bits(weight.score(4, 1)), bits((1.0f / (1.2f + 1.0f)) * (idf * 2.2f)));
}

TEST(Bm25Test, ExplanationTree) {
  // 12 tokens over 4 documents make the average length of 3 expected below.
  FixedStatistics stats(12, 4);
  stats.set_doc_freq(term_a(), 3);
  Term terms[] = {term_a()};
  Bm25Weight weight = Bm25Weight::for_terms(stats, terms).value();
  Explanation e = weight.explain(2, 1);
  EXPECT_EQ(e.description(), "TermQuery, product of...");
  // Stops here if there are no details, because the next line dereferences the optional.
  ASSERT_TRUE(e.details().has_value());
  const auto& details = *e.details();
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0].description(), "(K1+1)");
  EXPECT_EQ(details[0].value(), 2.2f);
  EXPECT_EQ(details[1].description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  ASSERT_EQ(details[1].details()->size(), 2u);
  EXPECT_EQ((*details[1].details())[0].description(), "n, number of docs containing this term");
  EXPECT_EQ((*details[1].details())[0].value(), 3.0f);
  EXPECT_EQ((*details[1].details())[1].description(), "N, total number of docs");
  EXPECT_EQ((*details[1].details())[1].value(), 4.0f);
  EXPECT_EQ(details[2].description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  // Order matters, since the loop compares by position. Together these values give 1 / (1 + 1.2 *
  // (0.25 + 0.75 * 2 / 3)) = 1 / 1.9.
  const std::vector<std::pair<std::string, float>> freq_parts = {
      {"freq, occurrences of term within document", 1.0f},
      {"k1, term saturation parameter", 1.2f},
      {"b, length normalization parameter", 0.75f},
      {"dl, length of field", 2.0f},
      {"avgdl, average length of field", 3.0f}};
  ASSERT_EQ(details[2].details()->size(), freq_parts.size());
  for (size_t i = 0; i < freq_parts.size(); ++i) {
    EXPECT_EQ((*details[2].details())[i].description(), freq_parts[i].first);
    EXPECT_EQ((*details[2].details())[i].value(), freq_parts[i].second);
  }
}

TEST(Bm25Test, SeveralTermsSumTheirIdfWithoutDetails) {
  FixedStatistics stats(100, 10);
  stats.set_doc_freq(term_a(), 2);
  stats.set_doc_freq(term_b(), 5);
  Term terms[] = {term_a(), term_b()};
  Bm25Weight weight = Bm25Weight::for_terms(stats, terms).value();
  EXPECT_EQ(weight.idf_explanation().description(), "idf");
  EXPECT_FALSE(weight.idf_explanation().details().has_value());
  // The idfs are added in the order of the terms: log(4.4) for 2 of 10 documents plus log(2) for 5
  // of 10, about 2.175.
  EXPECT_EQ(bits(weight.idf_explanation().value()), bits(bm25_idf(2, 10) + bm25_idf(5, 10)));
}

TEST(Bm25Test, BoostDoublesScoresAndKeepsTheIdf) {
  FixedStatistics stats(30, 10);
  stats.set_doc_freq(term_a(), 4);
  Term terms[] = {term_a()};
  Bm25Weight weight = Bm25Weight::for_terms(stats, terms).value();
  Bm25Weight boosted = weight.boost_by(2.0f);
  // Exact equality is fair here because doubling a float only changes its exponent. The unboosted
  // weight is read after boost_by, so boosting must leave it as it was.
  EXPECT_EQ(boosted.score(7, 3), 2.0f * weight.score(7, 3));
  EXPECT_EQ(boosted.idf_explanation().value(), weight.idf_explanation().value());
  EXPECT_EQ(boosted.average_fieldnorm(), weight.average_fieldnorm());
  // The upper bound is the score at the last fieldnorm id with a very large term count, and it has
  // to grow with the boost.
  EXPECT_EQ(boosted.max_score(), weight.score(255, 2013265944u) * 2.0f);
  EXPECT_EQ(bits(weight.max_score()), bits(weight.score(255, 2013265944u)));
}

TEST(Bm25Test, RefusalsAreErrors) {
  FixedStatistics stats(10, 3);
  EXPECT_EQ(Bm25Weight::for_terms(stats, {}).error().message(), "Internal error: 'Bm25 requires at least one term'");
  // Same text but different fields: one weight has a single average length, so terms of two fields
  // are refused.
  Term mixed[] = {term_a(), Term::from_field_text(Field(1), "a")};
  EXPECT_EQ(Bm25Weight::for_terms(stats, mixed).error().kind(), KorvaneError::Kind::InternalError);
  // 4 documents with the term out of 3 would make the unsigned difference N - n wrap around, so
  // this must be an error.
  stats.set_doc_freq(term_a(), 4);
  Term one[] = {term_a()};
  EXPECT_EQ(Bm25Weight::for_terms(stats, one).error().kind(), KorvaneError::Kind::InternalError);
  FixedStatistics failing(10, 3);
  failing.fail_doc_freq();
  // The provider's own error comes through; text() is the bare text, without the prefix that
  // message() puts before it above.
  EXPECT_EQ(*Bm25Weight::for_terms(failing, one).error().text(), "stats down");
}

// Every entry of the length-normalisation table, step by step in floats.
TEST(Bm25Test, TfCacheEntriesAreBitExactAgainstTheFormula) {
  // Besides ordinary averages, the list drives the division to its limits. An infinite average
  // leaves 0.25 * 1.2 = 0.3 for a finite length, a tiny one can overflow to infinity, and zero
  // turns a zero length into NaN.
  const float averages[] = {1.0f, 3.7f, 17.25f, 1e-30f, std::numeric_limits<float>::denorm_min(), 1e30f,
                            std::numeric_limits<float>::infinity(), 0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()};
  for (float average : averages) {
    const std::array<float, 256> cache = bm25_tf_cache(average);
    for (int id = 0; id < 256; ++id) {
      volatile float dl = static_cast<float>(id_to_fieldnorm(static_cast<uint8_t>(id)));
      volatile float a = dl * 0.75f;
      volatile float b = a / average;
      volatile float c = b + 0.25f;
      volatile float norm = c * 1.2f;
      // NaN entries have to match too, which only the comparison of bits allows.
      EXPECT_EQ(bits(cache[id]), bits(norm)) << average << " " << id;
    }
  }
}

// Whether every score is finite is read off the first and last cache entries
// for a positive average; it must agree with looking at every entry.
TEST(Bm25Test, FinitenessAgreesWithEveryCacheEntry) {
  const float averages[] = {1.0f,
                            3.7f,
                            1e-30f,
                            std::numeric_limits<float>::denorm_min(),
                            1e30f,
                            std::numeric_limits<float>::infinity(),
                            0.0f,
                            -0.0f,
                            -2.0f,
                            std::numeric_limits<float>::quiet_NaN()};
  for (float average : averages) {
    const Bm25Weight weight(Explanation("idf", 1.0f), average);
    bool every = true;
    // Both comparisons are false for NaN, so a NaN entry counts as not finite. Negative entries
    // are rejected as well: with average -2 a length of 2 gives (-0.75 + 0.25) * 1.2 = -0.6.
    for (float entry : weight.tf_cache()) every &= entry >= 0.0f && entry <= std::numeric_limits<float>::max();
    EXPECT_EQ(weight.scores_are_finite(), every) << average;
  }
  // Pins one answer of each kind, so the agreement above cannot rest on a single constant result.
  EXPECT_TRUE(Bm25Weight(Explanation("idf", 1.0f), 3.7f).scores_are_finite());
  EXPECT_FALSE(Bm25Weight(Explanation("idf", 1.0f), std::numeric_limits<float>::denorm_min()).scores_are_finite());
}

}  // namespace
}  // namespace korvane
