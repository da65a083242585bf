#include "fst/src/regex/regex_program.h"

#include <cstdio>
#include <optional>

#include "common/src/assert.h"
#include "fst/src/regex/utf8_sequences.h"

namespace korvane {

namespace {

// Walks the tree with an explicit stack of nodes being compiled, so that the
// depth of the machine stack never depends on the pattern.
class Compiler {
 public:
  explicit Compiler(uint64_t size_limit) : size_limit_(size_limit) {}

  RegexResult<std::vector<RegexInst>> run(const RegexNode& root) {
    std::vector<Frame> frames;
    frames.emplace_back(&root);
    while (!frames.empty()) {
      const RegexNode* child = nullptr;
      if (!step(frames.back(), child)) return tl::unexpected(*error_);
      if (child != nullptr) {
        frames.emplace_back(child);
        continue;
      }
      frames.pop_back();
      if (kRegexInstBytes * insts_.size() > size_limit_) {
        return tl::unexpected(RegexError::program_too_big(size_limit_));
      }
    }
    insts_.push_back(RegexInst::match());
    return std::move(insts_);
  }

 private:
  // A node being compiled: how far it got, and the placeholders it still
  // has to fill.
  struct Frame {
    explicit Frame(const RegexNode* n) : node(n) {}
    const RegexNode* node;
    uint32_t next = 0;            // children or copies started
    size_t before = 0;            // program size when the last copy started
    uint32_t hole = 0;            // pending Split
    uint32_t loop = 0;            // start of an unbounded repetition
    std::vector<uint32_t> holes;  // Jumps of an alternation; Splits of optional copies
  };

  uint32_t next_index() const { return static_cast<uint32_t>(insts_.size()); }

  uint32_t push_hole(RegexInst::Kind kind) {
    insts_.push_back({kind, 0, 0});
    return next_index() - 1;
  }

  void fill_split(uint32_t at, uint32_t a, uint32_t b) {
    KV_ASSERT(insts_[at].kind == RegexInst::Kind::Split, "BUG: Invalid split index.");
    insts_[at] = RegexInst::split(a, b);
  }

  void fill_jump(uint32_t at, uint32_t target) {
    KV_ASSERT(insts_[at].kind == RegexInst::Kind::Jump, "BUG: Invalid jump index.");
    insts_[at] = RegexInst::jump(target);
  }

  bool fail(RegexError error) {
    error_ = std::move(error);
    return false;
  }

  // Emits what comes before the frame's next child and sets `child` to it,
  // or finishes the node and leaves `child` null.
  bool step(Frame& frame, const RegexNode*& child) {
    const RegexNode& node = *frame.node;
    switch (node.kind) {
      case RegexNode::Kind::Empty:
        return true;
      case RegexNode::Kind::Literal:
        for (char c : node.literal) {
          const auto b = static_cast<uint8_t>(c);
          insts_.push_back(RegexInst::range(b, b));
        }
        return true;
      case RegexNode::Kind::Class:
        compile_class(node.char_class);
        return true;
      case RegexNode::Kind::ByteClass:
        return fail(RegexError::byte_class());
      case RegexNode::Kind::Look:
        return fail(RegexError::empty_match());
      case RegexNode::Kind::Capture:
        if (frame.next++ == 0) child = &node.children[0];
        return true;
      case RegexNode::Kind::Concat:
        if (frame.next < node.children.size()) child = &node.children[frame.next++];
        return true;
      case RegexNode::Kind::Alternation:
        step_alternation(frame, child);
        return true;
      case RegexNode::Kind::Repetition:
        if (!node.greedy) return fail(RegexError::lazy_repetition());
        step_repetition(frame, child);
        return true;
    }
    return true;
  }

