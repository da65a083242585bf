/*
 * Opens a fixed view over a set of segments and answers statistics, stored-document and search
 * requests from it. A segment ordinal indexes both the segment readers and the store readers,
 * which are filled in the same order, so the ordinal in a DocAddress picks matching entries of the
 * two. A search builds one weight, collects one fruit per segment and hands the fruits to the
 * collector in ordinal order. The state is const once created, so the methods read it without
 * locks.
 */
#include "engine/src/core/searcher.h"

#include <set>

#include "engine/src/collector/collector.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/src/query/query.h"
#include "engine/src/store/store_reader.h"

namespace korvane {

namespace {

KorvaneError segment_ord_out_of_range(uint32_t segment_ord, size_t num_segments) {
  return KorvaneError::invalid_argument("Segment ordinal " + std::to_string(segment_ord) +
                                        " is out of range: the searcher has " + std::to_string(num_segments) +
                                        " segments.");
}

}  // namespace

Result<Searcher> Searcher::create(Index index, std::vector<std::shared_ptr<const SegmentReader>> segment_readers,
                                  TrackedObject<SearcherGeneration> generation, size_t doc_store_cache_num_blocks) {
  // Compared as sets of (segment id, delete opstamp), so the order of the readers does not matter,
  // but the same segment opened at opstamp 5 and listed at opstamp 7 is a mismatch.
  std::set<std::pair<SegmentId, std::optional<uint64_t>>> from_readers;
  for (const auto& reader : segment_readers) from_readers.emplace(reader->segment_id(), reader->delete_opstamp());
  std::set<std::pair<SegmentId, std::optional<uint64_t>>> from_generation(generation->segments.begin(),
                                                                          generation->segments.end());
  if (from_readers != from_generation) {
    return make_error(KorvaneError::internal_error(
        "Set of segments referenced by this Searcher and its SearcherGeneration must match"));
  }
  // Must keep the order of segment_readers, since doc() uses the same ordinal for this vector. The
  // first store that fails to open ends the creation.
  std::vector<std::shared_ptr<const StoreReader>> store_readers;
  store_readers.reserve(segment_readers.size());
  for (const auto& reader : segment_readers) {
    StoreReader store = KV_TRY(reader->get_store_reader(doc_store_cache_num_blocks));
    store_readers.push_back(std::make_shared<const StoreReader>(std::move(store)));
  }
  // Taken before `index` is moved from in the next statement.
  Schema schema = index.schema();
  return Searcher(std::make_shared<const State>(State{std::move(schema), std::move(index), std::move(segment_readers),
                                                      std::move(store_readers), std::move(generation)}));
}

// The pointer is borrowed: it needs this searcher, a copy of it or another owner of the reader to
// stay alive.
Result<const SegmentReader*> Searcher::segment_reader(uint32_t segment_ord) const {
  if (segment_ord >= state_->segment_readers.size()) {
    return make_error(segment_ord_out_of_range(segment_ord, state_->segment_readers.size()));
  }
  return state_->segment_readers[segment_ord].get();
}

uint64_t Searcher::num_docs() const {
  uint64_t num_docs = 0;
  for (const auto& reader : state_->segment_readers) num_docs += reader->num_docs();
  return num_docs;
}

// Only the ordinal is checked here; a bad doc_id is left to the store reader, whose error is
// passed on.
Result<CompactDocument> Searcher::doc(DocAddress address) const {
  if (address.segment_ord >= state_->store_readers.size()) {
    return make_error(segment_ord_out_of_range(address.segment_ord, state_->store_readers.size()));
  }
  CompactDocument document = KV_TRY(state_->store_readers[address.segment_ord]->get(address.doc_id));
  // The schema comes from meta.json and the document from the segment's
  // store: a damaged or replaced meta.json can name fewer fields.
  for (const FieldValueAddr& value : document.field_value_addrs()) {
    // With 3 fields, ids 0 to 2 pass and 3 is refused, so callers can look up the field of every
    // returned value in this searcher's schema.
    if (value.field >= state_->schema.num_fields()) {
      return make_error(DataCorruption::comment_only(
          "Stored document " + std::to_string(address.doc_id) + " of segment " +
          std::to_string(address.segment_ord) + " holds field id " + std::to_string(value.field) +
          ", but the schema has " + std::to_string(state_->schema.num_fields()) + " fields"));
    }
  }
  return document;
}

Result<uint64_t> Searcher::doc_freq(const Term& term) const {
  uint64_t doc_freq = 0;
  for (const auto& reader : state_->segment_readers) {
    auto inverted_index = KV_TRY(reader->inverted_index_view(term.field()));
    auto term_info = KV_TRY(inverted_index->terms().get(term.serialized_value_bytes()));
    // A segment without the term adds nothing: 4 documents in one segment, none in the next and 2
    // in a third give 6.
    if (term_info) doc_freq += term_info->doc_freq;
  }
  return doc_freq;
}

Result<uint64_t> Searcher::total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (const auto& reader : state_->segment_readers) {
    auto inverted_index = KV_TRY(reader->inverted_index_view(field));
    total += inverted_index->total_num_tokens();
  }
  return total;
}

Result<uint64_t> Searcher::total_num_docs() const {
  uint64_t total = 0;
  // Sums max_doc rather than num_docs, so deleted documents count here as they do in doc_freq;
  // mixing the two could make a term's frequency exceed the total.
  for (const auto& reader : state_->segment_readers) total += reader->max_doc();
  return total;
}

Result<std::unique_ptr<Fruit>> Searcher::search(const Query& query, const Collector& collector) const {
  return search_with_executor(query, collector, Executor::single_thread());
}

Result<std::unique_ptr<Fruit>> Searcher::search_with_executor(const Query& query, const Collector& collector,
                                                              const Executor& executor) const {
  // With scoring, this searcher is also the statistics provider, so scores rest on totals over all
  // segments and can be compared when the fruits are merged.
  const EnableScoring enable_scoring = collector.requires_scoring()
                                           ? EnableScoring::enabled(*this, *this, schema())
                                           : EnableScoring::disabled_from_searcher(*this, schema());
  WeightPtr weight = KV_TRY(query.weight(enable_scoring));
  std::vector<uint32_t> segment_ords(state_->segment_readers.size());
  for (uint32_t ord = 0; ord < segment_ords.size(); ++ord) segment_ords[ord] = ord;
  // The lambda refers to locals of this call, which is sound because map returns only after its
  // tasks have ended. On a pool, collect_segment runs at once on several threads with the same
  // weight and collector, so both must allow that.
  std::vector<std::unique_ptr<Fruit>> fruits = KV_TRY(executor.map(
      [&](uint32_t ord) { return collector.collect_segment(*weight, ord, *state_->segment_readers[ord]); },
      std::move(segment_ords)));
  return collector.merge_fruits(std::move(fruits));
}

// Does not consult requires_scoring: whoever builds the weight must have enabled scoring if the
// collector needs it. Without segments, the collector still merges an empty list.
Result<std::unique_ptr<Fruit>> Searcher::search_with_weight(const Weight& weight, const Collector& collector) const {
  std::vector<std::unique_ptr<Fruit>> fruits;
  fruits.reserve(state_->segment_readers.size());
  for (uint32_t ord = 0; ord < state_->segment_readers.size(); ++ord) {
    fruits.push_back(KV_TRY(collector.collect_segment(weight, ord, *state_->segment_readers[ord])));
  }
  return collector.merge_fruits(std::move(fruits));
}

}  // namespace korvane
