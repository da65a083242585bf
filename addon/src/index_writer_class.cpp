/*
 * Implements the JavaScript IndexWriter and a second, faster set of functions that index.js calls.
 * Whichever way a document arrives (a Document object, JSON text or bare values of a declared
 * shape), it is built in one CompactDocument that the writer object keeps between calls, then
 * added by add_kept. JSON that the writer can take directly skips that document. The fast value
 * path needs bind_writer first, for the name ranks, and then setShape, for the meaning of the
 * arguments. Once waitMergingThreads has taken the engine writer, the operations that need it
 * fail.
 */
#include "addon/src/index_writer_class.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "addon/src/document_class.h"
#include "addon/src/query_class.h"
#include "addon/src/term_convert.h"
#include "engine/src/schema/compact_document.h"

namespace korvane::addon {

namespace {

// The single check for a consumed writer. Callers fetch the pointer for immediate use and do not
// store it, since wait_merging_threads empties the optional it points into.
Js<IndexWriter*> live_writer(IndexWriterObject& self) {
  if (!self.writer) return generic_failure("IndexWriter was consumed and no longer in a valid state");
  return &*self.writer;
}

Js<napi_value> opstamp_result(napi_env env, Result<Opstamp> opstamp) {
  if (!opstamp) return fail(JsError::engine(opstamp.error()));
  return js_bigint_u64(env, *opstamp);
}

Js<napi_value> opstamp_result(const Call& call, Result<Opstamp> opstamp) { return opstamp_result(call.env, std::move(opstamp)); }

// The document an add fills: the one the last add filled, emptied.
CompactDocument document_to_fill(IndexWriterObject& self) {
  // Moving out leaves the object without a usable document until add_filled or add_json_text
  // stores one again. Resetting matters because the document still holds the previous add's
  // values.
  CompactDocument document = std::move(self.document);
  document.reset_to_nodes_of({});
  return document;
}

// Adds the writer object's document, and keeps it for the next add unless
// it grew past a usual document's room.
Js<Opstamp> add_kept(IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  Result<Opstamp> opstamp = (*writer)->add_document(self.document);
  constexpr size_t kKeptNodeBytes = 64 * 1024;
  // Done before the result is looked at, so an oversized document is dropped whether or not the
  // add succeeded. One whose nodes take up to 65,536 bytes stays, which spares the next add an
  // allocation.
  if (self.document.node_capacity() > kKeptNodeBytes) self.document = CompactDocument();
  if (!opstamp) return fail(JsError::engine(opstamp.error()));
  return *opstamp;
}

// Adds `document`, which is kept for the next add.
Js<napi_value> add_filled(napi_env env, IndexWriterObject& self, CompactDocument document) {
  self.document = std::move(document);
  Js<Opstamp> opstamp = add_kept(self);
  if (!opstamp) return fail(std::move(opstamp.error()));
  return js_bigint_u64(env, *opstamp);
}

Js<napi_value> add_document(const Call& call, IndexWriterObject& self) {
  Js<DocumentObject*> doc = call.instance<DocumentObject>(0);
  if (!doc) return fail(std::move(doc.error()));
  // Values go in as they are: the writer refuses a kind that does not fit
  // its field.
  Result<CompactDocument> compact = (*doc)->for_schema(self.schema, document_to_fill(self));
  if (!compact) return fail(JsError::engine(compact.error()));
  return add_filled(call.env, self, std::move(*compact));
}

// Makes the coded values (bind_writer's setShape) the writer's shape: each
// its field id * 8 + its kind.
Js<void> set_shape(napi_env env, std::span<const napi_value> args, IndexWriterObject& self) {
  // Built in a local and stored only when all codes are valid, so a refused call leaves the
  // earlier shape in force.
  std::vector<IndexWriterObject::ShapeValue> shape;
  shape.reserve(args.size());
  for (napi_value arg : args) {
    uint32_t code = 0;
    // The low three bits are the kind and the rest is the field id: 26 means kind 2 of field 3.
    // The field must have a rank, because the sort below indexes name_ranks with it; the kind must
    // not exceed the last gathered one.
    if (napi_get_value_uint32(env, arg, &code) != napi_ok || (code >> 3) >= self.name_ranks.size() ||
        (code & 7) > static_cast<uint32_t>(GatheredKind::Facet)) {
      return invalid_arg("Expected the code of a gathered value");
    }
    shape.push_back(IndexWriterObject::ShapeValue{static_cast<int32_t>(code & 7), code >> 3});
  }
  // Values are listed under their fields in the byte order of the fields'
  // names, as DocumentObject::for_schema lists a document's values; a
  // field's values in the order given.
  std::vector<uint32_t> order(shape.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort has to be stable to keep a field's values in the given order. With field 0 "title"
  // and field 1 "body", the shape fields 0, 1, 0 give the order 1, 0, 2: the body value first,
  // then both titles as they came.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return self.name_ranks[shape[a].field] < self.name_ranks[shape[b].field];
  });
  self.shape = std::move(shape);
  self.shape_order = std::move(order);
  return {};
}

// Fills the writer object's document with values of the writer's shape,
// one per shape entry: their nodes in the order given, listed in the
// shape's order.
Js<void> shaped_document(napi_env env, std::span<const napi_value> args, IndexWriterObject& self) {
  // Arguments are matched to the shape by position alone, so the counts must agree. Before
  // setShape is called the shape is empty, and only a call without arguments passes.
  if (args.size() != self.shape.size()) return invalid_arg("Expected the values of the writer's shape");
  CompactDocument& document = self.document;
  document.reset_to_nodes_of({});
  std::vector<NodeRef>& nodes = self.nodes;
  // Cleared but not freed, so the vector's room serves the next call. Entry i must belong to
  // argument i, because shape_order indexes both the shape and these nodes.
  nodes.clear();
  for (size_t i = 0; i < args.size(); ++i) {
    Js<NodeRef> node = write_gathered(env, self.shape[i].kind, args[i], document, self.text, &self.facets);
    // A value that does not convert leaves the document half filled. It is not added, since
    // add_shaped stops here, and the next fill resets it first.
    if (!node) return fail(std::move(node.error()));
    nodes.push_back(*node);
  }
  document.reserve_values(nodes.size());
  for (uint32_t i : self.shape_order) {
    if (Result<void> pushed = document.push_field_value(self.shape[i].field, nodes[i]); !pushed) {
      return fail(JsError::engine(pushed.error()));
    }
  }
  return {};
}

// Builds before checking the writer, so a consumed writer is noticed only after the values have
// been converted.
Js<Opstamp> add_shaped(napi_env env, std::span<const napi_value> args, IndexWriterObject& self) {
  if (Js<void> built = shaped_document(env, args, self); !built) return fail(std::move(built.error()));
  return add_kept(self);
}

// Tries the direct route first and falls back to a full parse into the kept document. The first
// route returns an error, an opstamp, or an empty optional, which means the text was not taken and
// must go the second way.
Js<Opstamp> add_json_text(napi_env env, napi_value text, IndexWriterObject& self) {
  // The text is read into room the writer object keeps between calls: one
  // Node-API call and no allocation for a text that fits.
  Js<std::string_view> json = read_string(env, text, self.json_text);
  if (!json) return fail(std::move(json.error()));
  if (self.writer) {
    // The usual record goes straight into the writer's batch.
    Result<std::optional<Opstamp>> added = self.writer->add_usual_json(*json, self.json_scratch);
    release_large(self.json_scratch);
    // True for an error and for a finished add. Only the empty optional falls through, and the
    // text buffer is not released in that case because the parse below still reads `json`.
    if (!added || *added) {
      release_large(self.json_text);
      if (!added) return fail(JsError::engine(added.error()));
      return **added;
    }
  }
  // Also reached with a consumed writer, so malformed text is reported as such first, and valid
  // text fails afterwards in add_kept.
  auto compact = CompactDocument::parse_json(self.schema, *json, document_to_fill(self));
  release_large(self.json_text);
  if (!compact) return generic_failure(compact.error().message());
  self.document = std::move(*compact);
  return add_kept(self);
}

Js<napi_value> add_json(const Call& call, IndexWriterObject& self) {
  Js<Opstamp> opstamp = add_json_text(call.env, call.arg(0), self);
  if (!opstamp) return fail(std::move(opstamp.error()));
  return js_bigint_u64(call.env, *opstamp);
}

Js<napi_value> commit(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call, (*writer)->commit());
}

