/*
 * Turns the arguments of parseQuery and parseQueryLenient into an engine query. Both run the same
 * two stages: read_arguments converts the JavaScript values to plain C++ data, then make_parser
 * checks the field names against the schema and configures a parser that lives for this one call.
 * They part only at the end, where the strict form raises a parser error and the lenient form
 * returns the errors beside the query. The index is read but not changed.
 */
#include "addon/src/index_query_parsing.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "addon/src/query_class.h"
#include "engine/src/query/query_parser/query_parser.h"

namespace korvane::addon {

namespace {

// The fuzzy option of one field: [prefix, distance, transpositionCostOne].
struct FuzzyOption {
  // Whether a term may match as a prefix of a longer indexed term.
  bool prefix;
  // The edit distance, read as an 8-bit value; any further limit is left to the engine.
  uint8_t distance;
  // Whether swapping two neighbouring characters counts as one edit instead of two.
  bool transposition_cost_one;
};

// The call's arguments, converted before anything is looked up.
struct ParseArguments {
  std::string query;
  // Unset and empty differ: unset makes make_parser use every indexed field, while an empty list
  // gives the parser no default fields at all.
  std::optional<std::vector<std::string>> default_field_names;
  std::vector<std::pair<std::string, double>> boosts;
  std::vector<std::pair<std::string, FuzzyOption>> fuzzy;
};

// Every enumerable string-keyed property (own and inherited) whose value is
// not undefined, converted in the order Node-API lists them.
template <typename T, typename Convert>
Js<std::vector<std::pair<std::string, T>>> object_entries(napi_env env, napi_value object, Convert convert) {
  napi_value names = nullptr;
  napi_status status = napi_get_property_names(env, object, &names);
  // Listing or reading properties can run JavaScript, such as a proxy trap or a getter, and that
  // code may throw. The exception is then already pending in the environment and has to be passed
  // on as it is instead of being replaced by a new error.
  if (status == napi_pending_exception) return fail(JsError::pending());
  if (status != napi_ok) return fail(JsError{status, "Failed to list the properties of a value", nullptr});
  uint32_t count = 0;
  if (napi_get_array_length(env, names, &count) != napi_ok) return generic_failure("Failed to read property names");
  std::vector<std::pair<std::string, T>> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Js<napi_value> key = array_element(env, names, i);
    if (!key) return fail(std::move(key.error()));
    Js<std::string> name = to_string(env, *key);
    if (!name) return fail(std::move(name.error()));
    napi_value value = nullptr;
    status = napi_get_property(env, object, *key, &value);
    if (status == napi_pending_exception) return fail(JsError::pending());
    if (status != napi_ok) return fail(JsError{status, "Failed to read a property", nullptr});
    // A property set to undefined counts as not given: {title: 2, body: undefined} yields the
    // single entry ("title", 2). Other values, null included, go to the converter, and the first
    // one it refuses ends the whole call.
    if (is_undefined(env, value)) continue;
    Js<T> converted = convert(env, value);
    if (!converted) return fail(std::move(converted.error()));
    entries.emplace_back(std::move(*name), std::move(*converted));
  }
  return entries;
}

// Reads [prefix, distance, transpositionCostOne], so [true, 1, false] becomes prefix matching at
// distance 1. Elements are fetched and converted one at a time, so the leftmost bad one is
// reported. Elements after the third are ignored.
Js<FuzzyOption> to_fuzzy_option(napi_env env, napi_value value) {
  Js<uint32_t> length = array_length(env, value);
  if (!length) return fail(std::move(length.error()));
  if (*length < 3) return invalid_arg("Array length < 3");
  Js<napi_value> prefix = array_element(env, value, 0);
  if (!prefix) return fail(std::move(prefix.error()));
  Js<bool> prefix_flag = to_bool(env, *prefix);
  if (!prefix_flag) return fail(std::move(prefix_flag.error()));
  Js<napi_value> distance = array_element(env, value, 1);
  if (!distance) return fail(std::move(distance.error()));
  Js<uint8_t> distance_value = to_u8(env, *distance);
  if (!distance_value) return fail(std::move(distance_value.error()));
  Js<napi_value> transposition = array_element(env, value, 2);
  if (!transposition) return fail(std::move(transposition.error()));
  Js<bool> transposition_flag = to_bool(env, *transposition);
  if (!transposition_flag) return fail(std::move(transposition_flag.error()));
  return FuzzyOption{*prefix_flag, *distance_value, *transposition_flag};
}

// Follows the argument order, so when several arguments are wrong the first is the one reported.
// An absent option leaves its member as it was initialised: no list of names, no boosts, no fuzzy
// fields.
Js<ParseArguments> read_arguments(const Call& call) {
  ParseArguments arguments;
  Js<std::string> query = call.string(0);
  if (!query) return fail(std::move(query.error()));
  arguments.query = std::move(*query);
  if (!call.absent(1)) {
    auto names = to_array<std::string>(call.env, call.arg(1), to_string);
    if (!names) return fail(std::move(names.error()));
    arguments.default_field_names = std::move(*names);
  }
  if (!call.absent(2)) {
    auto boosts = object_entries<double>(call.env, call.arg(2), to_f64);
    if (!boosts) return fail(std::move(boosts.error()));
    arguments.boosts = std::move(*boosts);
  }
  if (!call.absent(3)) {
    auto fuzzy = object_entries<FuzzyOption>(call.env, call.arg(3), to_fuzzy_option);
    if (!fuzzy) return fail(std::move(fuzzy.error()));
    arguments.fuzzy = std::move(*fuzzy);
  }
  return arguments;
}

// Shared by all three options so that an unknown name gives the same message wherever it appears.
Js<Field> defined_field(const Schema& schema, const std::string& name) {
  std::optional<Field> field = schema.field_by_name(name);
  if (!field) return invalid_arg("Field `" + name + "` is not defined in the schema.");
  return *field;
}

// Checks default fields first, then boosts, then fuzzy options, and stops at the first name that
// does not fit.
Js<QueryParser> make_parser(const IndexObject& self, const ParseArguments& arguments) {
  const Schema schema = self.index.schema();
  std::vector<Field> default_fields;
  if (!arguments.default_field_names) {
    // Field ids run from 0 to num_fields() - 1, so counting visits the whole schema. Fields that
    // are not indexed are passed over silently here, but naming one explicitly below is an error.
    for (uint32_t id = 0; id < schema.num_fields(); ++id) {
      if (schema.get_field_entry(Field(id)).is_indexed()) default_fields.push_back(Field(id));
    }
  } else {
    for (const std::string& name : *arguments.default_field_names) {
      Js<Field> field = defined_field(schema, name);
      if (!field) return fail(std::move(field.error()));
      if (!schema.get_field_entry(*field).is_indexed()) {
        return invalid_arg("Field `" + name + "` is not set as indexed in the schema.");
      }
      // Names keep the caller's order, and a name given twice is added twice.
      default_fields.push_back(*field);
    }
  }
  QueryParser parser(schema, std::move(default_fields), self.index.tokenizers());
  for (const auto& [name, boost] : arguments.boosts) {
    Js<Field> field = defined_field(schema, name);
    if (!field) return fail(std::move(field.error()));
    // JavaScript numbers are doubles and the parser takes floats, so a boost such as 0.1 is
    // rounded to the nearest float. Boosts and fuzzy options only need a defined field; whether it
    // is indexed or among the default fields is not checked.
    parser.set_field_boost(*field, static_cast<float>(boost));
  }
  for (const auto& [name, option] : arguments.fuzzy) {
    Js<Field> field = defined_field(schema, name);
    if (!field) return fail(std::move(field.error()));
    parser.set_field_fuzzy(*field, option.prefix, option.distance, option.transposition_cost_one);
  }
  return parser;
}

// Hands ownership of the parsed query to the JavaScript Query object.
Js<napi_value> query_instance(napi_env env, QueryPtr query) {
  return make_instance(env, std::make_unique<QueryObject>(QueryObject{std::move(query)}));
}

}  // namespace

