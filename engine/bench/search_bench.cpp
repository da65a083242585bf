/*
 * Times term, boolean and phrase searches against one index of synset titles and glosses. The
 * first benchmark that runs builds the index, and the others share it unchanged through a
 * function-local static. Each benchmark checks the stored error before it touches the reader, then
 * prepares searcher, query and collector once, so that the loop holds little more than the search
 * itself. The scoring benchmark goes without a collector and drives the query's weight over the
 * segments directly.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bench/wordnet_index.h"
#include "common/bench/wordnet_corpus.h"
#include "engine/src/collector/count_collector.h"
#include "engine/src/collector/top_score_collector.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/phrase_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

// Term-query search over the WordNet glosses (117,000 documents), indexed
// once in memory: top-10 latency for a rare, a medium and a frequent term,
// documents scored per second by a term scorer, counting, and two-term
// AND, OR and phrase top-10.
// scripts/bench_search.sh installs the corpus and runs these.

namespace korvane {
namespace {

using bench_support::corpus;
using bench_support::build_wordnet_index;
using bench_support::WordnetIndex;
using bench_support::Synset;

// A failed build leaves its message in error, and reader may be dereferenced only while error is
// empty. The body field is kept because terms are built from it.
struct SearchCorpus {
  std::optional<Index> index;
  std::optional<IndexReader> reader;
  Field body;
  std::string error;
};

// The static is initialised on the first call, outside the timed loops, and a failed build is kept
// too, so each benchmark then skips with the same message.
const SearchCorpus& search_corpus() {
  static const SearchCorpus built = [] {
    SearchCorpus out;
    SchemaBuilder builder;
    // Positions are indexed because the phrase queries need them; term and boolean queries get by
    // with frequencies.
    const TextOptions text = bench_support::stored_text_with_positions();
    const Field title = *builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
    out.body = *builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
    const Schema schema = std::move(builder).build();
    // The callback holds title and out by reference, so it may run only while this initialiser is
    // active.
    WordnetIndex index = build_wordnet_index(schema, [&](CompactDocument& document, const Synset& synset, size_t) {
      (void)document.add_field_value(title.id, OwnedValue::str(synset.title));
      (void)document.add_field_value(out.body.id, OwnedValue::str(synset.gloss));
    });
    out.error = std::move(index.error);
    out.index = std::move(index.index);
    out.reader = std::move(index.reader);
    return out;
  }();
  return built;
}

// Ordered from rare to frequent. The benchmark arguments 0 to 2 index this array, so DenseRange
// must change with its length.
const char* const kTerms[] = {"zebra", "water", "the"};

void BM_TermTop10(benchmark::State& state) {
  const SearchCorpus& corpus_index = search_corpus();
  if (!corpus_index.error.empty()) {
    state.SkipWithError(corpus_index.error.c_str());
    return;
  }
  // One searcher serves all iterations, so each of them sees the same set of segments.
  Searcher searcher = corpus_index.reader->searcher();
  const Term term = Term::from_field_text(corpus_index.body, kTerms[state.range(0)]);
  // Scoring uses the term frequencies, and positions would add nothing to it, so they are not
  // asked for.
  TermQuery query(term, IndexOption::WithFreqs);
  TopScoreCollector collector = *TopScoreCollector::create(10);
  for (auto _ : state) {
    auto hits = searcher.search(query, collector);
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(kTerms[state.range(0)]);
  // Read after the loop and so not timed. The counters let a latency be judged against the number
  // of matches.
  state.counters["doc_freq"] = static_cast<double>(*searcher.doc_freq(term));
  state.counters["num_docs"] = static_cast<double>(searcher.num_docs());
  state.counters["segments"] = searcher.num_segments();
}
// DenseRange includes both ends, so this makes three runs, one for each entry of kTerms.
BENCHMARK(BM_TermTop10)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// A term of 109 matches, its best 1, 10 and 100 hits: the engine's share of
// the JavaScript benchmark's search of the same term.
void BM_TermTopN(benchmark::State& state) {
  const SearchCorpus& corpus_index = search_corpus();
  if (!corpus_index.error.empty()) {
    state.SkipWithError(corpus_index.error.c_str());
    return;
  }
  Searcher searcher = corpus_index.reader->searcher();
  const Term term = Term::from_field_text(corpus_index.body, "violet");
  // Unlike BM_TermTop10, this query asks for positions as well, so the two timings differ in more
  // than the term.
  TermQuery query(term, IndexOption::WithFreqsAndPositions);
  // The argument is the number of hits kept. With 109 matches even the limit of 100 leaves some
  // out, so the collector has to choose in all three runs.
  TopScoreCollector collector = *TopScoreCollector::create(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto hits = searcher.search(query, collector);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["doc_freq"] = static_cast<double>(*searcher.doc_freq(term));
}
BENCHMARK(BM_TermTopN)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// Every posting of the frequent term scored through the term weight.
void BM_TermScorerScoreAll(benchmark::State& state) {
  const SearchCorpus& corpus_index = search_corpus();
  if (!corpus_index.error.empty()) {
    state.SkipWithError(corpus_index.error.c_str());
    return;
  }
  Searcher searcher = corpus_index.reader->searcher();
  TermQuery query(Term::from_field_text(corpus_index.body, "the"), IndexOption::WithFreqs);
  // The weight is made once with scoring enabled, taking its statistics from the searcher, so the
  // loop measures scoring and not the preparation of the query.
  WeightPtr weight = *query.weight(EnableScoring::enabled(searcher, searcher, searcher.schema()));
  int64_t scored = 0;
  for (auto _ : state) {
    // Going through the segments by hand leaves out the collector and its ranking, so the figure
    // is the cost of reading and scoring postings.
    for (const auto& segment : searcher.segment_readers()) {
      // The sum gives each score a use; without it the compiler could drop work whose result
      // nobody reads.
      float sum = 0.0f;
      (void)weight->for_each(*segment, [&](DocId, float score) {
        sum += score;
        ++scored;
      });
      benchmark::DoNotOptimize(sum);
    }
  }
  // The counter has already grown over all iterations, so it is not multiplied by their number as
  // in other benchmarks.
  state.SetItemsProcessed(scored);
}
BENCHMARK(BM_TermScorerScoreAll)->Unit(benchmark::kMicrosecond);

// Uses the same terms and the same index option as BM_TermTop10, so the difference between the two
// is what the collector asks of the search: a count here, ranked hits there.
void BM_TermCount(benchmark::State& state) {
  const SearchCorpus& corpus_index = search_corpus();
  if (!corpus_index.error.empty()) {
    state.SkipWithError(corpus_index.error.c_str());
    return;
  }
  Searcher searcher = corpus_index.reader->searcher();
  TermQuery query(Term::from_field_text(corpus_index.body, kTerms[state.range(0)]), IndexOption::WithFreqs);
  CountCollector collector;
  for (auto _ : state) {
    auto count = searcher.search(query, collector);
    benchmark::DoNotOptimize(count);
  }
  state.SetLabel(kTerms[state.range(0)]);
}
BENCHMARK(BM_TermCount)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Two-term top-10: AND (both Must), OR (both Should, through block WAND)
// and the exact phrase, over a medium pair and a frequent pair.
const char* const kPairs[][2] = {{"united", "states"}, {"of", "the"}};

// Kind 0 is AND, 1 is OR and 2 is the phrase, the same order as the labels in BM_TwoTermTop10. The
// array must hold two words.
QueryPtr two_term_query(Field body, int kind, const char* const words[2]) {
  if (kind == 2) {
    // Offsets 0 and 1 with a slop of 0 demand that the second word directly follows the first:
    // "united states" matches, "states united" does not.
    std::vector<PhraseQuery::PhraseTerm> terms{{0, Term::from_field_text(body, words[0])},
                                               {1, Term::from_field_text(body, words[1])}};
    return std::make_unique<PhraseQuery>(*PhraseQuery::new_with_offset_and_slop(std::move(terms), 0));
  }
  std::vector<BooleanQuery::Clause> clauses;
  for (int i = 0; i < 2; ++i) {
    // With Must on both clauses a document needs both words; with Should on both, one of them is
    // enough, so OR has at least as many matches as AND.
    clauses.emplace_back(kind == 0 ? Occur::Must : Occur::Should,
                         std::make_unique<TermQuery>(Term::from_field_text(body, words[i]), IndexOption::WithFreqs));
  }
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// The first argument selects the kind of query and the second the pair of words, a row of kPairs.
void BM_TwoTermTop10(benchmark::State& state) {
  const SearchCorpus& corpus_index = search_corpus();
  if (!corpus_index.error.empty()) {
    state.SkipWithError(corpus_index.error.c_str());
    return;
  }
  Searcher searcher = corpus_index.reader->searcher();
  const int kind = static_cast<int>(state.range(0));
  const char* const* words = kPairs[state.range(1)];
  // Built once before the loop, so the making of terms and clauses is not part of the latency.
  QueryPtr query = two_term_query(corpus_index.body, kind, words);
  TopScoreCollector collector = *TopScoreCollector::create(10);
  for (auto _ : state) {
    auto hits = searcher.search(*query, collector);
    benchmark::DoNotOptimize(hits);
  }
  const char* const kinds[] = {"AND", "OR", "phrase"};
  // Arguments 2 and 0, for example, give the label "phrase united states".
  state.SetLabel(std::string(kinds[kind]) + " " + words[0] + " " + words[1]);
}
// The product of three kinds and two pairs gives six runs.
BENCHMARK(BM_TwoTermTop10)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane
