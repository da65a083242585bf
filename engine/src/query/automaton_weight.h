#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/src/bit_set.h"
#include "engine/src/postings/inverted_index_reader.h"
#include "engine/src/query/bit_set_doc_set.h"
#include "engine/src/query/const_scorer.h"
#include "engine/src/query/weight.h"
#include "engine/src/schema/field.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/src/termdict/term_info.h"

namespace korvane {

// The smallest byte string above every string that starts with `bytes`:
// trailing 0xFF bytes dropped, then the last byte raised by one. None when
// nothing remains.
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> bytes);

// Sets the bit of every document of the term's postings, read as documents
// only. Damaged postings are invalid data.
Result<void> insert_term_docs(const InvertedIndexReader& inverted_index, const TermInfo& term_info, BitSet& docs);

// "AutomatonScorer" 1.0 when the bit-set scorer lands on `doc`.
Result<Explanation> explain_bit_set_match(Result<ScorerPtr> scorer, DocId doc, const char* description,
                                          bool does_not_exist_text);

// The documents of every term of one field that a byte automaton accepts,
// each scored with the boost. The automaton is shared and read-only; the
// weight is immutable and serves any number of threads.
template <FstAutomaton A>
class AutomatonWeight final : public Weight {
 public:
  // With `json_path` (path bytes and the end-of-path byte 0) the stream is
  // limited to that path's keys.
  AutomatonWeight(Field field, std::shared_ptr<const A> automaton,
                  std::optional<std::vector<uint8_t>> json_path = std::nullopt)
      : field_(field), automaton_(std::move(automaton)), json_path_(std::move(json_path)) {}

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override {
    BitSet docs = BitSet::with_max_value(segment.max_doc());
    std::shared_ptr<const InvertedIndexReader> inverted_index = KV_TRY(segment.inverted_index(field_));
    auto builder = inverted_index->terms().search(AutomatonRef<A>(*automaton_));
    if (json_path_) {
      builder.ge(std::span<const uint8_t>(*json_path_));
      if (std::optional<std::vector<uint8_t>> end = prefix_end(*json_path_)) {
        builder.lt(std::span<const uint8_t>(*end));
      }
    }
    auto stream = builder.into_stream();
    while (stream.advance()) KV_CHECK(insert_term_docs(*inverted_index, stream.value(), docs));
    if (stream.error()) return make_error(*stream.error());
    return make_const_scorer(BitSetDocSet(std::move(docs)), boost);
  }

  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override {
    return explain_bit_set_match(scorer(segment, 1.0f), doc, "AutomatonScorer", true);
  }

  const A& automaton() const { return *automaton_; }

 private:
  Field field_;
  std::shared_ptr<const A> automaton_;
  std::optional<std::vector<uint8_t>> json_path_;
};

}  // namespace korvane
