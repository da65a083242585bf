/*
 * Runs queries against one generation of segments for JavaScript and hands back hits, stored
 * documents, counts and aggregation text. Both search entry points end in search_options, which
 * reads the options, calls run_search and packs the outcome with result_numbers; both document
 * entry points end in stored_document. Arguments are checked one after another, and the first bad
 * one returns before the search or lookup runs. Engine failures are wrapped by JsError::engine,
 * which keeps them apart from argument errors.
 */
#include "addon/src/searcher_class.h"

#include <memory>
#include <string>
#include <utility>

#include "addon/src/doc_address.h"
#include "addon/src/document_class.h"
#include "addon/src/query_class.h"
#include "addon/src/search_engine.h"
#include "addon/src/term_convert.h"
#include "engine/src/aggregation/aggregation_collector.h"

namespace korvane::addon {

namespace {

// The outcome crosses as numbers in the module's scratch array, which
// index.js turns into {hits: [{score or order, docAddress: {segmentOrd,
// doc}}, ...], count}: three header numbers (the hits' numbers, whether
// they rank by score as 1 or 0, the count or -1 for none), then three per
// hit (score or order, segment ordinal, document id).
Js<napi_value> result_numbers(napi_env env, const SearchOutcome& outcome) {
  // For two hits the array needs 3 + 3 * 2 = 9 numbers.
  constexpr size_t kHeader = 3;
  Js<ScratchNumbers> numbers = scratch_numbers(env, kHeader + 3 * outcome.hits.size());
  if (!numbers) return fail(std::move(numbers.error()));
  // An outcome without hits leaves this true even for a search ordered by a field; there is then
  // no hit for the flag to describe.
  bool by_score = true;
  double* to = numbers->data + kHeader;
  for (const SearchHit& hit : outcome.hits) {
    // run_search sets either the score or the order on every hit of an outcome, so the last hit's
    // answer holds for all of them.
    by_score = hit.score.has_value();
    *to++ = hit.score ? static_cast<double>(*hit.score) : static_cast<double>(hit.order.value_or(0));
    *to++ = hit.address.segment_ord;
    *to++ = hit.address.doc_id;
  }
  // This is the number of values after the header, not of hits: two hits give 6.
  numbers->data[0] = static_cast<double>(3 * outcome.hits.size());
  numbers->data[1] = by_score ? 1.0 : 0.0;
  // A real count cannot be negative, so -1 stays distinct from a count of 0.
  numbers->data[2] = outcome.count ? static_cast<double>(static_cast<uint32_t>(*outcome.count)) : -1.0;
  return numbers->array;
}

// The search of `query` with the options from argument `first` on: limit,
// count, order-by field, offset and order.
Js<napi_value> search_options(const Call& call, size_t first, SearcherObject& self, const QueryObject& query) {
  // The search runs only once all five options have been read. `first` shifts their positions:
  // with 1 the limit is argument 1 and the order argument 5, with 2 they are 2 and 6.
  SearchRequest request;
  Js<std::optional<uint32_t>> limit = call.optional<uint32_t>(first, to_u32);
  if (!limit) return fail(std::move(limit.error()));
  Js<std::optional<bool>> count = call.optional<bool>(first + 1, to_bool);
  if (!count) return fail(std::move(count.error()));
  Js<std::optional<std::string>> order_by_field = call.optional<std::string>(first + 2, to_string);
  if (!order_by_field) return fail(std::move(order_by_field.error()));
  Js<std::optional<uint32_t>> offset = call.optional<uint32_t>(first + 3, to_u32);
  if (!offset) return fail(std::move(offset.error()));
  Js<std::optional<int32_t>> order =
      call.absent(first + 4) ? std::optional<int32_t>() : to_enum(call.env, call.arg(first + 4), "Order", 2);
  if (!order) return fail(std::move(order.error()));
  // Options left out fall back to the defaults that SearchRequest also carries: 10 hits, counting
  // on, offset 0, descending order. The two places have to be changed together.
  request.limit = limit->value_or(10);
  request.count = count->value_or(true);
  request.order_by_field = std::move(*order_by_field);
  request.offset = offset->value_or(0);
  request.order = static_cast<Order>(order->value_or(static_cast<int32_t>(Order::Desc)));
  Result<SearchOutcome> outcome = run_search(self.searcher, *query.query, request);
  if (!outcome) return fail(JsError::engine(outcome.error()));
  return result_numbers(call.env, *outcome);
}

Js<napi_value> search(const Call& call, SearcherObject& self) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  return search_options(call, 1, self, **query);
}

// search(searcher handle, query or its handle, options...), as index.js
// calls it.
Js<napi_value> search_with(const Call& call) {
  auto* self = static_cast<SearcherObject*>(handle_native(call.env, call.arg(0), SearcherObject::kClass));
  if (self == nullptr) return generic_failure("Failed to read a searcher handle");
  auto* query = static_cast<QueryObject*>(handle_native(call.env, call.arg(1), QueryObject::kClass));
  // A null here only says that the argument is no query handle, so it is tried as a Query instance
  // next, and that attempt supplies the error if it fails too.
  if (query == nullptr) {
    Js<QueryObject*> given = call.instance<QueryObject>(1);
    if (!given) return fail(std::move(given.error()));
    query = *given;
  }
  return search_options(call, 2, *self, *query);
}

// Shared end of doc and doc_at, which differ only in how they read the address. The document is
// converted under the schema of the same searcher that resolved the address.
Js<napi_value> stored_document(const Call& call, SearcherObject& self, DocAddress address) {
  Result<CompactDocument> stored = self.searcher.doc(address);
  if (!stored) return fail(JsError::engine(stored.error()));
  // index.js gives the stored document a Document of its own.
  return DocumentObject::stored_value(call.env, *stored, self.searcher.schema());
}

Js<napi_value> doc(const Call& call, SearcherObject& self) {
  Js<DocAddress> address = to_doc_address(call.env, call.arg(0));
  if (!address) return fail(std::move(address.error()));
  return stored_document(call, self, *address);
}

// doc of the segment ordinal and document id that index.js read from the
// address, both numbers.
Js<napi_value> doc_at(const Call& call, SearcherObject& self) {
  Js<uint32_t> segment_ord = call.u32(0);
  if (!segment_ord) return fail(std::move(segment_ord.error()));
  Js<uint32_t> doc_id = call.u32(1);
  if (!doc_id) return fail(std::move(doc_id.error()));
  return stored_document(call, self, DocAddress{*segment_ord, *doc_id});
}

Js<napi_value> doc_freq(const Call& call, SearcherObject& self) {
  Js<std::string> field_name = call.string(0);
  if (!field_name) return fail(std::move(field_name.error()));
  // The term is built for the field's own type in the searcher's schema, so "42" on a U64 field is
  // looked up as the number 42, and an unknown field fails here instead of giving 0.
  Js<Term> term = js_to_term(call.env, self.searcher.schema(), *field_name, call.arg(1));
  if (!term) return fail(std::move(term.error()));
  Result<uint64_t> doc_freq = self.searcher.doc_freq(*term);
  if (!doc_freq) return fail(JsError::engine(doc_freq.error()));
  return js_u32(call.env, static_cast<uint32_t>(*doc_freq));
}

// aggregate(query, request JSON): the result JSON text.
Js<napi_value> aggregate(const Call& call, SearcherObject& self) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  Js<std::string> text = call.string(1);
  if (!text) return fail(std::move(text.error()));
  JsonResult<Aggregations> request = Aggregations::deserialize(*text);
  if (!request) return fail(JsError::invalid_arg("Invalid aggregation JSON: " + request.error().to_text()));
  Result<std::string> json = aggregate_to_json(self.searcher, *(*query)->query, *request);
  if (!json) return fail(JsError::engine(json.error()));
  return js_string(call.env, *json);
}

