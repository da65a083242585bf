#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/src/result.h"

namespace korvane {

// The edit distance reached by a Levenshtein state: exactly `value` (within
// the maximum), or beyond the maximum.
struct LevenshteinDistance {
  bool exact;
  uint8_t value;
  bool operator==(const LevenshteinDistance&) const = default;
};

// A deterministic automaton over UTF-8 bytes accepting the keys within an
// edit distance of one text, distances counted in Unicode scalar values.
// Immutable; share it between threads freely.
//
// Built over the text's distinct code points plus one class for every other
// one: a node per reachable band of the edit-distance row, a table from
// (node, class) to node. Keys are decoded byte by byte inside the state;
// bytes that are no UTF-8 lead to the dead state.
class LevenshteinDfa {
 public:
  static constexpr uint32_t kDead = 0;

  struct State {
    uint32_t node = kDead;
    uint32_t code_point = 0;  // bits of the code point decoded so far
    uint8_t need = 0;         // continuation bytes still to come
    uint8_t lo = 0x80;        // allowed range of the next continuation byte
    uint8_t hi = 0xBF;
  };

  State start() const { return State{start_node_}; }
  bool is_match(const State& state) const { return state.need == 0 && distances_[state.node] <= max_distance_; }
  bool can_match(const State& state) const { return state.node != kDead; }
  State accept(const State& state, uint8_t byte) const {
    State next = state;
    if (state.need == 0) {
      if (byte < 0x80) {
        next.node = transitions_[size_t{state.node} * num_classes_ + ascii_class_[byte]];
        return next;
      }
      return lead_byte(state.node, byte);
    }
    if (byte < state.lo || byte > state.hi) return State{kDead};
    next.code_point = (state.code_point << 6) | (byte & 0x3F);
    next.lo = 0x80;
    next.hi = 0xBF;
    if (--next.need == 0) next.node = transitions_[size_t{state.node} * num_classes_ + class_of(next.code_point)];
    return next;
  }

  // The distance of the bytes read so far; inside a code point, that of the
  // code points before it.
  LevenshteinDistance distance(const State& state) const {
    const uint8_t value = distances_[state.node];
    return value <= max_distance_ ? LevenshteinDistance{true, value} : LevenshteinDistance{false, value};
  }
  // Whether the whole of `key` is accepted.
  bool matches(std::string_view key) const;
  uint32_t num_nodes() const { return static_cast<uint32_t>(distances_.size()); }

 private:
  friend class LevenshteinBuilder;

  State lead_byte(uint32_t node, uint8_t byte) const;
  uint32_t class_of(char32_t code_point) const;

  std::vector<char32_t> code_points_;  // sorted; class i + 1 is code_points_[i]
  std::array<uint8_t, 128> ascii_class_{};
  std::vector<uint32_t> transitions_;
  std::vector<uint8_t> distances_;  // per node; above max_distance_ means beyond it
  uint32_t num_classes_ = 1;
  uint32_t start_node_ = kDead;
  uint8_t max_distance_ = 0;
};

// Makes Levenshtein automata for one maximum distance (0 to 2) and one
// transposition cost. One builder per pair lives for the whole process,
// made on first use; shared by every thread.
class LevenshteinBuilder {
 public:
  // Requires: max_distance <= 2.
  static const LevenshteinBuilder& get(uint8_t max_distance, bool transposition_cost_one);

  // Keys within the distance of `text` (valid UTF-8); with `prefix`, keys
  // that start with such a string. InvalidArgument when the text is so long
  // that the automaton would take more than a few tens of megabytes.
  Result<LevenshteinDfa> build_dfa(std::string_view text, bool prefix) const;

  uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }

 private:
  LevenshteinBuilder(uint8_t max_distance, bool transposition_cost_one)
      : max_distance_(max_distance), transposition_cost_one_(transposition_cost_one) {}

  uint8_t max_distance_;
  bool transposition_cost_one_;
};

}  // namespace korvane
