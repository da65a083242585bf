#pragma once

#include <optional>
#include <string>

#include "addon/src/class_frame.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/schema/schema.h"

namespace korvane::addon {

// Native object of a JavaScript IndexWriter: the engine writer until
// waitMergingThreads consumes it, and the schema that resolves field names.
struct IndexWriterObject {
  static constexpr ClassInfo kClass{"IndexWriter", "node_korvane::index::IndexWriter",
                                    {0x6b6f7276616e6501, 0x777269746572a001}};
  IndexWriterObject(IndexWriter writer, Schema schema) : writer(std::move(writer)), schema(std::move(schema)) {}
  std::optional<IndexWriter> writer;
  Schema schema;
  // The arenas' budget the writer was made with, reported to V8.
  uint64_t memory_budget = 0;
  // addJson's text, read into room kept between calls.
  std::string json_text;
};

inline int64_t external_memory(const IndexWriterObject& object) {
  return static_cast<int64_t>(sizeof(IndexWriterObject) + object.memory_budget);
}

ClassSpec index_writer_class();

// addDocument of the IndexWriter that is `this`, for a document whose
// values are all gathered (document_class.h): the values are the arguments.
napi_value add_gathered_document(napi_env env, napi_callback_info info);

}  // namespace korvane::addon
