/*
 * Opens searchers over an index's current segments, swaps them in one at a time, and keeps warmers
 * in step with the generations still in use. The first load and later reloads both go through
 * create_searcher, which tracks a new generation and warms the searcher before a caller can get
 * it. reload_mutex orders the reloads and is taken before current_mutex, which guards the swap. A
 * timer started by the first warming compares the warmed ids with the tracked generations.
 */
#include "engine/src/reader/index_reader.h"

#include <chrono>

#include "engine/src/core/executor.h"
#include "engine/src/directory/directory_lock.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

// The caller must hold mutex_, since this rewrites warmers_ without its expired entries. The
// strong pointers returned keep the warmers alive for the whole pass.
std::vector<std::shared_ptr<Warmer>> WarmingState::live_warmers_locked() {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> still_registered;
  for (const auto& weak : warmers_) {
    if (auto warmer = weak.lock()) {
      still_registered.push_back(warmer);
      live.push_back(std::move(warmer));
    }
  }
  warmers_ = std::move(still_registered);
  return live;
}

bool WarmingState::collector_started() const {
  std::lock_guard lock(mutex_);
  return collector_.has_value();
}

Result<void> WarmingState::warm_new_searcher_generation(const std::shared_ptr<WarmingState>& state,
                                                         const Searcher& searcher) {
  std::lock_guard lock(state->mutex_);
  std::vector<std::shared_ptr<Warmer>> warmers = state->live_warmers_locked();
  if (warmers.empty()) return {};
  if (!state->collector_) {
    // The state owns the timer, so the timer's callback holds the state weakly; a strong pointer
    // would form a cycle.
    std::weak_ptr<WarmingState> weak_state = state;
    auto timer = PeriodicTimer::start("korvane-warm-gc", std::chrono::seconds(1), [weak_state] {
      if (auto alive = weak_state.lock()) alive->collect_generations();
    });
    if (!timer) return make_error(KorvaneError::system_error("Failed to spawn warmer GC thread"));
    state->collector_.emplace(std::move(*timer));
  }
  // Recorded before the warmers run, so a generation whose warming fails partway is still known
  // and is collected once it is no longer live.
  state->warmed_generation_ids_.insert(searcher.generation().generation_id);

  // Never more threads than warmers: 3 warmers with 8 threads allowed use 3, and 1 warmer runs on
  // the single-thread executor.
  const size_t num_threads = std::min(warmers.size(), state->num_warming_threads_);
  Executor executor = Executor::single_thread();
  if (num_threads >= 2) {
    auto pool = Executor::thread_pool(num_threads, [](size_t i) { return "korvane-warm-" + std::to_string(i); });
    if (!pool) return make_error(KorvaneError::system_error(pool.error().message()));
    executor = std::move(*pool);
  }
  auto warmed = executor.map(
      [&](const std::shared_ptr<Warmer>& warmer) -> Result<bool> {
        KV_CHECK(warmer->warm(searcher));
        return true;
      },
      std::move(warmers));
  if (!warmed) return make_error(std::move(warmed).error());
  return {};
}

void WarmingState::collect_generations() {
  std::lock_guard lock(mutex_);
  std::vector<TrackedObject<SearcherGeneration>> live = generations_.list();
  std::set<uint64_t> live_ids;
  for (const auto& generation : live) live_ids.insert(generation->generation_id);
  bool all_live = true;
  // The pass ends early while each warmed id is still live. With 0, 1 and 2 warmed and just 2
  // live, the warmers are called and the set becomes {2}.
  for (uint64_t id : warmed_generation_ids_) all_live = all_live && live_ids.count(id) > 0;
  if (all_live) return;
  for (const auto& warmer : live_warmers_locked()) warmer->garbage_collect(live);
  warmed_generation_ids_ = std::move(live_ids);
}

Result<IndexReader> IndexReaderBuilder::try_into() const {
  Inventory<SearcherGeneration> generations;
  auto warming_state = std::make_shared<WarmingState>(num_warming_threads_, warmers_, generations);
  auto inner = std::make_shared<IndexReader::Inner>(index_, doc_store_cache_num_blocks_, warming_state, generations);
  Searcher first = KV_TRY(inner->create_searcher());
  // No lock is needed: nothing else can reach `inner` yet. Set before the reader exists, `current`
  // is filled whenever searcher() reads it.
  inner->current.emplace(std::move(first));
  WatchHandle watch_handle;
  if (reload_policy_ == ReloadPolicy::OnCommit) {
    std::weak_ptr<IndexReader::Inner> weak_inner = inner;
    // A failed reload from the watcher leaves the current searcher and is
    // reported nowhere.
    watch_handle = KV_TRY(index_.directory().watch([weak_inner] {
      if (auto alive = weak_inner.lock()) (void)alive->reload();
    }));
  }
  return IndexReader(std::move(inner), std::move(watch_handle));
}

Result<Searcher> IndexReader::Inner::create_searcher() {
  std::vector<std::shared_ptr<const SegmentReader>> segment_readers;
  {
    // Held while the segments are listed and opened, and released with this block, before warming.
    auto meta_lock_guard = index.directory().acquire_lock(meta_lock());
    if (!meta_lock_guard) {
      return make_error(KorvaneError::lock_failure(std::move(meta_lock_guard).error(), std::nullopt));
    }
    std::vector<SegmentMeta> metas = KV_TRY(index.searchable_segment_metas());
    segment_readers.reserve(metas.size());
    for (const SegmentMeta& meta : metas) {
      SegmentReader reader = KV_TRY(SegmentReader::open(index.segment(meta)));
      segment_readers.push_back(std::make_shared<const SegmentReader>(std::move(reader)));
    }
  }
  // A load that fails after this point has used up its id, so ids can have gaps but still rise.
  const uint64_t generation_id = next_generation_id.fetch_add(1);
  SearcherGeneration generation;
  generation.generation_id = generation_id;
  for (const auto& reader : segment_readers) generation.segments.emplace(reader->segment_id(), reader->delete_opstamp());
  TrackedObject<SearcherGeneration> tracked = generations.track(std::move(generation));
  Searcher searcher = KV_TRY(Searcher::create(index, std::move(segment_readers), std::move(tracked),
                                               doc_store_cache_num_blocks));
  KV_CHECK(WarmingState::warm_new_searcher_generation(warming_state, searcher));
  return searcher;
}

Result<void> IndexReader::Inner::reload() {
  std::lock_guard reload_lock(reload_mutex);
  // Opened before current_mutex is taken, so searcher() can hand out the old one meanwhile; an
  // error returns before the swap.
  Searcher searcher = KV_TRY(create_searcher());
  std::lock_guard current_lock(current_mutex);
  current.emplace(std::move(searcher));
  return {};
}

Searcher IndexReader::searcher() const {
  std::lock_guard lock(inner_->current_mutex);
  return *inner_->current;
}

Result<void> IndexReader::reload() const { return inner_->reload(); }

}  // namespace korvane
