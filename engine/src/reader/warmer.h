#pragma once

#include <span>

#include "common/src/inventory.h"
#include "common/src/result.h"
#include "engine/src/core/searcher_generation.h"

namespace korvane {

class Searcher;

// Prepares per-generation data when a reader opens a new searcher, and lets
// go of data of generations no searcher uses any more. Held weakly by the
// reader: it is used only while its owner keeps it alive. Called from the
// reloading thread, pool threads and the "korvane-warm-gc" thread.
class Warmer {
 public:
  virtual ~Warmer() = default;
  virtual Result<void> warm(const Searcher& searcher) = 0;
  virtual void garbage_collect(std::span<const TrackedObject<SearcherGeneration>> live_generations) = 0;
};

}  // namespace korvane
