/*
 * Holds the steps of automaton matching that do not depend on the automaton's type. The weight's
 * scorer() limits its term stream with prefix_end() and calls insert_term_docs() for each accepted
 * term on one shared bit set, so a document found under several terms counts once.
 */
#include "engine/src/query/automaton_weight.h"

namespace korvane {

std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> end(bytes.begin(), bytes.end());
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  // {0x61, 0xFF} becomes {0x62}, while {0xFF, 0xFF} has no upper bound and the caller leaves its
  // range open.
  if (end.empty()) return std::nullopt;
  ++end.back();
  return end;
}

Result<void> insert_term_docs(const InvertedIndexReader& inverted_index, const TermInfo& term_info, BitSet& docs) {
  BlockSegmentPostings block = KV_TRY(inverted_index.read_block_postings(term_info, IndexOption::Basic));
  const uint32_t max_value = docs.max_value();
  for (std::span<const uint32_t> ids = block.docs(); !ids.empty(); block.advance(), ids = block.docs()) {
    for (uint32_t doc : ids) {
      // The reader stops at ids past its segment's max_doc; this guards a
      // bit set of another size.
      if (doc >= max_value) return make_error(IoError::invalid_data("Postings hold a document past max_doc."));
      docs.insert(doc);
    }
  }
  // A damaged list ends the loop just like a finished one, so without this check a partial set
  // would pass as complete.
  if (block.corrupted()) return make_error(IoError::invalid_data("The postings of a term are damaged."));
  return {};
}

Result<Explanation> explain_bit_set_match(Result<ScorerPtr> scorer, DocId doc, const char* description,
                                          bool does_not_exist_text) {
  ScorerPtr built = KV_TRY(std::move(scorer));
  // A scorer already past doc cannot match it, and testing that first keeps seek() from being
  // asked to go backwards.
  if (doc < TERMINATED && built->doc() <= doc && built->seek(doc) == doc) return Explanation(description, 1.0f);
  return make_error(
      KorvaneError::invalid_argument(does_not_exist_text ? std::string("Document does not exist") : does_not_match_text(doc)));
}

}  // namespace korvane
