#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/src/inventory.h"
#include "common/src/result.h"
#include "engine/src/core/doc_address.h"
#include "engine/src/core/executor.h"
#include "engine/src/core/searcher_generation.h"
#include "engine/src/index/index.h"
#include "engine/src/query/bm25_statistics.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/schema.h"

namespace korvane {

class Collector;
class Fruit;
class Query;
class SegmentReader;
class StoreReader;
class Weight;

// The read view of one generation of an index: its segment readers, frozen
// for as long as any handle lives. A shared handle to immutable state:
// copies are cheap, and any number of threads may search through it at once.
// It is also the BM25 statistics of its segments.
class Searcher final : public Bm25StatisticsProvider {
 public:
  // Opens one store reader per segment with `doc_store_cache_num_blocks`
  // cached blocks. Requires: `generation` lists exactly these segments.
  static Result<Searcher> create(Index index, std::vector<std::shared_ptr<const SegmentReader>> segment_readers,
                                 TrackedObject<SearcherGeneration> generation, size_t doc_store_cache_num_blocks);

  const Schema& schema() const { return state_->schema; }
  const Index& index() const { return state_->index; }
  std::span<const std::shared_ptr<const SegmentReader>> segment_readers() const { return state_->segment_readers; }
  uint32_t num_segments() const { return static_cast<uint32_t>(state_->segment_readers.size()); }
  // InvalidArgument for an ordinal at or past the number of segments.
  Result<const SegmentReader*> segment_reader(uint32_t segment_ord) const;
  const SearcherGeneration& generation() const { return state_->generation.get(); }

  // Alive documents of all segments.
  uint64_t num_docs() const;
  // The stored document at the address; InvalidArgument for an address
  // outside the searcher or past the last stored document.
  Result<CompactDocument> doc(DocAddress address) const;
  // Documents holding the term over all segments, deleted ones included.
  Result<uint64_t> doc_freq(const Term& term) const override;

  // Runs the query over every segment with the collector and merges the
  // segments' fruits, on the single-thread executor.
  Result<std::unique_ptr<Fruit>> search(const Query& query, const Collector& collector) const;
  Result<std::unique_ptr<Fruit>> search_with_executor(const Query& query, const Collector& collector,
                                                      const Executor& executor) const;
  // The same with a weight the caller made for this searcher's statistics,
  // so that one weight serves both collecting and counting.
  Result<std::unique_ptr<Fruit>> search_with_weight(const Weight& weight, const Collector& collector) const;

  Result<uint64_t> total_num_tokens(Field field) const override;
  Result<uint64_t> total_num_docs() const override;

  // Handles to the same state.
  bool same_state(const Searcher& other) const { return state_ == other.state_; }

 private:
  struct State {
    Schema schema;
    Index index;
    std::vector<std::shared_ptr<const SegmentReader>> segment_readers;
    std::vector<std::shared_ptr<const StoreReader>> store_readers;
    TrackedObject<SearcherGeneration> generation;
  };
  explicit Searcher(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

}  // namespace korvane
