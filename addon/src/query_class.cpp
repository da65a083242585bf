#include "addon/src/query_class.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "addon/src/schema_class.h"
#include "addon/src/term_convert.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/term_query.h"

namespace korvane::addon {

namespace {

Js<napi_value> query_result(const Call& call, const char* method, QueryPtr query) {
  return make_factory_instance(call, method, std::make_unique<QueryObject>(QueryObject{std::move(query)}));
}

std::optional<IndexOption> parse_index_option(std::string_view word) {
  if (word == "position") return IndexOption::WithFreqsAndPositions;
  if (word == "freq") return IndexOption::WithFreqs;
  if (word == "basic") return IndexOption::Basic;
  return std::nullopt;
}

Js<napi_value> all_query(const Call& call) { return query_result(call, "allQuery", std::make_unique<AllQuery>()); }

Js<napi_value> term_query(const Call& call) {
  Js<SchemaObject*> schema = call.instance<SchemaObject>(0);
  if (!schema) return fail(std::move(schema.error()));
  Js<std::string> field_name = call.string(1);
  if (!field_name) return fail(std::move(field_name.error()));
  Js<std::optional<std::string>> option_word = call.optional<std::string>(3, to_string);
  if (!option_word) return fail(std::move(option_word.error()));
  Js<Term> term = js_to_term(call.env, (*schema)->schema, *field_name, call.arg(2));
  if (!term) return fail(std::move(term.error()));
  std::optional<IndexOption> option = parse_index_option(option_word->value_or("position"));
  if (!option) return invalid_arg("Invalid index option, valid choices are: 'basic', 'freq' and 'position'");
  return query_result(call, "termQuery", std::make_unique<TermQuery>(std::move(*term), *option));
}

// The query and the number of boostQuery and constScoreQuery.
struct QueryAndNumber {
  QueryPtr query;
  float number;
};

Js<QueryAndNumber> query_and_number(const Call& call) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  Js<double> number = call.f64(1);
  if (!number) return fail(std::move(number.error()));
  return QueryAndNumber{(*query)->query->box_clone(), static_cast<float>(*number)};
}

Js<napi_value> boost_query(const Call& call) {
  Js<QueryAndNumber> parts = query_and_number(call);
  if (!parts) return fail(std::move(parts.error()));
  return query_result(call, "boostQuery", std::make_unique<BoostQuery>(std::move(parts->query), parts->number));
}

Js<napi_value> const_score_query(const Call& call) {
  Js<QueryAndNumber> parts = query_and_number(call);
  if (!parts) return fail(std::move(parts.error()));
  return query_result(call, "constScoreQuery",
                      std::make_unique<ConstScoreQuery>(std::move(parts->query), parts->number));
}

Js<napi_value> to_string_method(const Call& call, QueryObject& self) {
  return js_string(call.env, "Query(" + self.query->debug_text() + ")");
}

}  // namespace

ClassSpec query_class() {
  return ClassSpec{"Query",
                   nullptr,
                   {
                       {"allQuery", static_method<all_query>, PropertyKind::Static},
                       {"boostQuery", static_method<boost_query>, PropertyKind::Static},
                       {"constScoreQuery", static_method<const_score_query>, PropertyKind::Static},
                       {"termQuery", static_method<term_query>, PropertyKind::Static},
                       {"toString", method<QueryObject, to_string_method>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
