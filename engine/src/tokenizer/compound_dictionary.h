#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/result.h"

namespace korvane {

// The dictionary of a compound splitter: a byte trie of its words that finds
// the longest word starting at a given offset, which is how leftmost-longest
// matches that must follow each other without gaps are found. Immutable once
// built; shared by every copy of a filter, on any number of threads.
class CompoundDictionary {
 public:
  // Empty words match nothing and are left out. Fails with InvalidArgument
  // when the dictionary is beyond the trie's capacity.
  static Result<CompoundDictionary> build(std::span<const std::string> words);

  // Length of the longest word that `text` holds at `offset`; 0 when none.
  // Requires: offset <= text.size().
  size_t longest_match_at(std::string_view text, size_t offset) const;

 private:
  struct Node {
    uint32_t first_edge;  // edges of a node are [first_edge, next node's first_edge)
    bool is_word;
  };
  struct Edge {
    uint8_t byte;
    uint32_t target;
  };

  std::vector<Node> nodes_;  // one sentinel node at the end closes the last edge range
  std::vector<Edge> edges_;  // sorted by byte within each node
};

}  // namespace korvane