Js<napi_value> parse_query(const Call& call, IndexObject& self) {
  Js<ParseArguments> arguments = read_arguments(call);
  if (!arguments) return fail(std::move(arguments.error()));
  Js<QueryParser> parser = make_parser(self, *arguments);
  if (!parser) return fail(std::move(parser.error()));
  auto query = parser->parse_query(arguments->query);
  if (!query) return generic_failure(query.error().display_text());
  return query_instance(call.env, std::move(*query));
}

// Problems in the query text do not make this call fail; they become the second element of the
// result. Wrong arguments or unknown fields still raise, because they are found before parsing
// starts.
Js<napi_value> parse_query_lenient(const Call& call, IndexObject& self) {
  Js<ParseArguments> arguments = read_arguments(call);
  if (!arguments) return fail(std::move(arguments.error()));
  Js<QueryParser> parser = make_parser(self, *arguments);
  if (!parser) return fail(std::move(parser.error()));
  auto [query, errors] = parser->parse_query_lenient(arguments->query);
  // Without parser errors this stays empty, and JavaScript receives an empty array, not undefined.
  std::vector<std::string> texts;
  texts.reserve(errors.size());
  for (const auto& error : errors) texts.push_back(error.debug_text());
  Js<napi_value> wrapped = query_instance(call.env, std::move(query));
  if (!wrapped) return wrapped;
  Js<napi_value> error_list = js_string_array(call.env, texts);
  if (!error_list) return error_list;
  Js<napi_value> pair = js_array(call.env, 2);
  if (!pair) return pair;
  if (Js<void> set = set_element(call.env, *pair, 0, *wrapped); !set) return fail(std::move(set.error()));
  if (Js<void> set = set_element(call.env, *pair, 1, *error_list); !set) return fail(std::move(set.error()));
  return pair;
}

}  // namespace korvane::addon
