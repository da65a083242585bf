#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/src/schema/field.h"
#include "stacker/src/arena_hash_map.h"
#include "stacker/src/memory_arena.h"

namespace korvane {

// The in-memory inverted index of one segment being built: serialized terms
// (field id, type code, value bytes) to their recorders, and the arena of the
// recorders' lists. Owned by one indexing worker.
struct IndexingContext {
  // The segment writer sizes the term table from its memory budget.
  // Requires: table_size > 0.
  explicit IndexingContext(size_t table_size) : term_index(table_size) {}

  ArenaHashMap term_index;
  MemoryArena arena;

  // Whole arena pages plus the hash table.
  size_t mem_usage() const { return term_index.mem_usage() + arena.mem_usage(); }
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
