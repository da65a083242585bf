#pragma once

#include <optional>

#include "addon/src/class_frame.h"
#include "engine/src/index/index.h"
#include "engine/src/reader/index_reader.h"

namespace korvane::addon {

// Native object of a JavaScript Index: the engine index and its one
// reloadable reader, which configReader replaces as a whole.
struct IndexObject {
  static constexpr ClassInfo kClass{"Index", "node_korvane::index::Index", {0x6b6f7276616e6501, 0x696e6465780a0001}};
  Index index;
  IndexReader reader;
  // Reported to V8 beside the object itself: its searchers' document-store
  // caches and the stack of the thread that watches meta.json.
  uint64_t held_memory = 0;
};

inline int64_t external_memory(const IndexObject& object) {
  return static_cast<int64_t>(sizeof(IndexObject) + object.held_memory);
}

ClassSpec index_class();

}  // namespace korvane::addon
