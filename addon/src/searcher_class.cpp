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

// The stored values grouped by field, named by the schema.
std::unique_ptr<DocumentObject> stored_document(const CompactDocument& stored, const Schema& schema) {
  auto document = std::make_unique<DocumentObject>();
  for (const auto& [field, values] : stored.values_grouped_by_field()) {
    std::vector<OwnedValue>& list = document->fields[schema.get_field_name(Field(field))];
    for (const CompactValue& value : values) list.push_back(stored.container_to_owned(value));
  }
  return document;
}

Js<napi_value> hit_object(napi_env env, const SearchHit& hit) {
  Js<napi_value> object = js_object(env);
  if (!object) return object;
  if (hit.score) {
    Js<napi_value> score = js_f64(env, static_cast<double>(*hit.score));
    if (!score) return score;
    if (Js<void> set = set_property(env, *object, "score", *score); !set) return fail(std::move(set.error()));
  }
  if (hit.order) {
    Js<napi_value> order = js_f64(env, static_cast<double>(*hit.order));
    if (!order) return order;
    if (Js<void> set = set_property(env, *object, "order", *order); !set) return fail(std::move(set.error()));
  }
  Js<napi_value> address = js_doc_address(env, hit.address);
  if (!address) return address;
  if (Js<void> set = set_property(env, *object, "docAddress", *address); !set) return fail(std::move(set.error()));
  return object;
}

Js<napi_value> result_object(napi_env env, const SearchOutcome& outcome) {
  Js<napi_value> hits = js_array(env, outcome.hits.size());
  if (!hits) return hits;
  for (size_t i = 0; i < outcome.hits.size(); ++i) {
    Js<napi_value> hit = hit_object(env, outcome.hits[i]);
    if (!hit) return hit;
    if (Js<void> set = set_element(env, *hits, static_cast<uint32_t>(i), *hit); !set) {
      return fail(std::move(set.error()));
    }
  }
  Js<napi_value> object = js_object(env);
  if (!object) return object;
  if (Js<void> set = set_property(env, *object, "hits", *hits); !set) return fail(std::move(set.error()));
  if (outcome.count) {
    Js<napi_value> count = js_u32(env, static_cast<uint32_t>(*outcome.count));
    if (!count) return count;
    if (Js<void> set = set_property(env, *object, "count", *count); !set) return fail(std::move(set.error()));
  }
  return object;
}

Js<napi_value> search(const Call& call, SearcherObject& self) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  SearchRequest request;
  Js<std::optional<uint32_t>> limit = call.optional<uint32_t>(1, to_u32);
  if (!limit) return fail(std::move(limit.error()));
  Js<std::optional<bool>> count = call.optional<bool>(2, to_bool);
  if (!count) return fail(std::move(count.error()));
  Js<std::optional<std::string>> order_by_field = call.optional<std::string>(3, to_string);
  if (!order_by_field) return fail(std::move(order_by_field.error()));
  Js<std::optional<uint32_t>> offset = call.optional<uint32_t>(4, to_u32);
  if (!offset) return fail(std::move(offset.error()));
  Js<std::optional<int32_t>> order = to_enum(call.env, call.arg(5), "Order", 2);
  if (!order) return fail(std::move(order.error()));
  request.limit = limit->value_or(10);
  request.count = count->value_or(true);
  request.order_by_field = std::move(*order_by_field);
  request.offset = offset->value_or(0);
  request.order = static_cast<Order>(order->value_or(static_cast<int32_t>(Order::Desc)));
  Result<SearchOutcome> outcome = run_search(self.searcher, *(*query)->query, request);
  if (!outcome) return fail(JsError::engine(outcome.error()));
  return result_object(call.env, *outcome);
}

Js<napi_value> doc(const Call& call, SearcherObject& self) {
  Js<DocAddress> address = to_doc_address(call.env, call.arg(0));
  if (!address) return fail(std::move(address.error()));
  Result<CompactDocument> stored = self.searcher.doc(*address);
  if (!stored) return fail(JsError::engine(stored.error()));
  return make_instance(call.env, stored_document(*stored, self.searcher.schema()));
}

Js<napi_value> doc_freq(const Call& call, SearcherObject& self) {
  Js<std::string> field_name = call.string(0);
  if (!field_name) return fail(std::move(field_name.error()));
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
