#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace korvane {

// Node layout. A node is written from its lowest byte up and addressed by
// its last byte, the state byte; readers decode it backwards from there.
// Address 0 is the empty final node, which is never written.
//
//   state byte   11cccccc  next-node: one transition, output 0, to the node
//                          ending just below this one
//                10cccccc  one transition
//                0Fnnnnnn  any number of transitions, F = final
//   (c: common-input code of the transition byte, 0 = byte stored below)
//
//   next-node:   [input]  state
//   one:         [output: osize] delta: tsize  sizes  [input]  state
//   many:        [final output: osize] outputs: n*osize  deltas: n*tsize
//                inputs: n  [index: 256 when n > 32, version >= 2]
//                sizes  [count when n not in 1..63; 1 means 256]  state
//   sizes        tsize << 4 | osize
//
// The arrays of the many-transition node run from the last transition at
// the lowest position to transition 0 next to the sizes byte. Integers are
// packed little-endian in as few bytes as hold them. A target is stored as
// its distance below the node's lowest byte; 0 means the empty final node.

inline constexpr uint64_t kFstEmptyAddress = 0;
// No node can end on byte 1, which lies in the header.
inline constexpr uint64_t kFstNoAddress = 1;

// Bytes needed for `value` (1 to 8; 0 takes one byte).
inline uint8_t fst_pack_size(uint64_t value) { return static_cast<uint8_t>((std::bit_width(value | 1) + 7) / 8); }

// The bytes a state byte can hold as a code from 1 to 63.
inline constexpr char kFstCommonInputs[] = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(sizeof(kFstCommonInputs) == 64);

inline constexpr std::array<uint8_t, 256> kFstCodeOfByte = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 63; ++i) table[static_cast<uint8_t>(kFstCommonInputs[i])] = static_cast<uint8_t>(i + 1);
  return table;
}();

// Common-input code of a byte (1 to 63), 0 when it has none.
inline uint8_t fst_common_input_code(uint8_t byte) { return kFstCodeOfByte[byte]; }

struct FstTransition {
  uint8_t input;
  uint64_t output;
  uint64_t addr;
  bool operator==(const FstTransition&) const = default;
};

// A node as the builder holds it before writing, and as the registry
// compares it. The transitions stay the builder's, valid until it changes
// this node.
struct FstBuilderNode {
  bool is_final = false;
  uint64_t final_output = 0;
  const FstTransition* trans = nullptr;  // ascending input
  size_t ntrans = 0;
};

// Room write_fst_node needs at `out` for a node of `ntrans` transitions:
// the node's bytes and a word past them, which a packed integer is stored
// through.
constexpr size_t fst_node_max_bytes(size_t ntrans) { return ntrans * 17 + 8 + 256 + 3 + 8; }

// Stores `value` in `size` bytes at `out` and returns the end. All 8 bytes
// of the word are written; those past `size` belong to what comes next.
inline uint8_t* fst_put_packed(uint64_t value, uint8_t size, uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, &value, 8);
  } else {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return out + size;
}

uint8_t* write_fst_many_node(const FstBuilderNode& node, uint64_t lowest, uint8_t* out);

// Writes the bytes of `node` at `out` and returns their end. `lowest` is
// the position its first byte gets in the transducer; `last_addr` the
// address of the node written just before, which a single output-0
// transition can point to for free. Bytes after the end may be changed.
// Requires: node is not the empty final node; node.ntrans <= 256; every
// target lies below `lowest`; fst_node_max_bytes(node.ntrans) bytes of
// room at `out`.
inline uint8_t* write_fst_node(const FstBuilderNode& node, uint64_t lowest, uint64_t last_addr, uint8_t* out) {
  if (node.ntrans != 1 || node.is_final) return write_fst_many_node(node, lowest, out);
  const FstTransition& t = node.trans[0];
  const uint8_t code = fst_common_input_code(t.input);
  if (t.addr == last_addr && t.output == 0) {
    if (code == 0) *out++ = t.input;
    *out++ = 0xC0 | code;
    return out;
  }
  const uint8_t osize = t.output == 0 ? 0 : fst_pack_size(t.output);
  const uint64_t delta = t.addr == kFstEmptyAddress ? 0 : lowest - t.addr;
  const uint8_t tsize = fst_pack_size(delta);
  out = fst_put_packed(t.output, osize, out);
  out = fst_put_packed(delta, tsize, out);
  *out++ = static_cast<uint8_t>(tsize << 4 | osize);
  if (code == 0) *out++ = t.input;
  *out++ = 0x80 | code;
  return out;
}

