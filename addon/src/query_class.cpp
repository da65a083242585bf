#include "addon/src/query_class.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addon/src/doc_address.h"
#include "addon/src/explanation_class.h"
#include "addon/src/schema_class.h"
#include "addon/src/searcher_class.h"
#include "addon/src/term_convert.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/phrase_query.h"
#include "engine/src/query/term_query.h"

namespace korvane::addon {

namespace {

Js<napi_value> query_result(const Call& call, const char* method, SharedQuery query) {
  return make_factory_instance(call, method, std::make_unique<QueryObject>(QueryObject{std::move(query)}));
}

std::optional<IndexOption> parse_index_option(std::string_view word) {
  if (word == "position") return IndexOption::WithFreqsAndPositions;
  if (word == "freq") return IndexOption::WithFreqs;
  if (word == "basic") return IndexOption::Basic;
  return std::nullopt;
}

// A Query instance given inside an array or an object, not as an argument:
// shared, since queries never change.
Js<SharedQuery> query_shared(napi_env env, napi_value value) {
  Js<void*> native = unwrap_tagged(env, value, QueryObject::kClass, "Failed to recover `Query` type from napi value");
  if (!native) return fail(std::move(native.error()));
  return static_cast<QueryObject*>(*native)->query;
}


// The JavaScript numbering (Must 0, Should 1, MustNot 2) differs from the
// engine's, so the mapping is spelled out. The value is coerced, so the
// string "1" and the number 1.7 both read as Should.
Js<Occur> to_occur(napi_env env, napi_value value) {
  Js<napi_value> number = coerced_number(env, value);
  if (!number) return fail(std::move(number.error()));
  Js<uint32_t> code = to_u32(env, *number);
  if (!code) return fail(std::move(code.error()));
  switch (*code) {
    case 0: return Occur::Must;
    case 1: return Occur::Should;
    case 2: return Occur::MustNot;
    default: return invalid_arg("Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)");
  }
}

// One {occur, query} object of booleanQuery.
Js<BooleanQuery::SharedClause> to_clause(napi_env env, napi_value subquery) {
  Js<napi_value> occur = named_property(env, subquery, "occur");
  if (!occur) return fail(std::move(occur.error()));
  if (is_undefined(env, *occur)) return invalid_arg("Missing 'occur' field in subquery");
  Js<napi_value> query_value = named_property(env, subquery, "query");
  if (!query_value) return fail(std::move(query_value.error()));
  if (is_undefined(env, *query_value)) return invalid_arg("Missing 'query' field in subquery");
  Js<SharedQuery> query = query_shared(env, *query_value);
  if (!query) return fail(std::move(query.error()));
  Js<Occur> role = to_occur(env, *occur);
  if (!role) return fail(std::move(role.error()));
  return BooleanQuery::SharedClause{*role, std::move(*query)};
}

Js<napi_value> itself(napi_env, napi_value value) { return value; }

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

Js<napi_value> phrase_query(const Call& call) {
  Js<SchemaObject*> schema = call.instance<SchemaObject>(0);
  if (!schema) return fail(std::move(schema.error()));
  Js<std::string> field_name = call.string(1);
  if (!field_name) return fail(std::move(field_name.error()));
  Js<std::vector<napi_value>> words = to_array<napi_value>(call.env, call.arg(2), itself);
  if (!words) return fail(std::move(words.error()));
  Js<std::optional<uint32_t>> slop = call.optional<uint32_t>(3, to_u32);
  if (!slop) return fail(std::move(slop.error()));
  std::vector<PhraseQuery::PhraseTerm> terms;
  terms.reserve(words->size());
  for (napi_value word : *words) {
    Js<Term> term = js_to_term(call.env, (*schema)->schema, *field_name, word);
    if (!term) return fail(std::move(term.error()));
    terms.emplace_back(terms.size(), std::move(*term));
  }
  if (terms.empty()) return invalid_arg("words must not be empty.");
  // One word is refused by the engine with its own error.
  Result<PhraseQuery> query = PhraseQuery::new_with_offset_and_slop(std::move(terms), slop->value_or(0));
  if (!query) return fail(JsError::engine(query.error()));
  return query_result(call, "phraseQuery", std::make_unique<PhraseQuery>(std::move(*query)));
}

Js<napi_value> boolean_query(const Call& call) {
  Js<std::vector<BooleanQuery::SharedClause>> clauses =
      to_array<BooleanQuery::SharedClause>(call.env, call.arg(0), to_clause);
  if (!clauses) return fail(std::move(clauses.error()));
  return query_result(call, "booleanQuery", std::make_unique<BooleanQuery>(std::move(*clauses)));
}

Js<napi_value> disjunction_max_query(const Call& call) {
  Js<std::vector<SharedQuery>> disjuncts = to_array<SharedQuery>(call.env, call.arg(0), query_shared);
  if (!disjuncts) return fail(std::move(disjuncts.error()));
  Js<std::optional<double>> tie_breaker = call.optional<double>(1, to_f64);
  if (!tie_breaker) return fail(std::move(tie_breaker.error()));
  return query_result(call, "disjunctionMaxQuery",
                      std::make_unique<DisjunctionMaxQuery>(std::move(*disjuncts),
                                                            static_cast<float>(tie_breaker->value_or(0.0))));
}

// The query and the number of boostQuery and constScoreQuery.
struct QueryAndNumber {
  SharedQuery query;
  float number;
};

Js<QueryAndNumber> query_and_number(const Call& call) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  Js<double> number = call.f64(1);
  if (!number) return fail(std::move(number.error()));
  return QueryAndNumber{(*query)->query, static_cast<float>(*number)};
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

Js<napi_value> explain(const Call& call, QueryObject& self) {
  Js<SearcherObject*> searcher = call.instance<SearcherObject>(0);
  if (!searcher) return fail(std::move(searcher.error()));
  Js<DocAddress> address = to_doc_address(call.env, call.arg(1));
  if (!address) return fail(std::move(address.error()));
  Result<Explanation> explanation = self.query->explain((*searcher)->searcher, *address);
  if (!explanation) return fail(JsError::engine(explanation.error()));
  return make_instance(call.env, std::make_unique<ExplanationObject>(ExplanationObject{std::move(*explanation)}));
}

Js<napi_value> to_string_method(const Call& call, QueryObject& self) {
  if (self.query->depth() > kMaxQueryDepth) return fail(JsError::engine(query_too_deep_error(self.query->depth())));
  return js_string(call.env, "Query(" + self.query->debug_text() + ")");
}

}  // namespace

EnumSpec occur_enum() { return EnumSpec{"Occur", {{"Must", 0}, {"Should", 1}, {"MustNot", 2}}}; }

ClassSpec query_class() {
  return ClassSpec{"Query",
                   nullptr,
                   {
                       {"allQuery", static_method<all_query>, PropertyKind::Static},
                       {"booleanQuery", static_method<boolean_query>, PropertyKind::Static},
                       {"boostQuery", static_method<boost_query>, PropertyKind::Static},
                       {"constScoreQuery", static_method<const_score_query>, PropertyKind::Static},
                       {"disjunctionMaxQuery", static_method<disjunction_max_query>, PropertyKind::Static},
                       {"phraseQuery", static_method<phrase_query>, PropertyKind::Static},
                       {"termQuery", static_method<term_query>, PropertyKind::Static},
                       {"explain", method<QueryObject, explain>, PropertyKind::Method},
                       {"toString", method<QueryObject, to_string_method>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