Js<napi_value> num_docs(const Call& call, SearcherObject& self) {
  return js_u32(call.env, static_cast<uint32_t>(self.searcher.num_docs()));
}

Js<napi_value> num_segments(const Call& call, SearcherObject& self) {
  return js_u32(call.env, self.searcher.num_segments());
}

}  // namespace

// These two callbacks stand outside the class's property list. This one goes through `method`, as
// it works on `this`; the next goes through static_method, as its searcher arrives as an argument.
napi_value searcher_doc_at(napi_env env, napi_callback_info info) { return method<SearcherObject, doc_at>(env, info); }

napi_value searcher_search_with(napi_env env, napi_callback_info info) { return static_method<search_with>(env, info); }

// numDocs and numSegments are getters, so JavaScript reads them as properties, without a call.
ClassSpec searcher_class() {
  return ClassSpec{"Searcher",
                   nullptr,
                   {
                       {"aggregate", method<SearcherObject, aggregate>, PropertyKind::Method},
                       {"doc", method<SearcherObject, doc>, PropertyKind::Method},
                       {"docFreq", method<SearcherObject, doc_freq>, PropertyKind::Method},
                       {"search", method<SearcherObject, search>, PropertyKind::Method},
                       {"numDocs", method<SearcherObject, num_docs>, PropertyKind::Getter},
                       {"numSegments", method<SearcherObject, num_segments>, PropertyKind::Getter},
                   }};
}

}  // namespace korvane::addon
