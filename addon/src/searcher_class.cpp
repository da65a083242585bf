#include "addon/src/searcher_class.h"

#include <memory>
#include <string>
#include <utility>

#include "addon/src/doc_address.h"
#include "addon/src/document_class.h"
#include "addon/src/query_class.h"
#include "addon/src/search_engine.h"
#include "addon/src/term_convert.h"

namespace korvane::addon {

namespace {

constexpr auto kPlainProperty =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

napi_property_descriptor data_property(napi_value key, napi_value value) {
  return napi_property_descriptor{nullptr, key, nullptr, nullptr, nullptr, value, kPlainProperty, nullptr};
}

// {score or order, docAddress: {segmentOrd, doc}}, its properties defined in
// that order, each object in one call.
Js<napi_value> hit_object(napi_env env, const SearchHit& hit, const PropertyKeys& keys) {
  napi_value object = nullptr;
  napi_value address = nullptr;
  napi_value segment_ord = nullptr;
  napi_value doc = nullptr;
  if (napi_create_object(env, &address) != napi_ok || napi_create_object(env, &object) != napi_ok) {
    return generic_failure("Failed to create napi object");
  }
  napi_status status = napi_ok;
  if ((status = napi_create_uint32(env, hit.address.segment_ord, &segment_ord)) != napi_ok ||
      (status = napi_create_uint32(env, hit.address.doc_id, &doc)) != napi_ok) {
    return fail(JsError{status, "Failed to create number", nullptr});
  }
  const napi_property_descriptor address_properties[2] = {data_property(keys[Key::SegmentOrd], segment_ord),
                                                          data_property(keys[Key::Doc], doc)};
  if ((status = napi_define_properties(env, address, 2, address_properties)) != napi_ok) {
    return fail(JsError{status, "Failed to set property `segmentOrd`", nullptr});
  }
  napi_property_descriptor properties[3];
  size_t count = 0;
  if (hit.score || hit.order) {
    napi_value rank = nullptr;
    double number = hit.score ? static_cast<double>(*hit.score) : static_cast<double>(*hit.order);
    if ((status = napi_create_double(env, number, &rank)) != napi_ok) {
      return fail(JsError{status, "Failed to create number", nullptr});
    }
    properties[count++] = data_property(keys[hit.score ? Key::Score : Key::Order], rank);
  }
  properties[count++] = data_property(keys[Key::DocAddress], address);
  if ((status = napi_define_properties(env, object, count, properties)) != napi_ok) {
    return fail(JsError{status, "Failed to set property `docAddress`", nullptr});
  }
  return object;
}

Js<napi_value> result_object(napi_env env, const SearchOutcome& outcome) {
  Js<PropertyKeys> keys = property_keys(env);
  if (!keys) return fail(std::move(keys.error()));
  Js<napi_value> hits = js_array(env, outcome.hits.size());
  if (!hits) return hits;
  for (size_t i = 0; i < outcome.hits.size(); ++i) {
    Js<napi_value> hit = hit_object(env, outcome.hits[i], *keys);
    if (!hit) return hit;
    if (Js<void> set = set_element(env, *hits, static_cast<uint32_t>(i), *hit); !set) {
      return fail(std::move(set.error()));
    }
  }
  Js<napi_value> object = js_object(env);
  if (!object) return object;
  if (Js<void> set = set_keyed_property(env, *object, (*keys)[Key::Hits], *hits, Key::Hits); !set) {
    return fail(std::move(set.error()));
  }
  if (outcome.count) {
    Js<napi_value> count = js_u32(env, static_cast<uint32_t>(*outcome.count));
    if (!count) return count;
    if (Js<void> set = set_keyed_property(env, *object, (*keys)[Key::Count], *count, Key::Count); !set) {
      return fail(std::move(set.error()));
    }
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
  return make_instance(call.env, DocumentObject::from_stored(std::move(*stored), self.searcher.schema()));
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
                       {"doc", method<SearcherObject, doc>, PropertyKind::Method},
                       {"docFreq", method<SearcherObject, doc_freq>, PropertyKind::Method},
                       {"search", method<SearcherObject, search>, PropertyKind::Method},
                       {"numDocs", method<SearcherObject, num_docs>, PropertyKind::Getter},
                       {"numSegments", method<SearcherObject, num_segments>, PropertyKind::Getter},
                   }};
}

}  // namespace korvane::addon
