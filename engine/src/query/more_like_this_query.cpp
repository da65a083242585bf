/*
 * Builds a query for documents resembling a given one, named by address or passed as field values.
 * The values are cut into terms and counted per field, terms failing the frequency limits are
 * dropped, and the rest are scored by count times inverse document frequency. The survivors become
 * the optional clauses of a boolean query, best first, boosted in proportion to their scores if a
 * factor is set. weight() does all this against the searcher it is given and then delegates to
 * that boolean query.
 */
#include "engine/src/query/more_like_this_query.h"

#include <algorithm>
#include <map>
#include <queue>

#include "common/src/number_text.h"
#include "engine/src/core/searcher.h"
#include "engine/src/query/bm25.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/debug_struct.h"
#include "engine/src/schema/schema.h"
#include "engine/src/tokenizer/facet_tokenizer.h"
#include "engine/src/tokenizer/pre_tokenized_stream.h"

namespace korvane {

namespace {

template <class T>
std::string optional_text(const std::optional<T>& value) {
  return value ? debug_wrapper("Some", std::to_string(*value)) : "None";
}

struct ScoredTerm {
  Term term;
  float score;
};

// The comparison is reversed because std::priority_queue puts its greatest element on top; here
// that is the lowest score, the one to give up when a better term arrives.
struct LowestOnTop {
  bool operator()(const ScoredTerm& a, const ScoredTerm& b) const { return a.score > b.score; }
};

using Frequencies = std::map<Term, size_t>;

// Adds the terms of one field's values to `frequencies`. Terms carry their field, so the same word
// in two fields is counted separately. A field that is unknown to the schema or not indexed adds
// nothing and is no error, since no term of it could be found. On an error the counts may be
// partly filled, and the caller drops them.
Result<void> add_field_terms(const MoreLikeThis& mlt, const Searcher& searcher, Field field,
                             const std::vector<OwnedValue>& values, Frequencies& frequencies) {
  const FieldEntry* entry = searcher.schema().find_field_entry(field);
  if (entry == nullptr || !entry->field_type().is_indexed()) return {};
  const FieldType& type = entry->field_type();
  auto count = [&](Term term) { ++frequencies[std::move(term)]; };
  auto invalid = [] { return make_error(KorvaneError::invalid_argument("invalid value")); };
  switch (type.kind()) {
    case FieldTypeKind::Str: {
      // Stays empty when the field has no text indexing or no tokenizer is found under its name.
      // Plain strings then add nothing, while pre-tokenized values still count, as they need no
      // analyzer.
      std::optional<TextAnalyzer> analyzer;
      if (const TextFieldIndexing* indexing = type.text_indexing()) {
        analyzer = searcher.index().tokenizers().get(indexing->tokenizer.name());
      }
      auto count_stream = [&](TokenStream& stream) {
        while (stream.advance()) {
          if (!mlt.is_noise_word(stream.token().text)) count(Term::from_field_text(field, stream.token().text));
        }
      };
      // Unlike the numeric, date and facet cases, values of another type are passed over here
      // without an error.
      for (const OwnedValue& value : values) {
        if (const std::string* text = value.as_str(); text && analyzer) {
          BoxTokenStream stream = analyzer->token_stream(*text);
          count_stream(*stream);
        } else if (const PreTokenizedString* pre_tok = value.as_pre_tok()) {
          PreTokenizedStream stream(*pre_tok);
          count_stream(stream);
        }
      }
      return {};
    }
    case FieldTypeKind::U64:
    case FieldTypeKind::I64:
    case FieldTypeKind::F64:
      for (const OwnedValue& value : values) {
        // The value has to be of the field's own type; nothing is converted, and a mismatch fails
        // the whole query. Numbers take the noise test as text, so a min_word_length of 3 drops 42
        // but keeps 100.
        if (type.kind() == FieldTypeKind::U64 && value.as_u64()) {
          if (!mlt.is_noise_word(std::to_string(*value.as_u64()))) count(Term::from_field_u64(field, *value.as_u64()));
        } else if (type.kind() == FieldTypeKind::I64 && value.as_i64()) {
          if (!mlt.is_noise_word(std::to_string(*value.as_i64()))) count(Term::from_field_i64(field, *value.as_i64()));
        } else if (type.kind() == FieldTypeKind::F64 && value.as_f64()) {
          if (!mlt.is_noise_word(f64_plain_text(*value.as_f64()))) count(Term::from_field_f64(field, *value.as_f64()));
        } else {
          return invalid();
        }
      }
      return {};
    case FieldTypeKind::Date:
      for (const OwnedValue& value : values) {
        if (!value.as_date()) return invalid();
        // Dates skip the noise test, so word lengths and stop words have no effect on them.
        count(Term::from_date_seconds(field, *value.as_date()));
      }
      return {};
    case FieldTypeKind::Facet: {
      // All values are checked before any is counted; the loop below relies on this when it
      // dereferences as_facet().
      for (const OwnedValue& value : values) {
        if (!value.as_facet()) return make_error(KorvaneError::invalid_argument("invalid field value"));
      }
      FacetTokenizer tokenizer;
      for (const OwnedValue& value : values) {
        FacetTokenStream stream = tokenizer.token_stream(value.as_facet()->encoded_str());
        // Each token of the facet is counted as a term of its own, after the noise test on its
        // encoded text.
        while (stream.advance()) {
          const std::string& text = stream.token().text;
          if (mlt.is_noise_word(text)) continue;
          // The facet's own term: a text term would name no indexed term.
          Term term = Term::with_capacity(5 + text.size());
          term.set_field_and_type(field, TermType::Facet);
          term.append_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
          count(std::move(term));
        }
      }
      return {};
    }
    // These kinds contribute no terms, and their presence in a document is not an error.
    case FieldTypeKind::Bool:
    case FieldTypeKind::Bytes:
    case FieldTypeKind::JsonObject:
    case FieldTypeKind::IpAddr: break;
  }
  return {};
}

}  // namespace

// Lengths are in bytes, not characters, so "é" in UTF-8 counts as 2. Both limits are inclusive:
// with min_word_length 3 a three-byte word stays. Stop words must match exactly, including case.
bool MoreLikeThis::is_noise_word(std::string_view word) const {
  if (word.empty()) return true;
  if (min_word_length && word.size() < *min_word_length) return true;
  if (max_word_length && word.size() > *max_word_length) return true;
  return std::find(stop_words.begin(), stop_words.end(), word) != stop_words.end();
}

std::string MoreLikeThis::debug_text() const {
  std::string words = "[";
  for (size_t i = 0; i < stop_words.size(); ++i) {
    if (i > 0) words += ", ";
    words += debug_quote(stop_words[i]);
  }
  words += "]";
  return DebugStruct("MoreLikeThis")
      .field("min_doc_frequency", optional_text(min_doc_frequency))
      .field("max_doc_frequency", optional_text(max_doc_frequency))
      .field("min_term_frequency", optional_text(min_term_frequency))
      .field("max_query_terms", optional_text(max_query_terms))
      .field("min_word_length", optional_text(min_word_length))
      .field("max_word_length", optional_text(max_word_length))
      .field("boost_factor", boost_factor ? debug_wrapper("Some", f32_debug_text(*boost_factor)) : "None")
      .field("stop_words", words)
      .finish();
}

std::string MoreLikeThisQuery::debug_text() const {
  std::string target;
  if (const DocAddress* address = std::get_if<DocAddress>(&target_)) {
    target = debug_wrapper("DocumentAddress", address->debug_text());
  } else {
    std::string list = "[";
    const auto& fields = std::get<MoreLikeThisFields>(target_);
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) list += ", ";
      list += "(" + fields[i].first.debug_text() + ", [";
      for (size_t j = 0; j < fields[i].second.size(); ++j) {
        if (j > 0) list += ", ";
        list += fields[i].second[j].debug_text();
      }
      list += "])";
    }
    list += "]";
    target = debug_wrapper("DocumentFields", list);
  }
  return DebugStruct("MoreLikeThisQuery").field("mlt", mlt_.debug_text()).field("target", target).finish();
}

