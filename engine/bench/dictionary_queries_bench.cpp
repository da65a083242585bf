/*
 * Each benchmark builds one query and, but for the range count, hands it to run_top10(), which
 * times the search and afterwards counts the matches segment by segment. They share one index,
 * built on the first call to dictionary_corpus() and kept until the process ends. A failed build
 * leaves its message in index.error, which must be tested before the reader is used. Field handles
 * are set before the index is built, so terms can be formed ahead of that test.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/bench/wordnet_index.h"
#include "engine/src/collector/count_collector.h"
#include "engine/src/collector/top_score_collector.h"
#include "engine/src/query/fuzzy_term_query.h"
#include "engine/src/query/more_like_this_query.h"
#include "engine/src/query/phrase_prefix_query.h"
#include "engine/src/query/range_query.h"
#include "engine/src/query/regex_query.h"
#include "engine/src/schema/schema_builder.h"

// Dictionary and column queries over the WordNet glosses (117,000
// documents in one segment): fuzzy and regex top 10, a fast-field range
// counting a tenth of the documents, a text range over the dictionary,
// phrase prefix top 10 and more-like-this of one document.

namespace korvane {
namespace {

using bench_support::build_wordnet_index;
using bench_support::Synset;
using bench_support::WordnetIndex;

struct DictionaryCorpus {
  WordnetIndex index;
  Field body;
  Field rank;     // the document's own number: a sorted column
  Field shuffled;  // a permutation of the numbers: a column without order
};

const DictionaryCorpus& dictionary_corpus() {
  // A function-local static is initialised once, even with concurrent first calls. The benchmark
  // that comes first pays for the build, ahead of its timed loop.
  static const DictionaryCorpus built = [] {
    DictionaryCorpus out;
    SchemaBuilder builder;
    TextOptions text;
    // Positions let a phrase query tell that its words stand next to each other.
    text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
    text.stored = true;
    const Field title = *builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
    out.body = *builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
    NumericOptions rank;
    rank.fast = true;
    out.rank = *builder.add_field(*FieldEntry::create("rank", FieldType::u64(rank)));
    out.shuffled = *builder.add_field(*FieldEntry::create("shuffled", FieldType::u64(rank)));
    const uint64_t num_synsets = bench_support::corpus().size();
    const Schema schema = std::move(builder).build();
    // The callback reads field ids through out, so the fields must be added before this call.
    // Multiplying by the prime 7919 modulo the corpus size gives each number once, unless the size
    // is a multiple of 7919; with 117,659 synsets, 0, 1 and 15 become 0, 7919 and 1126. The
    // std::max keeps an empty corpus from a modulo by zero.
    out.index = build_wordnet_index(schema, [&](CompactDocument& document, const Synset& synset, size_t i) {
      (void)document.add_field_value(title.id, OwnedValue::str(synset.title));
      (void)document.add_field_value(out.body.id, OwnedValue::str(synset.gloss));
      (void)document.add_field_value(out.rank.id, OwnedValue::u64(i));
      (void)document.add_field_value(out.shuffled.id, OwnedValue::u64(i * 7919 % std::max<uint64_t>(num_synsets, 1)));
    });
    return out;
  }();
  return built;
}

// Runs the query for its top 10 and labels the state with its hit count.
void run_top10(benchmark::State& state, const Query& query) {
  const DictionaryCorpus& corpus = dictionary_corpus();
  if (!corpus.index.error.empty()) {
    state.SkipWithError(corpus.index.error.c_str());
    return;
  }
  Searcher searcher = corpus.index.reader->searcher();
  TopScoreCollector collector = *TopScoreCollector::create(10);
  for (auto _ : state) {
    auto hits = searcher.search(query, collector);
    if (!hits) {
      state.SkipWithError(hits.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(hits);
  }
  // Counted with scores: a more-like-this query has no weight without.
  WeightPtr weight = *query.weight(EnableScoring::enabled(searcher, searcher, searcher.schema()));
  uint64_t matches = 0;
  // The search keeps ten hits at most, so the full number is counted here, outside the timed loop;
  // a segment whose count fails adds 0.
  for (const auto& segment : searcher.segment_readers()) matches += weight->count(*segment).value_or(0);
  state.counters["matches"] = static_cast<double>(matches);
}

void BM_FuzzyTop10(benchmark::State& state) {
  const uint8_t distance = static_cast<uint8_t>(state.range(0));
  FuzzyTermQuery query(Term::from_field_text(dictionary_corpus().body, "water"), distance, true);
  state.SetLabel("water, distance " + std::to_string(distance));
  run_top10(state, query);
}
BENCHMARK(BM_FuzzyTop10)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_RegexTop10(benchmark::State& state) {
  RegexQuery query = *RegexQuery::from_pattern("wat.*", dictionary_corpus().body);
  state.SetLabel("wat.*");
  run_top10(state, query);
}
BENCHMARK(BM_RegexTop10)->Unit(benchmark::kMicrosecond);

void BM_TextRangeTop10(benchmark::State& state) {
  const Field body = dictionary_corpus().body;
  // In byte order this range takes in every term that starts with "wa": "wa" itself, "water" and
  // "wax" all sort before "wb".
  RangeQuery query(RangeBound<Term>::included(Term::from_field_text(body, "wa")),
                   RangeBound<Term>::excluded(Term::from_field_text(body, "wb")));
  state.SetLabel("[wa, wb)");
  run_top10(state, query);
}
BENCHMARK(BM_TextRangeTop10)->Unit(benchmark::kMicrosecond);

void BM_PhrasePrefixTop10(benchmark::State& state) {
  const Field body = dictionary_corpus().body;
  PhrasePrefixQuery query = *PhrasePrefixQuery::new_from_terms(
      {Term::from_field_text(body, "body"), Term::from_field_text(body, "of"), Term::from_field_text(body, "wat")});
  state.SetLabel("body of wat*");
  run_top10(state, query);
}
BENCHMARK(BM_PhrasePrefixTop10)->Unit(benchmark::kMicrosecond);

void BM_MoreLikeThisTop10(benchmark::State& state) {
  MoreLikeThis mlt;
  // A threshold of 1 keeps words that occur just once in the document, which matters for a text as
  // short as a gloss.
  mlt.min_term_frequency = 1;
  MoreLikeThisQuery query(mlt, DocAddress{0, 1000});
  state.SetLabel("document 1000");
  run_top10(state, query);
}
BENCHMARK(BM_MoreLikeThisTop10)->Unit(benchmark::kMicrosecond);

// Counts a tenth of the documents through the fast-field column; the rate
// is documents scanned per second.
void BM_FastFieldRangeCount(benchmark::State& state) {
  const DictionaryCorpus& corpus = dictionary_corpus();
  if (!corpus.index.error.empty()) {
    state.SkipWithError(corpus.index.error.c_str());
    return;
  }
  Searcher searcher = corpus.index.reader->searcher();
  const uint64_t num_docs = searcher.num_docs();
  // In the sorted column the matches form one unbroken run; in the shuffled one they are
  // scattered, though their number is the same.
  const Field field = state.range(0) == 0 ? corpus.rank : corpus.shuffled;
  state.SetLabel(state.range(0) == 0 ? "sorted column" : "shuffled column");
  // Multiplying before dividing loses less to rounding: 117,659 documents give the bounds 47063
  // and 58829, so 11,766 values match, the upper bound being left out.
  RangeQuery query(RangeBound<Term>::included(Term::from_field_u64(field, num_docs * 4 / 10)),
                   RangeBound<Term>::excluded(Term::from_field_u64(field, num_docs * 5 / 10)));
  size_t count = 0;
  for (auto _ : state) {
    count = *query.count(searcher);
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
  // The library multiplies this by the iterations and divides by the time, so the number for a
  // single pass belongs here.
  state.counters["docs_per_second"] =
      benchmark::Counter(static_cast<double>(num_docs), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FastFieldRangeCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane
