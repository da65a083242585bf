#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "engine/src/schema/doc_id.h"
#include "engine/tests/postings/postings_test_util.h"

namespace korvane::test_support {

// A document a pruning walk reported, with its score.
struct Delivery {
  DocId doc;
  float score;
  bool operator==(const Delivery&) const = default;
};

// Keeps the k best scores seen; the threshold is the k-th best once k are
// in, as a top-k collector raises it.
struct TopK {
  size_t k;
  std::priority_queue<float, std::vector<float>, std::greater<float>> best;
  std::vector<Delivery> delivered;
  float operator()(DocId doc, float score) {
    delivered.push_back({doc, score});
    best.push(score);
    if (best.size() > k) best.pop();
    return best.size() == k ? best.top() : -std::numeric_limits<float>::infinity();
  }
};

// `num_docs` distinct documents of [0, max_doc), drawn from `rng`, in order.
inline std::vector<DocId> sample_docs(std::mt19937& rng, uint32_t num_docs, DocId max_doc) {
  std::vector<DocId> docs;
  for (DocId d = 0; d < max_doc; ++d) docs.push_back(d);
  std::shuffle(docs.begin(), docs.end(), rng);
  docs.resize(std::min<size_t>(num_docs, docs.size()));
  std::sort(docs.begin(), docs.end());
  return docs;
}

// What a top-k collector that scores every document of `all`, in order,
// delivers: each score above the threshold it has raised so far.
inline std::vector<Delivery> full_collection(const std::vector<Delivery>& all, size_t k) {
  TopK full{k, {}, {}};
  float threshold = -std::numeric_limits<float>::infinity();
  for (const Delivery& entry : all) {
    if (entry.score > threshold) threshold = full(entry.doc, entry.score);
  }
  return full.delivered;
}

// The entries of `all` scoring strictly above `threshold`.
inline std::vector<Delivery> above(const std::vector<Delivery>& all, float threshold) {
  std::vector<Delivery> out;
  for (const Delivery& entry : all) {
    if (entry.score > threshold) out.push_back(entry);
  }
  return out;
}

// A term over `docs`, in order, each with the frequency `tf_of(doc)`.
template <class TfOf>
TermInput term_over(std::string name, const std::vector<DocId>& docs, TfOf&& tf_of) {
  TermInput term{std::move(name), {}, true};
  for (DocId doc : docs) term.docs.push_back(DocPostings{doc, static_cast<uint32_t>(tf_of(doc)), {}});
  return term;
}

}  // namespace korvane::test_support