  // Each alternative but the last behind a Split to it and to the next one,
  // and followed by a Jump past the last.
  void step_alternation(Frame& frame, const RegexNode*& child) {
    const size_t count = frame.node->children.size();
    const uint32_t done = frame.next;
    if (done > 0 && done < count) {
      frame.holes.push_back(push_hole(RegexInst::Kind::Jump));
      fill_split(frame.hole, frame.hole + 1, next_index());
    }
    if (done + 1 < count) frame.hole = push_hole(RegexInst::Kind::Split);
    if (done < count) {
      child = &frame.node->children[frame.next++];
      return;
    }
    for (uint32_t jump : frame.holes) fill_jump(jump, next_index());
  }

  // `min` copies; then either `max - min` copies each behind a Split to it
  // and past the last, or a loop: Split into the copy and past it, the copy,
  // and a Jump back to the Split.
  void step_repetition(Frame& frame, const RegexNode*& child) {
    const RegexNode& node = *frame.node;
    // Copies of a child that emits nothing all emit nothing.
    if (frame.next > 0 && frame.next <= node.min && insts_.size() == frame.before) frame.next = node.min;
    if (frame.next < node.min) {
      frame.before = insts_.size();
      ++frame.next;
      child = &node.children[0];
      return;
    }
    if (node.max) {
      if (frame.next - node.min < *node.max - node.min) {
        frame.holes.push_back(push_hole(RegexInst::Kind::Split));
        ++frame.next;
        child = &node.children[0];
        return;
      }
      for (uint32_t split : frame.holes) fill_split(split, split + 1, next_index());
      return;
    }
    if (frame.next == node.min) {
      frame.loop = next_index();
      frame.hole = push_hole(RegexInst::Kind::Split);
      ++frame.next;
      child = &node.children[0];
      return;
    }
    insts_.push_back(RegexInst::jump(frame.loop));
    fill_split(frame.hole, frame.loop + 1, next_index());
  }

  // Alternatives in the Split/Jump shape: each but the last behind a Split
  // to it and the next one, followed by a Jump past the last.
  template <class Items, class EmitItem>
  void alternatives(const Items& items, EmitItem&& emit) {
    std::vector<uint32_t> jumps;
    for (size_t i = 0; i + 1 < items.size(); ++i) {
      const uint32_t split = push_hole(RegexInst::Kind::Split);
      const uint32_t start = next_index();
      emit(items[i]);
      jumps.push_back(push_hole(RegexInst::Kind::Jump));
      fill_split(split, start, next_index());
    }
    emit(items.back());
    for (uint32_t jump : jumps) fill_jump(jump, next_index());
  }

  void compile_class(const CharClass& char_class) {
    if (char_class.empty()) {
      // No character: a range no byte falls in.
      insts_.push_back(RegexInst::range(1, 0));
      return;
    }
    alternatives(char_class.ranges(), [this](const CharRange& range) {
      alternatives(utf8_sequences(range.first, range.last), [this](const Utf8Sequence& sequence) {
        for (uint8_t k = 0; k < sequence.len; ++k) {
          insts_.push_back(RegexInst::range(sequence.bytes[k].lo, sequence.bytes[k].hi));
        }
      });
    });
  }

  uint64_t size_limit_;
  std::vector<RegexInst> insts_;
  std::optional<RegexError> error_;
};

}  // namespace

std::string RegexInst::debug() const {
  char buffer[48];
  switch (kind) {
    case Kind::Match:
      return "Match";
    case Kind::Jump:
      std::snprintf(buffer, sizeof buffer, "JUMP %u", first);
      break;
    case Kind::Split:
      std::snprintf(buffer, sizeof buffer, "SPLIT %u, %u", first, second);
      break;
    case Kind::Range:
      std::snprintf(buffer, sizeof buffer, "RANGE %X-%X", first, second);
      break;
  }
  return buffer;
}

RegexResult<std::vector<RegexInst>> compile_regex(const RegexNode& root, uint64_t size_limit) {
  return Compiler(size_limit).run(root);
}

}  // namespace korvane
