/*
 * Opens a transducer over its serialized bytes and walks it one key byte at a time. A lookup
 * starts at the root address, follows one transition per byte and sums the outputs on the way; the
 * automaton methods take the same steps but keep only the node address between calls.
 */
#include "fst/src/fst.h"

#include "common/src/fixed_width.h"
#include "common/src/no_destructor.h"

namespace korvane {

Fst::Fst() {
  // Header, a root with no transitions, no keys, root at 18.
  static const NoDestructor<OwnedBytes> kNoKeys(std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0});
  data_ = *kNoKeys;
  // Must equal the root address in the footer above, since walks start from this field and do not
  // reread the footer.
  root_addr_ = 18;
}

FstResult<Fst> Fst::open(OwnedBytes data) {
  const size_t len = data.len();
  if (len < kFstHeaderLen + kFstFooterLen) return tl::unexpected(FstError::format());
  const uint8_t* bytes = data.data();
  const uint64_t version = load_u64_le(bytes);
  if (version != 1 && version != 2) return tl::unexpected(FstError::version_mismatch(kFstVersion, version));
  Fst fst;
  fst.version_ = version;
  fst.fst_type_ = load_u64_le(bytes + 8);
  fst.root_addr_ = load_u64_le(bytes + len - 8);
  fst.len_ = load_u64_le(bytes + len - 16);
  // The builder writes no bytes for a final node without transitions or output and gives it this
  // address. As a root it means that the empty key is the only one, so no node bytes may lie
  // between header and footer.
  if (fst.root_addr_ == kFstEmptyAddress && len != kFstHeaderLen + kFstFooterLen) {
    return tl::unexpected(FstError::format());
  }
  fst.data_ = std::move(data);
  return fst;
}

FstResult<FstNode> Fst::node(uint64_t addr) const {
  FstNode node;
  if (!decode_node(addr, &node)) return tl::unexpected(FstError::format());
  return node;
}

FstResult<std::optional<uint64_t>> Fst::get(std::span<const uint8_t> key) const {
  FstNode node;
  if (!decode_node(root_addr_, &node)) return tl::unexpected(FstError::format());
  uint64_t out = 0;
  for (uint8_t byte : key) {
    const int i = node.find_input(byte);
    if (i < 0) return std::optional<uint64_t>();
    // Read before decode_node overwrites `node`. With "ab" at 5 and "ac" at 7, the builder leaves
    // 5 on 'a' and 2 on 'c', so "ac" sums to 7.
    out += node.transition_output(static_cast<uint32_t>(i));
    if (!decode_node(node.transition_addr(static_cast<uint32_t>(i)), &node)) {
      return tl::unexpected(FstError::format());
    }
  }
  // A key that is only a prefix of stored keys ends on a node that is not final. An empty key
  // skips the loop and is decided by the root.
  if (!node.is_final()) return std::optional<uint64_t>();
  return std::optional<uint64_t>(out + node.final_output());
}

bool Fst::is_match(const State& state) const {
  if (!state) return false;
  FstNode node;
  return decode_node(*state, &node) && node.is_final();
}

Fst::State Fst::accept(const State& state, uint8_t byte) const {
  if (!state) return std::nullopt;
  FstNode node;
  if (!decode_node(*state, &node)) return std::nullopt;
  const int i = node.find_input(byte);
  if (i < 0) return std::nullopt;
  const uint64_t target = node.transition_addr(static_cast<uint32_t>(i));
  // Must become none, because can_match tests only whether the state has a value.
  if (target == FstNode::kFstBadAddress) return std::nullopt;
  return target;
}

}  // namespace korvane
