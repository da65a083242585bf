#pragma once

#include <memory>
#include <vector>

#include "engine/src/core/searcher.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/tests/collector/test_index.h"
#include "engine/tests/support/search_support.h"

namespace korvane::test_support {

// A one-segment index of max_doc documents (each "x"), the given ones
// deleted, and a searcher over it.
struct OneSegment {
  TestIndex test_index;
  std::optional<Searcher> searcher;
  const SegmentReader& segment() const { return *searcher->segment_readers()[0]; }
};

inline std::unique_ptr<OneSegment> make_one_segment(uint32_t max_doc, const std::vector<uint32_t>& deleted = {}) {
  auto out = std::make_unique<OneSegment>();
  out->test_index.add_segment(std::vector<TestDoc>(max_doc, TestDoc{{"x"}, std::nullopt}), deleted);
  out->test_index.commit();
  out->searcher = manual_searcher(out->test_index.index());
  return out;
}

// The segment alone (its searcher is kept with it).
inline std::shared_ptr<const SegmentReader> make_segment(uint32_t max_doc, const std::vector<uint32_t>& deleted = {}) {
  std::shared_ptr<OneSegment> holder = make_one_segment(max_doc, deleted);
  return std::shared_ptr<const SegmentReader>(holder, &holder->segment());
}

}  // namespace korvane::test_support
