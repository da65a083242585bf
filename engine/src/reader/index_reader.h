#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/src/inventory.h"
#include "common/src/periodic_timer.h"
#include "common/src/result.h"
#include "engine/src/core/searcher.h"
#include "engine/src/core/searcher_generation.h"
#include "engine/src/directory/watch_callback.h"
#include "engine/src/index/index.h"
#include "engine/src/reader/warmer.h"

namespace korvane {

enum class ReloadPolicy : uint8_t {
  // Reloads only when asked.
  Manual = 0,
  // Reloads by itself after every commit (meta.json change).
  OnCommit = 1,
};

// What warming shares between reloads and the collector thread: the
// registered warmers (weakly), the generations warmed and not yet
// collected, and the collector thread once started. One lock covers a whole
// warming or collection pass.
class WarmingState {
 public:
  WarmingState(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers,
               Inventory<SearcherGeneration> generations)
      : num_warming_threads_(num_warming_threads), warmers_(std::move(warmers)), generations_(std::move(generations)) {}

  // Runs every live warmer on the new searcher; with no live warmer it
  // does nothing at all (no thread, no bookkeeping).
  static Result<void> warm_new_searcher_generation(const std::shared_ptr<WarmingState>& state,
                                                   const Searcher& searcher);

  // One pass of the collector thread. Public for the thread and for tests.
  void collect_generations();

  bool collector_started() const;

 private:
  std::vector<std::shared_ptr<Warmer>> live_warmers_locked();

  mutable std::mutex mutex_;
  size_t num_warming_threads_;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  std::optional<PeriodicTimer> collector_;
  std::set<uint64_t> warmed_generation_ids_;
  Inventory<SearcherGeneration> generations_;
};

class IndexReader;

// Settings of an index reader: reload policy (OnCommit), warmers (none),
// warming threads (1) and blocks cached per document-store reader (100).
class IndexReaderBuilder {
 public:
  explicit IndexReaderBuilder(Index index) : index_(std::move(index)) {}

  IndexReaderBuilder& reload_policy(ReloadPolicy policy) {
    reload_policy_ = policy;
    return *this;
  }
  // 0 keeps the default of 1.
  IndexReaderBuilder& num_warming_threads(size_t num_threads) {
    num_warming_threads_ = num_threads == 0 ? 1 : num_threads;
    return *this;
  }
  IndexReaderBuilder& warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  IndexReaderBuilder& doc_store_cache_num_blocks(size_t num_blocks) {
    doc_store_cache_num_blocks_ = num_blocks;
    return *this;
  }

  // Opens the first searcher (generation 0) and, with OnCommit, registers
  // the reload with the directory's watcher.
  Result<IndexReader> try_into() const;

 private:
  Index index_;
  ReloadPolicy reload_policy_ = ReloadPolicy::OnCommit;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  size_t num_warming_threads_ = 1;
  size_t doc_store_cache_num_blocks_ = 100;
};

// Keeps the current searcher of an index and replaces it when the index
// changes. Safe to share between threads: searcher() never waits, and
// reloads are serialised so that an older generation never replaces a newer
// one. Searchers handed out stay valid on their own.
class IndexReader {
 public:
  // The searcher installed by the last successful load.
  Searcher searcher() const;
  // Opens a new searcher and swaps it in; on failure the current one stays.
  Result<void> reload() const;
  // Whether the "korvane-warm-gc" thread runs: only once a warming found a
  // live warmer.
  bool warming_collector_started() const { return inner_->warming_state->collector_started(); }

 private:
  friend class IndexReaderBuilder;
  struct Inner {
    Index index;
    size_t doc_store_cache_num_blocks;
    std::shared_ptr<WarmingState> warming_state;
    std::atomic<uint64_t> next_generation_id{0};
    Inventory<SearcherGeneration> generations;
    // Held while a searcher is opened and swapped in.
    std::mutex reload_mutex;
    // Held only to copy or replace the current searcher.
    mutable std::mutex current_mutex;
    std::optional<Searcher> current;

    Inner(Index index, size_t doc_store_cache_num_blocks, std::shared_ptr<WarmingState> warming_state,
          Inventory<SearcherGeneration> generations)
        : index(std::move(index)),
          doc_store_cache_num_blocks(doc_store_cache_num_blocks),
          warming_state(std::move(warming_state)),
          generations(std::move(generations)) {}

    Result<Searcher> create_searcher();
    Result<void> reload();
  };

  IndexReader(std::shared_ptr<Inner> inner, WatchHandle watch_handle)
      : inner_(std::move(inner)), watch_handle_(std::move(watch_handle)) {}

  std::shared_ptr<Inner> inner_;
  WatchHandle watch_handle_;
};

}  // namespace korvane
