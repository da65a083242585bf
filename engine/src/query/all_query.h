#pragma once

#include "engine/src/query/query.h"

namespace korvane {

// Every document of every segment; deleted ones are left out by the
// collectors and by counting.
class AllQuery final : public Query {
 public:
  QueryPtr box_clone() const override { return std::make_unique<AllQuery>(); }
  std::string debug_text() const override { return "AllQuery"; }
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
};

class AllWeight final : public Weight {
 public:
  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  // "AllQuery" with value 1.0 for any doc below max_doc, deleted or not.
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
};

// Matches nothing.
class EmptyQuery final : public Query {
 public:
  QueryPtr box_clone() const override { return std::make_unique<EmptyQuery>(); }
  std::string debug_text() const override { return "EmptyQuery"; }
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  Result<Explanation> explain(const Searcher& searcher, DocAddress address) const override;
  Result<size_t> count(const Searcher&) const override { return size_t{0}; }
};

class EmptyWeight final : public Weight {
 public:
  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader&) const override { return uint32_t{0}; }
};

}  // namespace korvane
