#pragma once
// The query language, read into a UserInputAst.
//
//   parse_query("title:(a b) AND c^2")   -> the tree, or the syntax error
//   parse_query_lenient("(a b")          -> (a b), ["expected ')'" at 4]
//
// Both readers are linear in the query's length, work on byte offsets of
// the UTF-8 text and nest at most kMaxNesting parentheses, NOT and term
// groups deep. Pure functions, safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "query-grammar/src/user_input_ast.h"

namespace korvane::query_grammar {

inline constexpr size_t kMaxNesting = 250;

// The strict grammar's one failure: it keeps the whole query.
struct QuerySyntaxError {
  std::string query;
};

// The whole text as one query, or the syntax error.
tl::expected<UserInputAst, QuerySyntaxError> parse_query(std::string_view query);

// A problem the lenient grammar repaired: a fixed message and the byte
// offset in the query where it was met.
struct LenientError {
  std::string message;
  size_t position = 0;
  bool operator==(const LenientError&) const = default;
};

struct LenientParse {
  UserInputAst ast;
  std::vector<LenientError> errors;
};

// Never fails: every problem becomes an error of the list, in the order met.
LenientParse parse_query_lenient(std::string_view query);

}  // namespace korvane::query_grammar
