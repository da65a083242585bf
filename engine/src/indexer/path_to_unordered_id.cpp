/*
 * Ranks paths by sorting their ids through borrowed string views, then fills the sorted list and
 * the id-to-rank table in one pass.
 */
#include "engine/src/indexer/path_to_unordered_id.h"

#include <algorithm>
#include <numeric>

namespace korvane {

void PathToUnorderedId::ordered(std::vector<std::string>& ordered_paths,
                                std::vector<uint32_t>& unordered_to_ordered) const {
  std::vector<std::string_view> by_id(ids_.size());
  // Ids run from 0 without gaps, so each one indexes its own slot.
  for (const auto& [path, id] : ids_) by_id[id] = path;
  std::vector<uint32_t> ranked(ids_.size());
  std::iota(ranked.begin(), ranked.end(), 0u);
  std::sort(ranked.begin(), ranked.end(), [&](uint32_t a, uint32_t b) { return by_id[a] < by_id[b]; });
  ordered_paths.clear();
  unordered_to_ordered.assign(ids_.size(), 0);
  for (uint32_t rank = 0; rank < ranked.size(); ++rank) {
    ordered_paths.emplace_back(by_id[ranked[rank]]);
    // With "b" as id 0 and "a" as id 1, ranked is {1, 0} and id 0 gets rank 1.
    unordered_to_ordered[ranked[rank]] = rank;
  }
}

}  // namespace korvane