// A getter that reads the writer's commit opstamp without committing, but it still needs a live
// writer.
Js<napi_value> commit_opstamp(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return js_bigint_u64(call.env, (*writer)->commit_opstamp());
}

Js<napi_value> delete_all_documents(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  (*writer)->delete_all_documents();
  return js_undefined(call.env);
}

Js<napi_value> delete_documents_by_query(const Call& call, IndexWriterObject& self) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call, (*writer)->delete_query(*(*query)->query));
}

// The term is built from the stored schema, which does not need the engine writer; a wrong field
// or value is therefore reported before a consumed writer is.
Js<napi_value> delete_documents_by_term(const Call& call, IndexWriterObject& self) {
  Js<std::string> field_name = call.string(0);
  if (!field_name) return fail(std::move(field_name.error()));
  Js<Term> term = js_to_term(call.env, self.schema, *field_name, call.arg(1));
  if (!term) return fail(std::move(term.error()));
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return js_bigint_u64(call.env, (*writer)->delete_term(std::move(*term)));
}

Js<napi_value> garbage_collect_files(const Call& call, IndexWriterObject&) { return js_undefined(call.env); }

Js<napi_value> rollback(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call, (*writer)->rollback());
}

// Ends the writer's life: the engine writer is moved to a local that is destroyed on return.
Js<napi_value> wait_merging_threads(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  IndexWriter taken = std::move(**writer);
  // Cleared before the wait, so the writer counts as consumed even if waiting fails. A second call
  // then gets the error from live_writer.
  self.writer.reset();
  // The document will not be filled by a successful add again, so the room it kept is given up.
  self.document = CompactDocument(0, 0);
  if (Result<void> waited = std::move(taken).wait_merging_threads(); !waited) {
    return fail(JsError::engine(waited.error()));
  }
  return js_undefined(call.env);
}

