#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "addon/src/class_frame.h"
#include "addon/src/document_class.h"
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
  // addJson's text, read into room kept between calls, and its strings
  // unescaped.
  std::string json_text;
  std::string json_scratch;
  // Room the writer's bound functions (bind_writer) reuse between calls:
  // texts, arguments past the usual few, and the nodes of a document.
  std::string text;
  std::vector<napi_value> arguments;
  std::vector<NodeRef> nodes;
  // The rank of each field's name in byte order, by field id.
  std::vector<uint32_t> name_ranks;
  // The kinds and fields of the values addValues takes (setShape), and the
  // order they are listed in.
  struct ShapeValue {
    int32_t kind;
    uint32_t field;
  };
  std::vector<ShapeValue> shape;
  std::vector<uint32_t> shape_order;
  FacetMemo facets;
  // The document every add fills: the writer queues a copy, and the next
  // add fills it again in the room it holds, warm in this thread's cache.
  CompactDocument document;
};

inline int64_t external_memory(const IndexWriterObject& object) {
  return static_cast<int64_t>(sizeof(IndexWriterObject) + object.memory_budget);
}

ClassSpec index_writer_class();

// The functions index.js calls for the IndexWriter that is `this`, made
// once per writer: each finds its writer in its own data, so its calls
// unwrap nothing. An array of
//   addValues(value, ...): addDocument of a document whose values are all
//     gathered (document_class.h), of the writer's shape: one value per
//     entry of the shape, in its order; the opstamp;
//   addJson(text): addJson;
//   fieldId(name): the id of the field `name` names, or -1;
//   setShape(code, ...): makes the kinds and fields of the values addValues
//     takes the writer's shape, each as field id * 8 + its kind, in the
//     order gathered. Documents added one after another mostly gather the
//     same kinds under the same names: the shape is then sent once.
// Fails as the writer's methods do when `this` is no IndexWriter.
napi_value bind_writer(napi_env env, napi_callback_info info);

}  // namespace korvane::addon
