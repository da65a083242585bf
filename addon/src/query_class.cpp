/*
 * Builds engine queries from JavaScript arguments and wraps them as Query instances. A factory
 * converts its arguments one at a time, returns at the first error, and hands the finished query
 * to query_result, which makes the JavaScript object. Compound queries take the shared pointer out
 * of existing Query instances, so one subtree can sit in several parents without being copied.
 * Queries on a named field resolve that name against a Schema argument, while moreLikeThisQuery
 * starts from a document address. explain and toString read a finished tree, and a separate helper
 * class serves index.js.
 */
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
#include "engine/src/query/fuzzy_term_query.h"
#include "engine/src/query/more_like_this_query.h"
#include "engine/src/query/phrase_query.h"
#include "engine/src/query/range_query.h"
#include "engine/src/query/regex_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/query/term_set_query.h"

namespace korvane::addon {

namespace {

// The new QueryObject is owned by the instance made here, while the engine query inside it stays
// shared, so a parent built from this instance later holds its own reference to the tree.
Js<napi_value> query_result(const Call& call, const char* method, SharedQuery query) {
  return make_factory_instance(call, method, std::make_unique<QueryObject>(QueryObject{std::move(query)}));
}

// Compares the whole word with its case, so "Position" gives nullopt just as an unknown word does.
// term_query turns nullopt into the error that lists the valid words.
std::optional<IndexOption> parse_index_option(std::string_view word) {
  if (word == "position") return IndexOption::WithFreqsAndPositions;
  if (word == "freq") return IndexOption::WithFreqs;
  if (word == "basic") return IndexOption::Basic;
  return std::nullopt;
}

// A Query instance given inside an array or an object, not as an argument:
// shared, since queries never change.
Js<SharedQuery> query_shared(napi_env env, napi_value value) {
  // The class check has to come before the cast below, because a void* carries no type of its own.
  // The return copies the SharedQuery, so the new parent keeps the subtree alive even after the
  // JavaScript instance has been collected.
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
  // A number outside the three, such as 3, is refused rather than mapped to some default role, so
  // a clause never changes its meaning silently.
  switch (*code) {
    case 0: return Occur::Must;
    case 1: return Occur::Should;
    case 2: return Occur::MustNot;
    default: return invalid_arg("Invalid occur value, must be 0 (Must), 1 (Should), or 2 (MustNot)");
  }
}

// One {occur, query} object of booleanQuery.
Js<BooleanQuery::SharedClause> to_clause(napi_env env, napi_value subquery) {
  // Both fields are fetched and tested for undefined before either is converted, and the query is
  // unwrapped before the role is read. A clause with an occur of 9 and a query that is no Query
  // therefore fails on its query, not on its occur value.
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

// Converter for to_array that keeps the elements as raw handles. phrase_query and term_set_query
// need it because js_to_term also takes the schema and the field name, which a converter called
// with only the environment and the value cannot receive.
Js<napi_value> itself(napi_env, napi_value value) { return value; }

Js<napi_value> all_query(const Call& call) { return query_result(call, "allQuery", std::make_shared<AllQuery>()); }

// The option word is read before the term is built but checked after it, so when both the value
// and the word are bad, the value's error is the one reported. Leaving the word out gives
// "position", that is, frequencies and positions.
Js<napi_value> term_query(const Call& call) {
  Js<SchemaObject*> schema = call.instance<SchemaObject>(0);
  if (!schema) return fail(std::move(schema.error()));
  TextValue field_name;
  if (Js<void> read = to_text(call.env, call.arg(1), field_name); !read) return fail(std::move(read.error()));
  // Declared outside the branch that fills it, because the view taken from it further down must
  // not outlive it.
  TextValue option_word;
  const bool has_option = !call.absent(3);
  if (has_option) {
    if (Js<void> read = to_text(call.env, call.arg(3), option_word); !read) return fail(std::move(read.error()));
  }
  Js<Term> term = js_to_term(call.env, (*schema)->schema, field_name.view(), call.arg(2));
  if (!term) return fail(std::move(term.error()));
  std::optional<IndexOption> option = parse_index_option(has_option ? option_word.view() : "position");
  if (!option) return invalid_arg("Invalid index option, valid choices are: 'basic', 'freq' and 'position'");
  return query_result(call, "termQuery", std::make_shared<TermQuery>(std::move(*term), *option));
}

// Words become terms through the schema one by one, so a single word that js_to_term refuses fails
// the whole call. Slop is converted ahead of the words and counts as 0 when left out.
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
    // The size before the insertion serves as the word's offset: it is 0 for the first word, then
    // 1, then 2, so three words get consecutive offsets 0, 1 and 2.
    terms.emplace_back(terms.size(), std::move(*term));
  }
  // Tested here so that an empty array gets a message naming the argument and does not reach the
  // engine.
  if (terms.empty()) return invalid_arg("words must not be empty.");
  // One word is refused by the engine with its own error.
  Result<PhraseQuery> query = PhraseQuery::new_with_offset_and_slop(std::move(terms), slop->value_or(0));
  if (!query) return fail(JsError::engine(query.error()));
  return query_result(call, "phraseQuery", std::make_shared<PhraseQuery>(std::move(*query)));
}

// to_clause gives each array element a role and a shared subquery, so the resulting vector can be
// moved whole into the new query. The number of clauses is not checked here.
Js<napi_value> boolean_query(const Call& call) {
  Js<std::vector<BooleanQuery::SharedClause>> clauses =
      to_array<BooleanQuery::SharedClause>(call.env, call.arg(0), to_clause);
  if (!clauses) return fail(std::move(clauses.error()));
  return query_result(call, "booleanQuery", std::make_shared<BooleanQuery>(std::move(*clauses)));
}

Js<napi_value> disjunction_max_query(const Call& call) {
  Js<std::vector<SharedQuery>> disjuncts = to_array<SharedQuery>(call.env, call.arg(0), query_shared);
  if (!disjuncts) return fail(std::move(disjuncts.error()));
  // A missing tie breaker becomes 0.0. JavaScript numbers are doubles, so the value stays one
  // until it is narrowed to float for the engine.
  Js<std::optional<double>> tie_breaker = call.optional<double>(1, to_f64);
  if (!tie_breaker) return fail(std::move(tie_breaker.error()));
  return query_result(call, "disjunctionMaxQuery",
                      std::make_shared<DisjunctionMaxQuery>(std::move(*disjuncts),
                                                            static_cast<float>(tie_breaker->value_or(0.0))));
}

// The query and the number of boostQuery and constScoreQuery.
struct QueryAndNumber {
  SharedQuery query;
  float number;
};

// Both arguments are required; neither has a default. The SharedQuery is copied out of the
// instance, which stays usable, and the number is narrowed to float, so 0.1 becomes roughly
// 0.1000000015.
Js<QueryAndNumber> query_and_number(const Call& call) {
  Js<QueryObject*> query = call.instance<QueryObject>(0);
  if (!query) return fail(std::move(query.error()));
  Js<double> number = call.f64(1);
  if (!number) return fail(std::move(number.error()));
  return QueryAndNumber{(*query)->query, static_cast<float>(*number)};
}

// Moving parts->query gives up only the local reference; the Query instance passed as the argument
// still holds the same tree.
Js<napi_value> boost_query(const Call& call) {
  Js<QueryAndNumber> parts = query_and_number(call);
  if (!parts) return fail(std::move(parts.error()));
  return query_result(call, "boostQuery", std::make_shared<BoostQuery>(std::move(parts->query), parts->number));
}

Js<napi_value> const_score_query(const Call& call) {
  Js<QueryAndNumber> parts = query_and_number(call);
  if (!parts) return fail(std::move(parts.error()));
  return query_result(call, "constScoreQuery",
                      std::make_shared<ConstScoreQuery>(std::move(parts->query), parts->number));
}

// The result is not a Query, so it goes through make_instance with an ExplanationObject of its own
// instead of query_result. An engine failure becomes a JavaScript error and no instance is made.
Js<napi_value> explain(const Call& call, QueryObject& self) {
  Js<SearcherObject*> searcher = call.instance<SearcherObject>(0);
  if (!searcher) return fail(std::move(searcher.error()));
  Js<DocAddress> address = to_doc_address(call.env, call.arg(1));
  if (!address) return fail(std::move(address.error()));
  Result<Explanation> explanation = self.query->explain((*searcher)->searcher, *address);
  if (!explanation) return fail(JsError::engine(explanation.error()));
  return make_instance(call.env, std::make_unique<ExplanationObject>(ExplanationObject{std::move(*explanation)}));
}

// Dictionary and column queries: termSetQuery, fuzzyTermQuery, regexQuery,
// rangeQuery and moreLikeThisQuery.

// The schema and the field name every one of them starts with.
struct SchemaAndName {
  // Borrowed from the SchemaObject behind argument 0. The running call keeps that argument alive,
  // so the pointer must not be kept beyond the call.
  const Schema* schema;
  std::string field_name;
};

// The schema is checked before the name, so a call with both wrong reports the schema. Callers
// bind references into the returned value and must hold it in a local that lives as long as those
// references.
Js<SchemaAndName> schema_and_name(const Call& call) {
  Js<SchemaObject*> schema = call.instance<SchemaObject>(0);
  if (!schema) return fail(std::move(schema.error()));
  Js<std::string> field_name = call.string(1);
  if (!field_name) return fail(std::move(field_name.error()));
  return SchemaAndName{&(*schema)->schema, std::move(*field_name)};
}

// The first value that does not fit the field ends the call and drops the terms built so far. An
// empty array is passed on as an empty list of terms, unlike in phrase_query, which refuses it.
Js<napi_value> term_set_query(const Call& call) {
  Js<SchemaAndName> named = schema_and_name(call);
  if (!named) return fail(std::move(named.error()));
  const Schema& schema = *named->schema;
  const std::string& field_name = named->field_name;
  Js<std::vector<napi_value>> values = to_array<napi_value>(call.env, call.arg(2), itself);
  if (!values) return fail(std::move(values.error()));
  std::vector<Term> terms;
  terms.reserve(values->size());
  for (napi_value value : *values) {
    Js<Term> term = js_to_term(call.env, schema, field_name, value);
    if (!term) return fail(std::move(term.error()));
    terms.push_back(std::move(*term));
  }
  return query_result(call, "termSetQuery", std::make_shared<TermSetQuery>(std::move(terms)));
}

// The optional arguments are converted before the field is looked up, so a bad one is reported
// even when the field name is unknown. Left out, they give distance 1, transposition true and
// prefix false.
Js<napi_value> fuzzy_term_query(const Call& call) {
  Js<SchemaAndName> named = schema_and_name(call);
  if (!named) return fail(std::move(named.error()));
  const Schema& schema = *named->schema;
  const std::string& field_name = named->field_name;
  Js<std::string> text = call.string(2);
  if (!text) return fail(std::move(text.error()));
  Js<std::optional<uint8_t>> distance = call.optional<uint8_t>(3, to_u8);
  if (!distance) return fail(std::move(distance.error()));
  Js<std::optional<bool>> transposition = call.optional<bool>(4, to_bool);
  if (!transposition) return fail(std::move(transposition.error()));
  Js<std::optional<bool>> prefix = call.optional<bool>(5, to_bool);
  if (!prefix) return fail(std::move(prefix.error()));
  Js<Field> field = js_field(call.env, schema, field_name);
  if (!field) return fail(std::move(field.error()));
  // A text term whatever the field's type; the distance is checked when the
  // query runs.
  return query_result(call, "fuzzyTermQuery",
                      std::make_shared<FuzzyTermQuery>(Term::from_field_text(*field, *text), distance->value_or(1),
                                                       transposition->value_or(true), prefix->value_or(false)));
}

Js<napi_value> regex_query(const Call& call) {
  Js<SchemaAndName> named = schema_and_name(call);
  if (!named) return fail(std::move(named.error()));
  const Schema& schema = *named->schema;
  const std::string& field_name = named->field_name;
  Js<std::string> pattern = call.string(2);
  if (!pattern) return fail(std::move(pattern.error()));
  Js<Field> field = js_field(call.env, schema, field_name);
  if (!field) return fail(std::move(field.error()));
  // The pattern is handed to the engine while the query is being made, so one it rejects fails in
  // this call and no Query instance exists for it.
  Result<RegexQuery> query = RegexQuery::from_pattern(*pattern, *field);
  if (!query) return fail(JsError::engine(query.error()));
  return query_result(call, "regexQuery", std::make_shared<RegexQuery>(std::move(*query)));
}

// Indexed by the numeric value of the kind, so the names must keep the order of FieldTypeKind, and
// a kind added there needs a name here; a value of 10 or more would read past the end of the
// array.
const char* range_type_name(FieldTypeKind kind) {
  static const char* const kNames[] = {"Str", "U64", "I64", "F64", "Bool", "Date", "Facet", "Bytes", "Json", "IpAddr"};
  return kNames[static_cast<size_t>(kind)];
}

// The requested type has to pass three tests in turn: it is an enum number, it is a kind that
// ranges support, and it is the kind the schema gives the field. The bounds are converted last,
// because js_to_bound_term works from that confirmed type.
Js<napi_value> range_query(const Call& call) {
  Js<SchemaAndName> named = schema_and_name(call);
  if (!named) return fail(std::move(named.error()));
  const Schema& schema = *named->schema;
  const std::string& field_name = named->field_name;
  // A required enum: undefined fails as a value that is no number.
  Js<std::optional<int32_t>> type_number = call.absent(2) ? Js<std::optional<int32_t>>(std::optional<int32_t>())
                                                           : to_enum(call.env, call.arg(2), "FieldType", 10);
  if (!type_number) return fail(std::move(type_number.error()));
  if (!*type_number) {
    return fail(JsError{napi_number_expected,
                        "Failed to convert napi value into enum `FieldType`. " +
                            std::string(status_name(napi_number_expected)),
                        nullptr});
  }
  Js<std::optional<bool>> include_lower = call.optional<bool>(5, to_bool);
  if (!include_lower) return fail(std::move(include_lower.error()));
  Js<std::optional<bool>> include_upper = call.optional<bool>(6, to_bool);
  if (!include_upper) return fail(std::move(include_upper.error()));
  const FieldTypeKind type = static_cast<FieldTypeKind>(**type_number);
  // Decided from the caller's number alone, before the schema is consulted, so asking for Str
  // gives this message even when the field does not exist. U64, I64, F64, Date and IpAddr go on.
  switch (type) {
    case FieldTypeKind::Str: return invalid_arg("Text fields are not supported for range queries.");
    case FieldTypeKind::Bool: return invalid_arg("Boolean fields are not supported for range queries.");
    case FieldTypeKind::Facet: return invalid_arg("Facet fields are not supported for range queries.");
    case FieldTypeKind::Bytes: return invalid_arg("Bytes fields are not supported for range queries.");
    case FieldTypeKind::JsonObject: return invalid_arg("Json fields are not supported for range queries.");
    default: break;
  }
  Js<Field> field = js_field(call.env, schema, field_name);
  if (!field) return fail(std::move(field.error()));
  const FieldTypeKind schema_type = schema.get_field_entry(*field).field_type().kind();
  // The kinds must be equal; there is no widening between number types. Asking for I64 on a U64
  // field named "n" ends with "field 'n' is type U64, but got I64".
  if (schema_type != type) {
    return invalid_arg("Field type mismatch: field '" + field_name + "' is type " + range_type_name(schema_type) +
                       ", but got " + range_type_name(type));
  }
  Js<Term> lower = js_to_bound_term(call.env, schema, field_name, type, call.arg(3));
  if (!lower) return fail(std::move(lower.error()));
  Js<Term> upper = js_to_bound_term(call.env, schema, field_name, type, call.arg(4));
  if (!upper) return fail(std::move(upper.error()));
  // Both flags default to true, so a range from 1 to 5 takes in 1 and 5; passing false for the
  // upper flag leaves 5 out and changes nothing at the lower end.
  auto bound = [](Term term, bool inclusive) {
    return inclusive ? RangeBound<Term>::included(std::move(term)) : RangeBound<Term>::excluded(std::move(term));
  };
  return query_result(call, "rangeQuery",
                      std::make_shared<RangeQuery>(bound(std::move(*lower), include_lower->value_or(true)),
                                                   bound(std::move(*upper), include_upper->value_or(true))));
}

// Toward zero; negative numbers and NaN give 0, 2^64 and above the largest.
uint64_t saturated_u64(double value) {
  // Written as a negated comparison because comparing NaN with anything gives false, so NaN leaves
  // here together with 0 and -3.
  if (!(value > 0.0)) return 0;
  // The literal is 2^64, which a double holds exactly. The test has to precede the cast, since
  // converting a double beyond the range of uint64_t is undefined behavior. A value of 5.9 passes
  // both tests and gives 5.
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// Reads the nine arguments in order and only then fills the engine's settings, so a failed
// conversion leaves nothing half built. The frequencies arrive as doubles and go through
// saturated_u64, which lets them exceed the 32-bit range of the other sizes.
Js<napi_value> more_like_this_query(const Call& call) {
  Js<DocAddress> address = to_doc_address(call.env, call.arg(0));
  if (!address) return fail(std::move(address.error()));
  Js<std::optional<double>> min_doc_frequency = call.optional<double>(1, to_f64);
  if (!min_doc_frequency) return fail(std::move(min_doc_frequency.error()));
  Js<std::optional<double>> max_doc_frequency = call.optional<double>(2, to_f64);
  if (!max_doc_frequency) return fail(std::move(max_doc_frequency.error()));
  std::optional<uint32_t> sizes[4];  // min term frequency, max query terms, min and max word length
  // Slot i takes argument 3 + i, so arguments 3 to 6 land in sizes[0] to sizes[3], and the boost
  // factor follows as argument 7.
  for (size_t i = 0; i < 4; ++i) {
    Js<std::optional<uint32_t>> size = call.optional<uint32_t>(3 + i, to_u32);
    if (!size) return fail(std::move(size.error()));
    sizes[i] = *size;
  }
  Js<std::optional<double>> boost_factor = call.optional<double>(7, to_f64);
  if (!boost_factor) return fail(std::move(boost_factor.error()));
  Js<std::optional<std::vector<std::string>>> stop_words = call.optional<std::vector<std::string>>(
      8, [](napi_env env, napi_value value) { return to_array<std::string>(env, value, to_string); });
  if (!stop_words) return fail(std::move(stop_words.error()));
  MoreLikeThis mlt;
  mlt.min_doc_frequency = saturated_u64(min_doc_frequency->value_or(5.0));
  // This limit and the two word lengths are assigned only when given; otherwise the values
  // MoreLikeThis starts with stay. The other settings get their defaults here: 5, 2, 25, a boost
  // of 1.0 and no stop words.
  if (*max_doc_frequency) mlt.max_doc_frequency = saturated_u64(**max_doc_frequency);
  mlt.min_term_frequency = sizes[0].value_or(2);
  mlt.max_query_terms = sizes[1].value_or(25);
  if (sizes[2]) mlt.min_word_length = *sizes[2];
  if (sizes[3]) mlt.max_word_length = *sizes[3];
  mlt.boost_factor = static_cast<float>(boost_factor->value_or(1.0));
  mlt.stop_words = stop_words->value_or(std::vector<std::string>());
  return query_result(call, "moreLikeThisQuery", std::make_shared<MoreLikeThisQuery>(std::move(mlt), *address));
}

// End of the dictionary and column queries.

// The names of `schema`'s fields (a Schema, else undefined) whose term
// termQuery builds from any string without a failure: text and bytes
// fields. Names in a schema are unique and valid UTF-8, so each comes back
// from JavaScript as the same name. index.js makes their term queries itself.
Js<napi_value> string_term_fields(const Call& call) {
  Js<SchemaObject*> schema = call.instance<SchemaObject>(0);
  if (!schema) return js_undefined(call.env);
  // The views borrow the names from the schema's entries, so they are good only while this call
  // holds the schema, and the JavaScript array is made before it returns.
  std::vector<std::string_view> names;
  for (const FieldEntry& entry : (*schema)->schema.fields()) {
    const FieldTypeKind kind = entry.field_type().kind();
    if (kind == FieldTypeKind::Str || kind == FieldTypeKind::Bytes) names.push_back(entry.name());
  }
  return js_string_array(call.env, names);
}

// Makes the function index.js gives the native query of its own Query
// objects with.
Js<napi_value> resolve_queries_with(const Call& call) {
  // The type is tested before registration, so a value that cannot be called is refused at once
  // instead of failing when a query is first resolved. A failed napi_typeof is treated the same
  // way.
  napi_valuetype type = napi_undefined;
  if (napi_typeof(call.env, call.arg(0), &type) != napi_ok || type != napi_function) {
    return invalid_arg("Expected a function");
  }
  if (Js<void> set = set_resolver(call.env, QueryObject::kClass, call.arg(0)); !set) return fail(std::move(set.error()));
  return js_undefined(call.env);
}

// A handle of a Searcher's (kind 0) or a Query's (kind 1) native, else
// undefined.
Js<napi_value> handle_of(const Call& call) {
  // A kind that cannot be converted is an error, unlike an object of the wrong class, for which
  // the answer is undefined.
  Js<uint32_t> kind = call.u32(1);
  if (!kind) return fail(std::move(kind.error()));
  return native_handle(call.env, call.arg(0), *kind == 0 ? SearcherObject::kClass : QueryObject::kClass);
}

Js<napi_value> to_string_method(const Call& call, QueryObject& self) {
  // The depth is compared before any text is built, so debug_text runs only on trees of at most
  // kMaxQueryDepth levels; a tree exactly at the limit still prints.
  if (self.query->depth() > kMaxQueryDepth) return fail(JsError::engine(query_too_deep_error(self.query->depth())));
  return js_string(call.env, "Query(" + self.query->debug_text() + ")");
}

}  // namespace

// The three functions of this file are adapted by static_method, while searcher_search_with is
// entered directly as a callback. No constructor is given, so the class only groups static
// functions.
ClassSpec query_helpers_class() {
  return ClassSpec{"QueryHelpers",
                   nullptr,
                   {
                       {"stringTermFields", static_method<string_term_fields>, PropertyKind::Static},
                       {"resolveQueriesWith", static_method<resolve_queries_with>, PropertyKind::Static},
                       {"handleOf", static_method<handle_of>, PropertyKind::Static},
                       {"searchWith", searcher_search_with, PropertyKind::Static},
                   }};
}

// to_occur decodes these same numbers by hand, so a changed or added role has to be changed in
// both places.
EnumSpec occur_enum() { return EnumSpec{"Occur", {{"Must", 0}, {"Should", 1}, {"MustNot", 2}}}; }

// With no constructor given, instances come out of the static factories. The names here and the
// method names passed to query_result are separate literals, so a renamed factory has to be
// changed in both.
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
                       {"termQuery", static_method<term_query>, PropertyKind::Static, true},
                       // Dictionary and column queries.
                       {"termSetQuery", static_method<term_set_query>, PropertyKind::Static},
                       {"fuzzyTermQuery", static_method<fuzzy_term_query>, PropertyKind::Static},
                       {"regexQuery", static_method<regex_query>, PropertyKind::Static},
                       {"rangeQuery", static_method<range_query>, PropertyKind::Static},
                       {"moreLikeThisQuery", static_method<more_like_this_query>, PropertyKind::Static},
                       {"explain", method<QueryObject, explain>, PropertyKind::Method},
                       {"toString", method<QueryObject, to_string_method>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
