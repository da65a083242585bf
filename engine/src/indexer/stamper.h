#pragma once

#include <atomic>
#include <cstdint>

#include "engine/src/indexer/add_operation.h"

namespace korvane {

// The one counter every add, delete and commit takes its opstamp from.
// Shared by the writer and the segment updater; safe from any thread.
class Stamper {
 public:
  explicit Stamper(Opstamp first) : next_(first) {}
  Stamper(const Stamper&) = delete;
  Stamper& operator=(const Stamper&) = delete;

  // The current value; the counter moves past it.
  Opstamp stamp() { return next_.fetch_add(1); }
  // The next stamp will be `to`.
  void revert(Opstamp to) { next_.exchange(to); }

 private:
  std::atomic<Opstamp> next_;
};

}  // namespace korvane
