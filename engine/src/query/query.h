#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/src/function_ref.h"
#include "common/src/result.h"
#include "engine/src/core/doc_address.h"
#include "engine/src/query/enable_scoring.h"
#include "engine/src/query/explanation.h"
#include "engine/src/query/weight.h"

namespace korvane {

class Searcher;
class Term;

// An immutable node of a query tree; it owns its sub-queries. May be shared
// and read from any number of threads. A concrete kind is recognised with
// dynamic_cast.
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
};

using QueryPtr = std::unique_ptr<Query>;

}  // namespace korvane