// A bound function's call: its arguments, in `usual` when they fit, and
// its writer.
struct BoundCall {
  // Points into the callback's stack array or into the writer object's vector, so it must not
  // outlive the call.
  std::span<const napi_value> args;
  IndexWriterObject* self = nullptr;
};

// Fetches the arguments without allocating in the usual case. The array belongs to the caller
// because the returned span may point into it.
template <size_t Usual>
Js<BoundCall> read_bound(napi_env env, napi_callback_info info, napi_value (&usual)[Usual]) {
  size_t argc = Usual;
  void* data = nullptr;
  // On input argc is the room available, and on output it is the number of arguments really
  // passed. With room for 16, a call with 20 sets argc to 20 although only 16 were copied.
  if (napi_get_cb_info(env, info, &argc, usual, nullptr, &data) != napi_ok || data == nullptr) {
    return generic_failure("Failed to initialize napi function call.");
  }
  auto* self = static_cast<IndexWriterObject*>(data);
  if (argc <= Usual) return BoundCall{std::span<const napi_value>(usual, argc), self};
  self->arguments.resize(argc);
  // The second request fetches all arguments, the first ones included, into the enlarged vector.
  // The writer object keeps that vector for later calls.
  if (napi_get_cb_info(env, info, &argc, self->arguments.data(), nullptr, nullptr) != napi_ok) {
    return generic_failure("Failed to initialize napi function call.");
  }
  return BoundCall{std::span<const napi_value>(self->arguments.data(), argc), self};
}

// Makes a Node-API callback from a body known at compile time. The body returns errors as values,
// and finish hands the outcome to JavaScript.
template <Js<napi_value> (*Body)(napi_env, const BoundCall&), size_t Usual>
napi_value bound(napi_env env, napi_callback_info info) {
  try {
    napi_value usual[Usual];
    Js<BoundCall> call = read_bound(env, info, usual);
    if (!call) return finish(env, fail(std::move(call.error())));
    // Catches everything because a C++ exception, such as a failed allocation in a vector, must
    // not unwind through the C interface that called this function.
    return finish(env, Body(env, *call));
  } catch (...) {
    return finish_exception(env, std::current_exception());
  }
}

Js<napi_value> bound_set_shape(napi_env env, const BoundCall& call) {
  if (Js<void> set = set_shape(env, call.args, *call.self); !set) return fail(std::move(set.error()));
  return js_undefined(env);
}

// An add's opstamp for index.js, which makes it a BigInt: one that fits 32
// bits comes back as a Number, which optimized JavaScript turns into a
// BigInt for a fraction of what one made through Node-API costs; a larger
// one comes as the BigInt.
Js<napi_value> opstamp_for_index_js(napi_env env, Js<Opstamp> opstamp) {
  if (!opstamp) return fail(std::move(opstamp.error()));
  // The limit itself still fits: 4,294,967,295 returns as a Number and 4,294,967,296 as a BigInt,
  // so index.js has to accept both.
  if (*opstamp <= std::numeric_limits<uint32_t>::max()) return js_u32(env, static_cast<uint32_t>(*opstamp));
  return js_bigint_u64(env, *opstamp);
}

Js<napi_value> bound_add_values(napi_env env, const BoundCall& call) {
  return opstamp_for_index_js(env, add_shaped(env, call.args, *call.self));
}

Js<napi_value> bound_add_json(napi_env env, const BoundCall& call) {
  // A call without arguments is treated like one that passes undefined, which leaves the decision
  // to the string conversion in add_json_text.
  Js<napi_value> text = call.args.empty() ? js_undefined(env) : Js<napi_value>(call.args[0]);
  if (!text) return text;
  return opstamp_for_index_js(env, add_json_text(env, *text, *call.self));
}

