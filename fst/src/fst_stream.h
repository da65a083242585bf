#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "fst/src/fst.h"
#include "fst/src/fst_automaton.h"
#include "fst/src/fst_bound.h"
#include "fst/src/fst_error.h"
#include "fst/src/fst_node.h"

namespace korvane {

// One (key, output) of a stream. The key is valid until the stream's next
// call.
struct FstEntry {
  std::span<const uint8_t> key;
  uint64_t output;
};

// A stream of (key, output) in ascending key order, as the union consumes
// it. Single-threaded.
class FstKeyStream {
 public:
  virtual ~FstKeyStream() = default;
  // The next entry, or none once the stream is over.
  virtual std::optional<FstEntry> next() = 0;
  // Set when the stream ended early on bytes that are no node.
  virtual const std::optional<FstError>& error() const = 0;
};

// The current key of a stream; starts with room for 128 bytes and doubles.
// Owned by its stream.
class FstKeyBuffer {
 public:
  FstKeyBuffer() : bytes_(new uint8_t[128]), capacity_(128) {}
  void push(uint8_t byte) {
    if (len_ == capacity_) grow();
    bytes_[len_++] = byte;
  }
  void pop() {
    if (len_ > 0) --len_;
  }
  void clear() { len_ = 0; }
  size_t len() const { return len_; }
  // Valid until the next push.
  std::span<const uint8_t> get() const { return {bytes_.get(), len_}; }

 private:
  void grow() {
    std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity_ * 2]);
    std::memcpy(larger.get(), bytes_.get(), len_);
    bytes_ = std::move(larger);
    capacity_ *= 2;
  }

  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_;
  size_t len_ = 0;
};

// The keys of an Fst between two bounds that an automaton accepts, in
// ascending order, each once. Walks depth first, decoding only the nodes on
// the current path, and prunes a sub-tree as soon as the automaton cannot
// match below it or the upper bound is passed. Holds a copy of the Fst
// (which shares its bytes); single-threaded.
template <FstAutomaton A>
class FstStream final : public FstKeyStream {
 public:
  FstStream(Fst fst, A automaton, const FstBound& lower, FstBound upper)
      : fst_(std::move(fst)), automaton_(std::move(automaton)), upper_(std::move(upper)) {
    steps_left_ = step_budget(fst_);
    seek(lower);
  }

  std::optional<FstEntry> next() override {
    if (empty_output_) {
      const uint64_t output = *empty_output_;
      empty_output_.reset();
      if (automaton_.is_match(automaton_.start())) return yield(output);
    }
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next_trans >= top.node.len() || !automaton_.can_match(top.automaton_state)) {
        stack_.pop_back();
        // The root frame has no byte of its own.
        if (!stack_.empty()) key_.pop();
        continue;
      }
      if (steps_left_-- == 0) {
        fail();
        return std::nullopt;
      }
      const FstTransition t = top.node.transition(top.next_trans);
      ++top.next_trans;
      const uint64_t output = top.output + t.output;
      typename A::State next_state = automaton_.accept(top.automaton_state, t.input);
      Frame frame{FstNode(), 0, output, std::move(next_state)};
      if (!fst_.decode_node(t.addr, &frame.node)) {
        fail();
        return std::nullopt;
      }
      key_.push(t.input);
      stack_.push_back(std::move(frame));
      if (upper_.exceeded_by(key_.get())) {
        stack_.clear();
        return std::nullopt;
      }
      const Frame& target = stack_.back();
      if (target.node.is_final() && automaton_.is_match(target.automaton_state)) {
        return yield(output + target.node.final_output());
      }
    }
    return std::nullopt;
  }

  const std::optional<FstError>& error() const override { return error_; }

 private:
  struct Frame {
    FstNode node;
    uint32_t next_trans;
    uint64_t output;  // accumulated on the path to this node
    typename A::State automaton_state;
  };

  // Positions the stream before the first key not below `lower`.
  void seek(const FstBound& lower) {
    FstNode node;
    if (!fst_.decode_node(fst_.root_addr(), &node)) {
      fail();
      return;
    }
    const std::span<const uint8_t> bound = lower.key();
    const bool from_empty = lower.is_unbounded() || (lower.kind() == FstBound::Kind::Included && bound.empty());
    if (from_empty && !upper_.exceeded_by({}) && node.is_final()) empty_output_ = node.final_output();
    typename A::State state = automaton_.start();
    if (lower.is_unbounded() || bound.empty()) {
      stack_.push_back(Frame{node, 0, 0, std::move(state)});
      return;
    }
    uint64_t output = 0;
    for (uint8_t byte : bound) {
      const int i = node.find_input(byte);
      if (i < 0) {
        // The bound is no path: start at the first key above it.
        stack_.push_back(Frame{node, node.first_transition_above(byte), output, std::move(state)});
        return;
      }
      const FstTransition t = node.transition(static_cast<uint32_t>(i));
      typename A::State next_state = automaton_.accept(state, byte);
      stack_.push_back(Frame{node, static_cast<uint32_t>(i) + 1, output, std::move(state)});
      key_.push(byte);
      output += t.output;
      state = std::move(next_state);
      if (!fst_.decode_node(t.addr, &node)) {
        fail();
        return;
      }
    }
    if (lower.kind() == FstBound::Kind::Included) {
      // Revisit the bound key itself first.
      --stack_.back().next_trans;
      key_.pop();
    } else {
      // Continue below the bound key, never yielding it.
      stack_.push_back(Frame{node, 0, output, std::move(state)});
    }
  }

  // Damaged nodes can share children so that the number of paths explodes;
  // more keys than the footer counts means the bytes are no honest
  // transducer, and the stream stops instead of running on for ages.
  std::optional<FstEntry> yield(uint64_t output) {
    if (++yielded_ > fst_.len()) {
      fail();
      return std::nullopt;
    }
    return FstEntry{key_.get(), output};
  }

  // Every step of a walk over honest bytes lands on a distinct prefix of
  // some key, and no key is longer than the transducer has bytes, so a walk
  // takes at most keys x bytes steps. Damaged bytes can hold exponentially
  // many paths that yield nothing (dead ends, or keys the automaton refuses);
  // the budget stops those walks.
  static uint64_t step_budget(const Fst& fst) {
    const uint64_t bytes = fst.as_bytes().len();
    const uint64_t keys = fst.len() + 1;
    if (keys > UINT64_MAX / bytes) return UINT64_MAX;
    return keys * bytes;
  }

  void fail() {
    stack_.clear();
    empty_output_.reset();
    error_ = FstError::format();
  }

  Fst fst_;
  A automaton_;
  FstBound upper_;
  FstKeyBuffer key_;
  std::optional<uint64_t> empty_output_;
  std::vector<Frame> stack_;
  std::optional<FstError> error_;
  uint64_t yielded_ = 0;
  uint64_t steps_left_ = 0;
};

