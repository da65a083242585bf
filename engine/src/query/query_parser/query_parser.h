#pragma once
// Query strings to engine queries against one schema.
//
//   QueryParser parser(schema, {title, body}, tokenizers);
//   parser.set_field_boost(title, 2.0f);
//   auto query = parser.parse_query("title:'big dog'~1 -cat");   // or the first error
//   auto [lenient, errors] = parser.parse_query_lenient("(big dog");
//
// Made for a call or a few; not shared between threads (the schema and the
// tokenizer registry it holds are shared handles).
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "engine/src/query/query.h"
#include "engine/src/query/query_parser/logical_ast.h"
#include "engine/src/query/query_parser/logical_ast_conversion.h"
#include "engine/src/query/query_parser/query_parser_error.h"
#include "engine/src/schema/schema.h"
#include "engine/src/tokenizer/tokenizer_manager.h"
#include "query-grammar/src/user_input_ast.h"

namespace korvane {

class QueryParser {
 public:
  // Literals that name no field search `default_fields`, in this order.
  QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizers);

  // Replaces an earlier factor of the field; 1 when never set.
  void set_field_boost(Field field, float boost) { boosts_[field.id] = boost; }
  void set_field_fuzzy(Field field, bool prefix, uint8_t distance, bool transposition_cost_one) {
    fuzzy_[field.id] = FuzzySetting{prefix, distance, transposition_cost_one};
  }

  // The strict grammar; the first error met, or the simplified tree as a query.
  tl::expected<QueryPtr, QueryParserError> parse_query(std::string_view query) const;
  // The lenient grammar: a query from whatever resolved, and every error
  // (grammar errors first), never a failure. The tree is not simplified.
  std::pair<QueryPtr, std::vector<QueryParserError>> parse_query_lenient(std::string_view query) const;

  // The logical tree of a user input tree and the errors met, in tree order,
  // AllButQueryForbidden last.
  std::pair<LogicalAst, std::vector<QueryParserError>> compute_logical_ast(
      const query_grammar::UserInputAst& user_input) const;
  // The engine query of a logical tree; an empty tree is EmptyQuery.
  QueryPtr convert_to_query(LogicalAst logical) const;

 private:
  class Resolver;

  Schema schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizers_;
  Occur default_occur_ = Occur::Should;
  std::unordered_map<uint32_t, float> boosts_;
  FuzzySettings fuzzy_;
};

}  // namespace korvane