Js<napi_value> bound_field_id(napi_env env, const BoundCall& call) {
  if (call.args.empty()) return invalid_arg("Expected a field name");
  Js<std::string_view> name = read_string(env, call.args[0], call.self->text);
  if (!name) return fail(std::move(name.error()));
  std::optional<Field> field = call.self->schema.field_by_name(*name);
  // Must follow the lookup, because `name` may view the text held in this buffer.
  release_large(call.self->text);
  // Ids are not negative, so -1 tells an unknown name apart without raising an exception.
  if (!field) return js_i32(env, -1);
  return js_u32(env, field->id);
}

// The rank of every field's name in byte order, by field id.
std::vector<uint32_t> name_ranks(const Schema& schema) {
  std::vector<uint32_t> ids(schema.num_fields());
  for (uint32_t id = 0; id < ids.size(); ++id) ids[id] = id;
  std::stable_sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) {
    return std::string_view(schema.get_field_name(Field(a))) < std::string_view(schema.get_field_name(Field(b)));
  });
  std::vector<uint32_t> ranks(ids.size());
  for (uint32_t rank = 0; rank < ids.size(); ++rank) ranks[ids[rank]] = rank;
  return ranks;
}

// Returns the fast functions as an array, in which each is found by position: addValues at 0,
// addJson at 1, fieldId at 2 and setShape at 3. A changed order here must be matched by the code
// that reads the array.
Js<napi_value> bind_writer_functions(const Call& call) {
  // The receiver is unwrapped by hand because bind_writer goes through static_method, whose body
  // gets no native object. The tag check keeps an object of another class from being read as a
  // writer.
  Js<void*> native = unwrap_tagged(call.env, call.self, IndexWriterObject::kClass, UnwrapRole::Self);
  if (!native) return fail(std::move(native.error()));
  auto* self = static_cast<IndexWriterObject*>(*native);
  // Computed on the first bind and reused while the field count agrees. set_shape depends on it:
  // without ranks no field id passes its range check.
  if (self->name_ranks.size() != self->schema.num_fields()) self->name_ranks = name_ranks(self->schema);
  struct Bound {
    const char* name;
    napi_callback callback;
  };
  // Sixteen arguments hold the values of a usual document.
  const Bound functions[] = {
      {"addValues", bound<bound_add_values, 16>},
      {"addJson", bound<bound_add_json, 1>},
      {"fieldId", bound<bound_field_id, 1>},
      {"setShape", bound<bound_set_shape, 16>},
  };
  Js<napi_value> array = js_array(call.env, std::size(functions));
  if (!array) return array;
  for (uint32_t i = 0; i < std::size(functions); ++i) {
    napi_value function = nullptr;
    // The functions hold the native writer, not its JavaScript object:
    // index.js keeps them only where they are reached through the writer.
    if (napi_create_function(call.env, functions[i].name, NAPI_AUTO_LENGTH, functions[i].callback, self, &function) !=
        napi_ok) {
      return generic_failure("Failed to create a writer function");
    }
    if (Js<void> set = set_element(call.env, *array, i, function); !set) return fail(set.error());
  }
  return array;
}

}  // namespace

napi_value bind_writer(napi_env env, napi_callback_info info) { return static_method<bind_writer_functions>(env, info); }

// The constructor slot is null because writers are made by Index.writer. The fast functions are
// absent from this table; they are reached through bind_writer.
ClassSpec index_writer_class() {
  return ClassSpec{"IndexWriter",
                   nullptr,
                   {
                       {"addDocument", method<IndexWriterObject, add_document>, PropertyKind::Method},
                       {"addJson", method<IndexWriterObject, add_json>, PropertyKind::Method},
                       {"commit", method<IndexWriterObject, commit>, PropertyKind::Method},
                       {"deleteAllDocuments", method<IndexWriterObject, delete_all_documents>, PropertyKind::Method},
                       {"deleteDocumentsByQuery", method<IndexWriterObject, delete_documents_by_query>,
                        PropertyKind::Method},
                       {"deleteDocumentsByTerm", method<IndexWriterObject, delete_documents_by_term>,
                        PropertyKind::Method},
                       {"garbageCollectFiles", method<IndexWriterObject, garbage_collect_files>, PropertyKind::Method},
                       {"rollback", method<IndexWriterObject, rollback>, PropertyKind::Method},
                       {"waitMergingThreads", method<IndexWriterObject, wait_merging_threads>, PropertyKind::Method},
                       {"commitOpstamp", method<IndexWriterObject, commit_opstamp>, PropertyKind::Getter},
                   }};
}

}  // namespace korvane::addon