// Collects the field values, counts their terms, then filters, scores and orders them into a
// boolean query. The result depends on the searcher's document frequencies, so the same target can
// give other terms on another index state.
Result<QueryPtr> MoreLikeThisQuery::similar_terms_query(const Searcher& searcher) const {
  // Declared out here because `fields` may point to it until the terms are counted.
  MoreLikeThisFields stored;
  const MoreLikeThisFields* fields = std::get_if<MoreLikeThisFields>(&target_);
  if (const DocAddress* address = std::get_if<DocAddress>(&target_)) {
    CompactDocument document = KV_TRY(searcher.doc(*address));
    for (auto& [field, values] : document.values_grouped_by_field()) {
      std::vector<OwnedValue> owned;
      for (CompactValue value : values) {
        // Values that cannot be read back are left out; the field is still added, even with an
        // empty list.
        if (std::optional<ValueView> view = document.read_value(value)) owned.push_back(view->to_owned());
      }
      stored.emplace_back(Field{field}, std::move(owned));
    }
    fields = &stored;
  }
  // Refuses only a target without any field. Fields that yield no usable term pass, and the result
  // is then a boolean query with no clauses.
  if (fields->empty()) {
    return make_error(KorvaneError::invalid_argument(
        "Cannot create more like this query on empty field values. The document may not have stored fields"));
  }
  Frequencies frequencies;
  for (const auto& [field, values] : *fields) KV_CHECK(add_field_terms(mlt_, searcher, field, values, frequencies));

  const uint64_t num_docs = searcher.num_docs();
  std::priority_queue<ScoredTerm, std::vector<ScoredTerm>, LowestOnTop> heap;
  for (const auto& [term, count] : frequencies) {
    // The count is already at hand, so this test comes first and spares a document frequency
    // lookup for each rare term.
    if (mlt_.min_term_frequency && count < *mlt_.min_term_frequency) continue;
    const uint64_t doc_freq = KV_TRY(searcher.doc_freq(term));
    if (mlt_.min_doc_frequency && doc_freq < *mlt_.min_doc_frequency) continue;
    // A term found in no document can match nothing, so it goes even when no minimum is set. This
    // happens with values passed in by the caller that the index does not hold.
    if (doc_freq == 0) continue;
    if (mlt_.max_doc_frequency && doc_freq > *mlt_.max_doc_frequency) continue;
    // Deletes can leave doc_freq above num_docs; the idf then saturates.
    const float score = bm25_idf(doc_freq, num_docs) * static_cast<float>(count);
    if (mlt_.max_query_terms && heap.size() > *mlt_.max_query_terms) {
      if (score > heap.top().score) {
        heap.pop();
        heap.push(ScoredTerm{term, score});
      }
      continue;
    }
    heap.push(ScoredTerm{term, score});
  }
  std::vector<ScoredTerm> scored;
  while (!heap.empty()) {
    scored.push_back(heap.top());
    heap.pop();
  }
  // Out of the heap lowest first; equal scores then keep term order below.
  std::reverse(scored.begin(), scored.end());
  std::stable_sort(scored.begin(), scored.end(), [](const ScoredTerm& a, const ScoredTerm& b) { return a.score > b.score; });
  // The highest score, as the list is in descending order. The 1.0 for an empty list is never
  // divided by, since there are then no clauses to boost.
  const float best = scored.empty() ? 1.0f : scored[0].score;
  std::vector<BooleanQuery::Clause> clauses;
  for (ScoredTerm& scored_term : scored) {
    QueryPtr query = std::make_unique<TermQuery>(std::move(scored_term.term), IndexOption::Basic);
    // Boosts are relative to the best term, which gets exactly the factor: scores 6 and 3 with
    // factor 2 give boosts 2 and 1. Without a factor the term queries go in unboosted.
    if (mlt_.boost_factor) {
      query = std::make_unique<BoostQuery>(std::move(query), scored_term.score * *mlt_.boost_factor / best);
    }
    // Should clauses keep each term optional, so a document need not contain all of them.
    clauses.emplace_back(Occur::Should, std::move(query));
  }
  return QueryPtr(std::make_unique<BooleanQuery>(std::move(clauses)));
}

Result<WeightPtr> MoreLikeThisQuery::weight(const EnableScoring& enable_scoring) const {
  // A searcher is needed to load the stored document and to look up document frequencies, so there
  // is no fallback without one.
  if (!enable_scoring.is_scoring_enabled() || enable_scoring.searcher() == nullptr) {
    return make_error(KorvaneError::invalid_argument("MoreLikeThisQuery requires to enable scoring."));
  }
  // The terms are chosen anew on each call and nothing is cached, which keeps the query usable
  // with different searchers.
  QueryPtr query = KV_TRY(similar_terms_query(*enable_scoring.searcher()));
  return query->weight(enable_scoring);
}

}  // namespace korvane
