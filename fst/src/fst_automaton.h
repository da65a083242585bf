#pragma once

#include <concepts>
#include <cstdint>

namespace korvane {

// What a stream asks of an automaton, by static dispatch: a cheap-to-copy
// state per position, and whether the bytes so far are accepted (is_match)
// or could still be by some extension (can_match; false prunes the whole
// sub-tree).
template <class A>
concept FstAutomaton = requires(const A& automaton, const typename A::State& state, uint8_t byte) {
  { automaton.start() } -> std::convertible_to<typename A::State>;
  { automaton.is_match(state) } -> std::convertible_to<bool>;
  { automaton.can_match(state) } -> std::convertible_to<bool>;
  { automaton.accept(state, byte) } -> std::convertible_to<typename A::State>;
};

// Accepts every key.
struct AlwaysMatch {
  struct State {};
  State start() const { return {}; }
  bool is_match(const State&) const { return true; }
  bool can_match(const State&) const { return true; }
  State accept(const State&, uint8_t) const { return {}; }
};

// Borrows an automaton that is large or shared (a regular-expression DFA)
// so that a stream need not copy it. The automaton must outlive the stream.
template <FstAutomaton A>
class AutomatonRef {
 public:
  using State = typename A::State;
  explicit AutomatonRef(const A& automaton) : automaton_(&automaton) {}
  State start() const { return automaton_->start(); }
  bool is_match(const State& state) const { return automaton_->is_match(state); }
  bool can_match(const State& state) const { return automaton_->can_match(state); }
  State accept(const State& state, uint8_t byte) const { return automaton_->accept(state, byte); }

 private:
  const A* automaton_;
};

}  // namespace korvane
