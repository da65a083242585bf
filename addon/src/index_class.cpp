/*
 * Implements the JavaScript Index class on top of the engine calls in index_engine. The
 * constructor and the static open both obtain an engine index and pass it through finish_index,
 * which adds the stemming analyzers and builds the first reader. From then on the methods share
 * that index and reader: configReader swaps the reader, reload refreshes it and searcher draws
 * from it, while writer and schema go to the index. Query parsing is bound here but lives in
 * index_query_parsing.
 */
#include "addon/src/index_class.h"

#include <memory>
#include <string>
#include <utility>

#include "addon/src/index_engine.h"
#include "addon/src/index_query_parsing.h"
#include "addon/src/index_writer_class.h"
#include "addon/src/schema_class.h"
#include "addon/src/searcher_class.h"
#include "addon/src/text_analyzer_class.h"

namespace korvane::addon {

namespace {

// The common last step of construct and open, so that an index has the same analyzers and a reader
// however it was obtained. The reader is built while `index` is still whole; only afterwards is
// the index moved into the object.
Js<std::unique_ptr<IndexObject>> finish_index(Index index) {
  register_stemming_analyzers(index);
  Result<IndexReader> reader = IndexReaderBuilder(index).try_into();
  if (!reader) return fail(JsError::engine(reader.error()));
  auto object = std::make_unique<IndexObject>(IndexObject{std::move(index), std::move(*reader)});
  constexpr uint64_t kReaderCacheBlocks = 100;  // IndexReaderBuilder's default
  constexpr uint64_t kThreadStackBytes = uint64_t{8} << 20;
  // Read through the object because `index` has been moved from by now. With a block size of
  // 16,384 bytes, for example, this gives 100 * 16,384 + 8,388,608 = 10,027,008 bytes.
  object->held_memory = kReaderCacheBlocks * object->index.settings().docstore_blocksize + kThreadStackBytes;
  return object;
}

// Arguments are converted from left to right before the engine is called, so a wrong argument is
// reported without a directory having been touched. Leaving out the path selects an index in
// memory, and leaving out the third argument means reuse.
Js<std::unique_ptr<IndexObject>> construct(const Call& call) {
  Js<SchemaObject*> schema = call.instance<SchemaObject>(0);
  if (!schema) return fail(std::move(schema.error()));
  Js<std::optional<std::string>> path = call.optional<std::string>(1, to_string);
  if (!path) return fail(std::move(path.error()));
  Js<std::optional<bool>> reuse = call.optional<bool>(2, to_bool);
  if (!reuse) return fail(std::move(reuse.error()));
  auto index = open_or_create_index((*schema)->schema, *path, reuse->value_or(true));
  if (!index) return generic_failure(std::move(index.error().message));
  return finish_index(std::move(*index));
}

// Unlike the constructor, this takes no schema and creates nothing: the index must exist, and its
// stored description supplies the schema. Failures go through JsError::engine here, while
// construct and exists raise a generic failure with the message alone.
Js<napi_value> open(const Call& call) {
  Js<std::string> path = call.string(0);
  if (!path) return fail(std::move(path.error()));
  Result<Index> index = open_existing_index(*path);
  if (!index) return fail(JsError::engine(index.error()));
  Js<std::unique_ptr<IndexObject>> native = finish_index(std::move(*index));
  if (!native) return fail(std::move(native.error()));
  return make_factory_instance(call, "open", std::move(*native));
}

Js<napi_value> exists(const Call& call) {
  Js<std::string> path = call.string(0);
  if (!path) return fail(std::move(path.error()));
  auto found = index_exists(*path);
  if (!found) return generic_failure(std::move(found.error().message));
  return js_bool(call.env, *found);
}

// Builds a complete new reader from the options. Omitted options fall back to defaults, not to the
// current reader's settings: calling it with no arguments gives the "commit" policy and 0 warming
// threads.
Js<napi_value> config_reader(const Call& call, IndexObject& self) {
  Js<std::optional<std::string>> word = call.optional<std::string>(0, to_string);
  if (!word) return fail(std::move(word.error()));
  Js<std::optional<uint32_t>> num_warmers = call.optional<uint32_t>(1, to_u32);
  if (!num_warmers) return fail(std::move(num_warmers.error()));
  std::optional<ReloadPolicy> policy = parse_reload_policy(word->value_or("commit"));
  if (!policy) return invalid_arg("Invalid reload policy, valid choices are: 'manual' and 'OnCommit'");
  Result<IndexReader> reader =
      IndexReaderBuilder(self.index).reload_policy(*policy).num_warming_threads(num_warmers->value_or(0)).try_into();
  if (!reader) return fail(JsError::engine(reader.error()));
  // Assigned only after the new reader has been built, so a bad policy word or an engine error
  // leaves the previous reader in use.
  self.reader = std::move(*reader);
  return js_undefined(call.env);
}

// The index keeps its own copy: the JavaScript analyzer stays on this thread.
Js<napi_value> register_tokenizer(const Call& call, IndexObject& self) {
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  Js<TextAnalyzerObject*> analyzer = call.instance<TextAnalyzerObject>(1);
  if (!analyzer) return fail(std::move(analyzer.error()));
  self.index.tokenizers().register_tokenizer(*name, (*analyzer)->analyzer);
  return js_undefined(call.env);
}

// Acts on whichever reader is in place, the first one or the one configReader installed last.
Js<napi_value> reload(const Call& call, IndexObject& self) {
  if (Result<void> reloaded = self.reader.reload(); !reloaded) return fail(JsError::engine(reloaded.error()));
  return js_undefined(call.env);
}

// Each read of this getter makes a new JavaScript Schema object, so two reads do not give
// identical objects.
Js<napi_value> schema(const Call& call, IndexObject& self) {
  return make_instance(call.env, std::make_unique<SchemaObject>(SchemaObject{self.index.schema()}));
}

Js<napi_value> searcher(const Call& call, IndexObject& self) {
  return make_instance(call.env, std::make_unique<SearcherObject>(SearcherObject{self.reader.searcher()}));
}

// The heap size is one total for the whole writer, not an amount per thread. It is read as a
// 32-bit number, so at most 4,294,967,295 bytes can be requested; without it the total is
// 128,000,000.
Js<napi_value> writer(const Call& call, IndexObject& self) {
  Js<std::optional<uint32_t>> heap_size = call.optional<uint32_t>(0, to_u32);
  if (!heap_size) return fail(std::move(heap_size.error()));
  Js<std::optional<uint32_t>> num_threads = call.optional<uint32_t>(1, to_u32);
  if (!num_threads) return fail(std::move(num_threads.error()));
  const uint64_t heap = heap_size->value_or(kDefaultWriterHeapSize);
  uint64_t processors = 1;
  // Processors are counted only when the thread count is missing or 0. With an explicit count the
  // placeholder 1 is passed and writer_threads ignores it, so a failing affinity query cannot stop
  // such a call.
  if (!*num_threads || **num_threads == 0) {
    Result<uint64_t> available = available_processors();
    if (!available) return fail(JsError::engine(available.error()));
    processors = *available;
  }
  Result<IndexWriter> writer = self.index.writer(writer_threads(heap, *num_threads, processors), heap);
  if (!writer) return fail(JsError::engine(writer.error()));
  auto object = std::make_unique<IndexWriterObject>(std::move(*writer), self.index.schema());
  object->memory_budget = heap;
  return make_instance(call.env, std::move(object));
}

}  // namespace

// A getter entry is read as a property, so JavaScript writes index.schema but index.searcher().
ClassSpec index_class() {
  return ClassSpec{"Index",
                   constructor<IndexObject, construct>,
                   {
                       {"exists", static_method<exists>, PropertyKind::Static},
                       {"open", static_method<open>, PropertyKind::Static},
                       {"configReader", method<IndexObject, config_reader>, PropertyKind::Method},
                       {"registerTokenizer", method<IndexObject, register_tokenizer>, PropertyKind::Method},
                       {"parseQuery", method<IndexObject, parse_query>, PropertyKind::Method},
                       {"parseQueryLenient", method<IndexObject, parse_query_lenient>, PropertyKind::Method},
                       {"reload", method<IndexObject, reload>, PropertyKind::Method},
                       {"schema", method<IndexObject, schema>, PropertyKind::Getter},
                       {"searcher", method<IndexObject, searcher>, PropertyKind::Method},
                       {"writer", method<IndexObject, writer>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