// A node decoded on demand from the transducer's bytes: a small value that
// reads its transitions from the bytes, which must outlive it.
class FstNode {
 public:
  enum class Kind : uint8_t { EmptyFinal, NextNode, One, Many };

  FstNode() = default;

  // Decodes the node at `addr` of `data[0, len)`. False when the node does
  // not lie inside the data (corrupt or truncated bytes), leaving *out
  // unusable; on success every position a method below reads is inside.
  static bool decode(const uint8_t* data, size_t len, uint64_t version, uint64_t addr, FstNode* out);

  uint64_t addr() const { return addr_; }
  // Position of the node's lowest byte.
  uint64_t start() const { return start_; }
  Kind kind() const { return kind_; }
  bool is_final() const { return is_final_; }
  uint64_t final_output() const { return final_output_; }
  uint32_t len() const { return ntrans_; }

  // The transition on `byte`, or -1.
  int find_input(uint8_t byte) const;
  // Requires: i < len() for all of these.
  uint8_t transition_input(uint32_t i) const;
  uint64_t transition_output(uint32_t i) const;
  // A target that would lie below the data is reported as kFstBadAddress,
  // which no decode accepts.
  uint64_t transition_addr(uint32_t i) const;
  FstTransition transition(uint32_t i) const {
    return FstTransition{transition_input(i), transition_output(i), transition_addr(i)};
  }
  // Number of the first transition whose input is greater than `byte`, or
  // len() when there is none.
  uint32_t first_transition_above(uint8_t byte) const;

  static constexpr uint64_t kFstBadAddress = ~uint64_t{0};

 private:
  uint64_t unpack(uint64_t pos, uint8_t size) const;
  uint64_t target_from_delta(uint64_t delta) const {
    if (delta == 0) return kFstEmptyAddress;
    return delta <= start_ ? start_ - delta : kFstBadAddress;
  }

  const uint8_t* data_ = nullptr;
  uint64_t addr_ = 0;
  uint64_t start_ = 0;
  // Many: position just below the sizes byte and the index (S - X).
  uint64_t top_ = 0;
  uint64_t final_output_ = 0;
  uint32_t ntrans_ = 0;
  Kind kind_ = Kind::EmptyFinal;
  uint8_t tsize_ = 0;
  uint8_t osize_ = 0;
  uint8_t input_ = 0;  // NextNode and One
  bool is_final_ = true;
  bool has_index_ = false;
};

// Reading is inlined into the lookup and stream loops.

