#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "engine/src/schema/field.h"
#include "stacker/src/arena_hash_map.h"
#include "stacker/src/memory_arena.h"

namespace korvane {

// The in-memory inverted index of one segment being built: serialized terms
// (field id, type code, value bytes) to their recorders, and the arena of the
// recorders' lists. Owned by one indexing worker.
struct IndexingContext {
  // The segment writer sizes the term table from its memory budget, and the
  // table counts at that size, which decides where segments end. Its buckets
  // start fewer and double as terms come: a segment of short documents holds
  // far fewer terms than the table could, and a table reached at random
  // costs cache misses and first-touch page faults in proportion to its
  // size. Requires: table_size > 0.
  explicit IndexingContext(size_t table_size) : term_index(table_size, kFirstTermBuckets) {}

  static constexpr size_t kFirstTermBuckets = size_t{1} << 12;

  ArenaHashMap term_index;
  MemoryArena arena;

  // Whole arena pages plus the hash table.
  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }

  // Empties the context for another segment, keeping its memory.
  void clear() {
    term_index.clear();
    arena.reset();
  }
};

// The indexing contexts of a writer's finished segments, cleared, for its
// next segments: a fresh context's table and arenas took tens of megabytes of
// new mappings per segment, each page cleared by the kernel at its first
// touch on the indexing thread, and every mapping call waited for the other
// threads' page faults. Owned by the writer, which frees them when it ends.
// Safe to use from any thread.
class SpareIndexingContexts {
 public:
  // Keeps at most `max_kept` contexts: one per worker is enough.
  explicit SpareIndexingContexts(size_t max_kept) : max_kept_(max_kept) {}

  // A kept context with a table of `table_size` buckets, or a new one.
  std::unique_ptr<IndexingContext> take(size_t table_size) {
    {
      std::lock_guard lock(mutex_);
      for (size_t i = kept_.size(); i-- > 0;) {
        if (kept_[i]->term_index.counted_buckets() != table_size) continue;
        std::unique_ptr<IndexingContext> context = std::move(kept_[i]);
        kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(i));
        return context;
      }
    }
    return std::make_unique<IndexingContext>(table_size);
  }

  // Clears `context` here and keeps it, or frees it when enough are kept.
  void give_back(std::unique_ptr<IndexingContext> context) {
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() >= max_kept_) return;
    }
    context->clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < max_kept_) kept_.push_back(std::move(context));
  }

 private:
  const size_t max_kept_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<IndexingContext>> kept_;
};

// Position and token count of one field of one document so far.
struct IndexingPosition {
  uint32_t num_tokens = 0;
  uint32_t end_position = 0;
};

// One term of a field, as the segment writer hands terms to a postings
// writer: sorted by (field, ordered JSON path id, value bytes).
struct TermEntry {
  Field field;
  // 0 outside JSON fields.
  uint32_t ordered_path_id = 0;
  // For JSON terms: the value type code and the value, after the path id.
  std::span<const uint8_t> value_bytes;
  ArenaAddr recorder_addr = kNullArenaAddr;
};

}  // namespace korvane
