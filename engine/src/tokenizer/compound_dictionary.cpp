/*
 * Builds a byte trie from a word list and walks it to find the longest word at an offset.
 * Insertion uses one ordered map per node, then flattens the maps into one node array and one edge
 * array. Nodes are flattened in id order, so the ids stored as edge targets stay valid, and map
 * order leaves each node's edges sorted, which the lookup's binary search needs.
 */
#include "engine/src/tokenizer/compound_dictionary.h"

#include <algorithm>
#include <map>

namespace korvane {
namespace {

// Node ids and edge indexes are 32-bit; a trie never has more nodes than the
// dictionary has bytes, plus the root.
constexpr uint64_t kMaxDictionaryBytes = 0x7FFFFFFF;

}  // namespace

Result<CompoundDictionary> CompoundDictionary::build(std::span<const std::string> words) {
  uint64_t total_bytes = 0;
  // Duplicates and shared prefixes count in full, so the sum bounds the node count from above and
  // the 32-bit casts below cannot truncate.
  for (const std::string& word : words) total_bytes += word.size();
  if (total_bytes > kMaxDictionaryBytes) {
    return make_error(KorvaneError::invalid_argument(
        "Failed to build Aho-Corasick automaton from dictionary: the dictionary holds " +
        std::to_string(total_bytes) + " bytes, more than the automaton's limit of " +
        std::to_string(kMaxDictionaryBytes)));
  }

  // Build with ordered child maps, then flatten into sorted edge ranges.
  std::vector<std::map<uint8_t, uint32_t>> children(1);
  std::vector<bool> is_word(1, false);
  for (const std::string& word : words) {
    if (word.empty()) continue;
    uint32_t node = 0;
    for (char c : word) {
      const auto byte = static_cast<uint8_t>(c);
      auto found = children[node].find(byte);
      if (found == children[node].end()) {
        // The new id is the index that the next emplace_back fills; is_word must grow in step with
        // children.
        const auto next = static_cast<uint32_t>(children.size());
        children[node].emplace(byte, next);
        children.emplace_back();
        is_word.push_back(false);
        node = next;
      } else {
        node = found->second;
      }
    }
    is_word[node] = true;
  }

  CompoundDictionary dictionary;
  dictionary.nodes_.reserve(children.size() + 1);
  for (size_t node = 0; node < children.size(); ++node) {
    dictionary.nodes_.push_back(Node{static_cast<uint32_t>(dictionary.edges_.size()), is_word[node]});
    for (const auto& [byte, target] : children[node]) dictionary.edges_.push_back(Edge{byte, target});
  }
  // For "ab" and "ac" the first_edge values are 0, 1, 3, 3 and this closing 3, so the last real
  // node also has an end to read.
  dictionary.nodes_.push_back(Node{static_cast<uint32_t>(dictionary.edges_.size()), false});
  return dictionary;
}

size_t CompoundDictionary::longest_match_at(std::string_view text, size_t offset) const {
  size_t longest = 0;
  uint32_t node = 0;
  for (size_t i = offset; i < text.size(); ++i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    const Edge* first = edges_.data() + nodes_[node].first_edge;
    const Edge* last = edges_.data() + nodes_[node + 1].first_edge;
    const Edge* edge = std::lower_bound(first, last, byte, [](const Edge& e, uint8_t b) { return e.byte < b; });
    if (edge == last || edge->byte != byte) break;
    node = edge->target;
    // Remember the last word passed but keep walking: with "ab" and "abcd", the text "abce" fails
    // at 'e' and still gives 2.
    if (nodes_[node].is_word) longest = i + 1 - offset;
  }
  return longest;
}

}  // namespace korvane
