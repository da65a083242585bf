#pragma once
// Logical query trees to engine queries.
#include <cstdint>
#include <unordered_map>

#include "engine/src/query/query.h"
#include "engine/src/query/query_parser/logical_ast.h"

namespace korvane {

// How the single terms of a field are matched approximately.
struct FuzzySetting {
  bool prefix = false;
  uint8_t distance = 0;
  bool transposition_cost_one = false;
  bool operator==(const FuzzySetting&) const = default;
};
// By field id.
using FuzzySettings = std::unordered_map<uint32_t, FuzzySetting>;

// The tree trimmed first (nothing left: EmptyQuery); clauses become boolean
// queries, boosts boost queries; a single term on a field with a fuzzy
// setting becomes a fuzzy query, any other term a term query with
// frequencies. Terms inside phrases, ranges and sets stay exact.
QueryPtr logical_ast_to_query(LogicalAst tree, const FuzzySettings& fuzzy);

}  // namespace korvane