inline bool FstNode::decode(const uint8_t* data, size_t len, uint64_t version, uint64_t addr, FstNode* out) {
  // Fields are written straight into *out: building a local copy first
  // costs a store-forwarding stall on every step of a lookup.
  FstNode& node = *out;
  node.data_ = data;
  node.addr_ = addr;
  node.top_ = 0;
  node.final_output_ = 0;
  node.tsize_ = 0;
  node.osize_ = 0;
  node.input_ = 0;
  node.has_index_ = false;
  if (addr == kFstEmptyAddress) {
    node.start_ = 0;
    node.ntrans_ = 0;
    node.kind_ = Kind::EmptyFinal;
    node.is_final_ = true;
    return true;
  }
  if (addr >= len) return false;
  node.is_final_ = false;
  const uint8_t state = data[addr];
  const uint8_t code = state & 0x3F;
  switch (state >> 6) {
    case 3:
      node.kind_ = Kind::NextNode;
      node.ntrans_ = 1;
      if (code == 0) {
        node.input_ = data[addr - 1];
        node.start_ = addr - 1;
      } else {
        node.input_ = static_cast<uint8_t>(kFstCommonInputs[code - 1]);
        node.start_ = addr;
      }
      return true;
    case 2: {
      node.kind_ = Kind::One;
      node.ntrans_ = 1;
      uint64_t sizes_at;
      if (code == 0) {
        if (addr < 2) return false;
        node.input_ = data[addr - 1];
        sizes_at = addr - 2;
      } else {
        node.input_ = static_cast<uint8_t>(kFstCommonInputs[code - 1]);
        sizes_at = addr - 1;
      }
      const uint8_t sizes = data[sizes_at];
      node.tsize_ = sizes >> 4;
      node.osize_ = sizes & 0x0F;
      if (node.tsize_ > 8 || node.osize_ > 8) return false;
      const uint64_t below = uint64_t{node.tsize_} + node.osize_;
      if (sizes_at < below) return false;
      node.start_ = sizes_at - below;
      return true;
    }
    default: {
      node.kind_ = Kind::Many;
      node.is_final_ = (state & 0x40) != 0;
      uint32_t ntrans = code;
      uint64_t sizes_at;
      if (ntrans == 0) {
        if (addr < 2) return false;
        const uint8_t count = data[addr - 1];
        ntrans = count == 1 ? 256 : count;
        sizes_at = addr - 2;
      } else {
        sizes_at = addr - 1;
      }
      node.ntrans_ = ntrans;
      const uint8_t sizes = data[sizes_at];
      node.tsize_ = sizes >> 4;
      node.osize_ = sizes & 0x0F;
      if (node.tsize_ > 8 || node.osize_ > 8) return false;
      node.has_index_ = version >= 2 && ntrans > 32;
      const uint64_t index_len = node.has_index_ ? 256 : 0;
      const uint64_t arrays = uint64_t{ntrans} * (1 + node.tsize_ + node.osize_);
      const uint64_t final_len = node.is_final_ ? node.osize_ : 0;
      const uint64_t below = index_len + arrays + final_len;
      if (sizes_at < below) return false;
      node.top_ = sizes_at - index_len;
      node.start_ = sizes_at - below;
      if (node.is_final_ && node.osize_ > 0) node.final_output_ = node.unpack(node.start_, node.osize_);
      return true;
    }
  }
}

inline uint64_t FstNode::unpack(uint64_t pos, uint8_t size) const {
  // The bytes lie inside [start, addr]: decode checked them.
  if (size == 0) return 0;
  if (pos + 8 <= addr_ + 1) {
    uint64_t word;
    std::memcpy(&word, data_ + pos, 8);
    return size == 8 ? word : word & ((uint64_t{1} << (8 * size)) - 1);
  }
  uint64_t value = 0;
  for (uint8_t i = 0; i < size; ++i) value |= uint64_t{data_[pos + i]} << (8 * i);
  return value;
}

inline int FstNode::find_input(uint8_t byte) const {
  switch (kind_) {
    case Kind::EmptyFinal: return -1;
    case Kind::NextNode:
    case Kind::One: return input_ == byte ? 0 : -1;
    case Kind::Many: break;
  }
  if (has_index_) {
    const uint32_t i = data_[top_ + byte];
    return i < ntrans_ ? static_cast<int>(i) : -1;
  }
  // Without an index: at most 32 inputs in version 2, too few for memchr
  // to pay. Transition i sits at top - 1 - i.
  const uint8_t* inputs = data_ + top_ - 1;
  for (uint32_t i = 0; i < ntrans_; ++i) {
    if (*(inputs - i) == byte) return static_cast<int>(i);
  }
  return -1;
}

inline uint8_t FstNode::transition_input(uint32_t i) const {
  if (kind_ != Kind::Many) return input_;
  return data_[top_ - 1 - i];
}

inline uint64_t FstNode::transition_output(uint32_t i) const {
  switch (kind_) {
    case Kind::EmptyFinal:
    case Kind::NextNode: return 0;
    case Kind::One: return unpack(start_, osize_);
    case Kind::Many: break;
  }
  if (osize_ == 0) return 0;
  const uint64_t n = ntrans_;
  return unpack(top_ - n - n * tsize_ - uint64_t{i + 1} * osize_, osize_);
}

inline uint64_t FstNode::transition_addr(uint32_t i) const {
  switch (kind_) {
    case Kind::EmptyFinal: return kFstBadAddress;
    case Kind::NextNode: return start_ >= 1 ? start_ - 1 : kFstBadAddress;
    case Kind::One: return target_from_delta(unpack(start_ + osize_, tsize_));
    case Kind::Many: break;
  }
  return target_from_delta(unpack(top_ - ntrans_ - uint64_t{i + 1} * tsize_, tsize_));
}

inline uint32_t FstNode::first_transition_above(uint8_t byte) const {
  uint32_t i = 0;
  while (i < ntrans_ && transition_input(i) <= byte) ++i;
  return i;
}


}  // namespace korvane
