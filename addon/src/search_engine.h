#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/result.h"
#include "engine/src/collector/top_fast_field_collector.h"
#include "engine/src/core/doc_address.h"
#include "engine/src/core/searcher.h"
#include "engine/src/query/query.h"

// The engine call behind Searcher.search, free of Node-API.
namespace korvane::addon {

struct SearchRequest {
  uint32_t limit = 10;
  bool count = true;
  std::optional<std::string> order_by_field;
  uint32_t offset = 0;
  Order order = Order::Desc;
};

// One hit: its score when ranked by score, else its sort value.
struct SearchHit {
  std::optional<float> score;
  std::optional<uint64_t> order;
  DocAddress address;
};

struct SearchOutcome {
  std::vector<SearchHit> hits;
  std::optional<uint64_t> count;
};

// The best hits by score or by the named fast field, and the number of
// matching live documents unless counting is off.
Result<SearchOutcome> run_search(const Searcher& searcher, const Query& query, const SearchRequest& request);

}  // namespace korvane::addon
