/*
 * Numbers block separators by position in a transducer and, for a lookup key, finds the number of
 * the first separator that is not below it. The outputs summed from the root to a final node give
 * that number. A lookup follows the key downwards and stacks where each node would resume, then
 * backtracks from the deepest node to the next larger key.
 */
#include "sstable/src/separator_fst.h"

#include "fst/src/fst_builder.h"
#include "sstable/src/sstable_errors.h"

namespace korvane {

IoResult<void> build_separator_fst(std::span<const std::span<const uint8_t>> separators, std::vector<uint8_t>& out) {
  VecWriter sink;
  auto builder = KV_TRY(FstBuilder::create(sink));
  uint64_t block_id = 0;
  for (std::span<const uint8_t> separator : separators) {
    auto inserted = builder.insert(separator, block_id++);
    if (!inserted) return make_error(inserted.error().to_io_error());
  }
  KV_CHECK(builder.finish());
  // Copied only after the builder has finished, so a failed build leaves `out` unchanged.
  out.insert(out.end(), sink.buffer().begin(), sink.buffer().end());
  return {};
}

FstResult<Fst> open_separator_fst(OwnedBytes bytes) { return Fst::open(std::move(bytes)); }

IoResult<std::optional<uint64_t>> first_separator_at_or_after(const Fst& fst, std::span<const uint8_t> key) {
  struct Frame {
    FstNode node;
    uint32_t next_transition;
    uint64_t output;
  };
  // Targets always lie below their node, so an honest walk is at most a path
  // down and up again; anything longer comes from damaged bytes.
  uint64_t budget = 4 * (uint64_t{fst.as_bytes().len()} + key.size()) + 64;
  std::vector<Frame> stack;
  FstNode node;
  if (!fst.decode_node(fst.root_addr(), &node)) return make_error(sstable_corruption());
  uint64_t output = 0;
  bool walked_whole_key = true;
  for (uint8_t byte : key) {
    const int t = node.find_input(byte);
    if (t < 0) {
      // Smaller transitions lead to keys below `key`, so the search resumes at the first larger
      // one. With separators "b" and "d", key "c" stops at the root, resumes at "d" and yields 1.
      stack.push_back(Frame{node, node.first_transition_above(byte), output});
      walked_whole_key = false;
      break;
    }
    const uint32_t transition = static_cast<uint32_t>(t);
    // A final node passed here spells a proper prefix of `key`, which is smaller, so it is not an
    // answer.
    stack.push_back(Frame{node, transition + 1, output});
    output += node.transition_output(transition);
    FstNode target;
    if (!fst.decode_node(node.transition_addr(transition), &target)) return make_error(sstable_corruption());
    node = target;
  }
  if (walked_whole_key) {
    if (node.is_final()) return std::optional<uint64_t>(output + node.final_output());
    stack.push_back(Frame{node, 0, output});
  }
  // Depth first, smallest transition first: the first final node met ends
  // the smallest key above the walked prefix.
  while (!stack.empty()) {
    if (budget-- == 0) return make_error(sstable_corruption());
    Frame& top = stack.back();
    if (top.next_transition >= top.node.len()) {
      stack.pop_back();
      continue;
    }
    // Advanced before the push below, which may move the frames and leave `top` dangling.
    const uint32_t transition = top.next_transition++;
    const uint64_t target_output = top.output + top.node.transition_output(transition);
    FstNode target;
    if (!fst.decode_node(top.node.transition_addr(transition), &target)) return make_error(sstable_corruption());
    if (target.is_final()) return std::optional<uint64_t>(target_output + target.final_output());
    stack.push_back(Frame{target, 0, target_output});
  }
  return std::optional<uint64_t>();
}

}  // namespace korvane