// Bounds and automaton of a stream to come. A plain value; into_stream
// builds the stream and leaves the builder as it was.
template <FstAutomaton A>
class FstStreamBuilder {
 public:
  FstStreamBuilder(Fst fst, A automaton) : fst_(std::move(fst)), automaton_(std::move(automaton)) {}

  // Each call replaces the bound on its side.
  FstStreamBuilder& ge(std::span<const uint8_t> key) { return set_lower(FstBound::included(key)); }
  FstStreamBuilder& gt(std::span<const uint8_t> key) { return set_lower(FstBound::excluded(key)); }
  FstStreamBuilder& le(std::span<const uint8_t> key) { return set_upper(FstBound::included(key)); }
  FstStreamBuilder& lt(std::span<const uint8_t> key) { return set_upper(FstBound::excluded(key)); }
  FstStreamBuilder& ge(std::string_view key) { return set_lower(FstBound::included(key)); }
  FstStreamBuilder& gt(std::string_view key) { return set_lower(FstBound::excluded(key)); }
  FstStreamBuilder& le(std::string_view key) { return set_upper(FstBound::included(key)); }
  FstStreamBuilder& lt(std::string_view key) { return set_upper(FstBound::excluded(key)); }
  FstStreamBuilder& set_lower(FstBound bound) {
    lower_ = std::move(bound);
    return *this;
  }
  FstStreamBuilder& set_upper(FstBound bound) {
    upper_ = std::move(bound);
    return *this;
  }

  const FstBound& lower() const { return lower_; }
  const FstBound& upper() const { return upper_; }

  FstStream<A> into_stream() const { return FstStream<A>(fst_, automaton_, lower_, upper_); }
  // The stream as the union takes it.
  std::unique_ptr<FstKeyStream> into_boxed_stream() const {
    return std::make_unique<FstStream<A>>(fst_, automaton_, lower_, upper_);
  }

 private:
  Fst fst_;
  A automaton_;
  FstBound lower_;
  FstBound upper_;
};

inline FstStreamBuilder<AlwaysMatch> Fst::range() const { return FstStreamBuilder<AlwaysMatch>(*this, AlwaysMatch{}); }

template <FstAutomaton A>
FstStreamBuilder<A> Fst::search(A automaton) const {
  return FstStreamBuilder<A>(*this, std::move(automaton));
}

}  // namespace korvane
