#include "addon/src/index_writer_class.h"

#include <memory>
#include <optional>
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

Js<IndexWriter*> live_writer(IndexWriterObject& self) {
  if (!self.writer) return generic_failure("IndexWriter was consumed and no longer in a valid state");
  return &*self.writer;
}

Js<napi_value> opstamp_result(napi_env env, Result<Opstamp> opstamp) {
  if (!opstamp) return fail(JsError::engine(opstamp.error()));
  return js_bigint_u64(env, *opstamp);
}

Js<napi_value> opstamp_result(const Call& call, Result<Opstamp> opstamp) { return opstamp_result(call.env, std::move(opstamp)); }

Js<napi_value> add_document(const Call& call, IndexWriterObject& self) {
  Js<DocumentObject*> doc = call.instance<DocumentObject>(0);
  if (!doc) return fail(std::move(doc.error()));
  // Values go in as they are: the writer refuses a kind that does not fit
  // its field.
  Result<CompactDocument> compact =
      (*doc)->for_schema(self.schema, self.writer ? self.writer->spare_document() : CompactDocument());
  if (!compact) return fail(JsError::engine(compact.error()));
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call, (*writer)->add_document(std::move(*compact)));
}

// One gathered value the schema holds: where its name was read, its
// field and its node.
struct GatheredValue {
  std::string_view name;
  uint32_t field;
  NodeRef node;
};

// The document of `args` in `document`: the values of each name the schema
// holds, names in byte order, as DocumentObject::for_schema lists them.
Js<void> gathered_document(const VariadicCall& call, const Schema& schema, CompactDocument& document) {
  if (call.args.size() % kGatheredArity != 0) return invalid_arg("Gathered values come in threes");
  const size_t count = call.args.size() / kGatheredArity;
  // Names are read into buffers kept between calls: no allocation for a
  // usual document.
  thread_local std::vector<std::string> names;
  thread_local std::vector<GatheredValue> values;
  if (names.size() < count) names.resize(count);
  values.clear();
  for (size_t i = 0; i < count; ++i) {
    const napi_value* arg = &call.args[i * kGatheredArity];
    Js<std::string_view> name = read_string(call.env, arg[1], names[i]);
    if (!name) return fail(std::move(name.error()));
    std::optional<Field> field = schema.field_by_name(*name);
    if (!field) continue;
    Js<NodeRef> node = write_gathered(call.env, arg[0], arg[2], document);
    if (!node) return fail(std::move(node.error()));
    values.push_back(GatheredValue{*name, field->id, *node});
  }
  // A stable insertion sort: a document holds a handful of values.
  for (size_t i = 1; i < values.size(); ++i) {
    for (size_t j = i; j > 0 && values[j].name < values[j - 1].name; --j) std::swap(values[j], values[j - 1]);
  }
  document.reserve_values(values.size());
  for (const GatheredValue& value : values) {
    if (Result<void> pushed = document.push_field_value(value.field, value.node); !pushed) {
      return fail(JsError::engine(pushed.error()));
    }
  }
  for (size_t i = 0; i < count; ++i) release_large(names[i]);
  return {};
}

Js<napi_value> add_gathered(const VariadicCall& call) {
  Js<void*> native = unwrap_tagged(call.env, call.self, IndexWriterObject::kClass, UnwrapRole::Self);
  if (!native) return fail(std::move(native.error()));
  auto& self = *static_cast<IndexWriterObject*>(*native);
  CompactDocument document = self.writer ? self.writer->spare_document() : CompactDocument();
  if (Js<void> built = gathered_document(call, self.schema, document); !built) return fail(std::move(built.error()));
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call.env, (*writer)->add_document(std::move(document)));
}

Js<napi_value> add_json(const Call& call, IndexWriterObject& self) {
  // The text is read into room the writer object keeps between calls: one
  // Node-API call and no allocation for a text that fits.
  Js<std::string_view> json = read_string(call.env, call.arg(0), self.json_text);
  if (!json) return fail(std::move(json.error()));
  auto compact = CompactDocument::parse_json(self.schema, *json,
                                             self.writer ? self.writer->spare_document() : CompactDocument());
  release_large(self.json_text);
  if (!compact) return generic_failure(compact.error().message());
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call, (*writer)->add_document(std::move(*compact)));
}

Js<napi_value> commit(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  return opstamp_result(call, (*writer)->commit());
}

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

Js<napi_value> wait_merging_threads(const Call& call, IndexWriterObject& self) {
  Js<IndexWriter*> writer = live_writer(self);
  if (!writer) return fail(std::move(writer.error()));
  IndexWriter taken = std::move(**writer);
  self.writer.reset();
  if (Result<void> waited = std::move(taken).wait_merging_threads(); !waited) {
    return fail(JsError::engine(waited.error()));
  }
  return js_undefined(call.env);
}

}  // namespace

napi_value add_gathered_document(napi_env env, napi_callback_info info) { return variadic<add_gathered>(env, info); }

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
