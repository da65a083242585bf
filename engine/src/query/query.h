#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/src/function_ref.h"
#include "common/src/result.h"
#include "engine/src/core/doc_address.h"
#include "engine/src/query/enable_scoring.h"
#include "engine/src/query/explanation.h"
#include "engine/src/query/weight.h"

namespace korvane {

class Searcher;
class Term;

// An immutable node of a query tree; it owns its sub-queries, which it may
// share with other trees. May be shared and read from any number of
// threads. A concrete kind is recognised with dynamic_cast.
class Query {
 public:
  virtual ~Query() = default;

  // A deep copy.
  virtual std::unique_ptr<Query> box_clone() const = 0;
  // The one-line debug form, e.g. "TermQuery(Term(field=0, type=Str, \"a\"))".
  virtual std::string debug_text() const = 0;
  virtual Result<WeightPtr> weight(const EnableScoring& enable_scoring) const = 0;

  // Scores with the searcher's statistics and explains the document.
  // InvalidArgument for an address outside the searcher.
  virtual Result<Explanation> explain(const Searcher& searcher, DocAddress address) const;
  // Matching live documents over all segments, without scoring.
  virtual Result<size_t> count(const Searcher& searcher) const;
  // Calls the visitor once per term the query matches, with whether the
  // term's positions are needed. Visits nothing by default.
  virtual void query_terms(FunctionRef<void(const Term&, bool)> visitor) const;
  // Levels of the tree this query heads: 1 for a query without sub-queries.
  virtual size_t depth() const { return 1; }
};

using QueryPtr = std::unique_ptr<Query>;
// A sub-query held by several trees: queries never change once built, so a
// combinator shares its children instead of copying them.
using SharedQuery = std::shared_ptr<const Query>;

// Deeper trees are refused by weight (so by searches, counts, explanations
// and deletes), so that no recursion over a query tree risks the stack.
inline constexpr size_t kMaxQueryDepth = 1000;
// InvalidArgument for a tree of `depth` levels.
KorvaneError query_too_deep_error(size_t depth);
// The debug text of a combinator too deep to be written out.
std::string query_too_deep_debug_text(std::string_view kind, size_t depth);
// One level more than the deepest of the children, saturating.
size_t depth_above(size_t deepest_child);
// Drops a sub-query; freeing a chain of sole owners runs as a loop on this
// thread, not one nested destructor call per level.
void release_subquery(SharedQuery query);

}  // namespace korvane
