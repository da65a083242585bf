#include "fst/src/fst_node.h"

#include <array>
#include <cstring>

#include "common/src/assert.h"

namespace korvane {

namespace {

// The 63 bytes that a state byte can hold as a code from 1 to 63.
constexpr char kCommonInputs[] = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(sizeof(kCommonInputs) == 64);

constexpr std::array<uint8_t, 256> make_code_table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 63; ++i) table[static_cast<uint8_t>(kCommonInputs[i])] = static_cast<uint8_t>(i + 1);
  return table;
}
constexpr std::array<uint8_t, 256> kCodeOfByte = make_code_table();

inline uint8_t byte_of_code(uint8_t code) { return static_cast<uint8_t>(kCommonInputs[code - 1]); }

void pack_uint(uint64_t value, uint8_t size, std::vector<uint8_t>& out) {
  for (uint8_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint8_t fst_common_input_code(uint8_t byte) { return kCodeOfByte[byte]; }

void write_fst_node(const FstBuilderNode& node, uint64_t lowest, uint64_t last_addr, std::vector<uint8_t>& out) {
  KV_ASSERT(node.trans.size() <= 256, "assertion failed: node.trans.len() <= 256");
  auto delta_of = [lowest](const FstTransition& t) { return t.addr == kFstEmptyAddress ? 0 : lowest - t.addr; };

  if (node.trans.size() == 1 && !node.is_final) {
    const FstTransition& t = node.trans[0];
    const uint8_t code = fst_common_input_code(t.input);
    if (t.addr == last_addr && t.output == 0) {
      if (code == 0) out.push_back(t.input);
      out.push_back(0xC0 | code);
      return;
    }
    const uint8_t osize = t.output == 0 ? 0 : fst_pack_size(t.output);
    const uint64_t delta = delta_of(t);
    const uint8_t tsize = fst_pack_size(delta);
    pack_uint(t.output, osize, out);
    pack_uint(delta, tsize, out);
    out.push_back(static_cast<uint8_t>(tsize << 4 | osize));
    if (code == 0) out.push_back(t.input);
    out.push_back(0x80 | code);
    return;
  }

  const size_t ntrans = node.trans.size();
  uint8_t osize = fst_pack_size(node.final_output);
  bool any_outputs = node.final_output != 0;
  uint8_t tsize = 0;
  for (const FstTransition& t : node.trans) {
    osize = std::max(osize, fst_pack_size(t.output));
    any_outputs |= t.output != 0;
    tsize = std::max(tsize, fst_pack_size(delta_of(t)));
  }
  if (any_outputs) {
    if (node.is_final) pack_uint(node.final_output, osize, out);
    for (size_t i = ntrans; i-- > 0;) pack_uint(node.trans[i].output, osize, out);
  }
  for (size_t i = ntrans; i-- > 0;) pack_uint(delta_of(node.trans[i]), tsize, out);
  for (size_t i = ntrans; i-- > 0;) out.push_back(node.trans[i].input);
  if (ntrans > 32) {
    const size_t index_at = out.size();
    out.resize(index_at + 256, 255);
    for (size_t i = 0; i < ntrans; ++i) out[index_at + node.trans[i].input] = static_cast<uint8_t>(i);
  }
  out.push_back(static_cast<uint8_t>((any_outputs ? osize : 0) | tsize << 4));
  const uint8_t final_bit = node.is_final ? 0x40 : 0;
  if (ntrans >= 1 && ntrans <= 63) {
    out.push_back(static_cast<uint8_t>(ntrans) | final_bit);
  } else {
    out.push_back(ntrans == 256 ? 1 : static_cast<uint8_t>(ntrans));
    out.push_back(final_bit);
  }
}

bool FstNode::decode(const uint8_t* data, size_t len, uint64_t version, uint64_t addr, FstNode* out) {
  FstNode node;
  node.data_ = data;
  if (addr == kFstEmptyAddress) {
    *out = node;
    return true;
  }
  if (addr >= len) return false;
  node.addr_ = addr;
  node.is_final_ = false;
  const uint8_t state = data[addr];
  switch (state >> 6) {
    case 3: {
      const uint8_t code = state & 0x3F;
      node.kind_ = Kind::NextNode;
      node.ntrans_ = 1;
      if (code == 0) {
        node.input_ = data[addr - 1];
        node.start_ = addr - 1;
      } else {
        node.input_ = byte_of_code(code);
        node.start_ = addr;
      }
      break;
    }
    case 2: {
      const uint8_t code = state & 0x3F;
      node.kind_ = Kind::One;
      node.ntrans_ = 1;
      uint64_t sizes_at;
      if (code == 0) {
        if (addr < 2) return false;
        node.input_ = data[addr - 1];
        sizes_at = addr - 2;
      } else {
        node.input_ = byte_of_code(code);
        sizes_at = addr - 1;
      }
      const uint8_t sizes = data[sizes_at];
      node.tsize_ = sizes >> 4;
      node.osize_ = sizes & 0x0F;
      if (node.tsize_ > 8 || node.osize_ > 8) return false;
      const uint64_t below = uint64_t{node.tsize_} + node.osize_;
      if (sizes_at < below) return false;
      node.start_ = sizes_at - below;
      break;
    }
    default: {
      node.kind_ = Kind::Many;
      node.is_final_ = (state & 0x40) != 0;
      uint32_t ntrans = state & 0x3F;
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
      break;
    }
  }
  *out = node;
  return true;
}

uint64_t FstNode::unpack(uint64_t pos, uint8_t size) const {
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

int FstNode::find_input(uint8_t byte) const {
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
  const uint8_t* inputs = data_ + top_ - ntrans_;
  const void* hit = std::memchr(inputs, byte, ntrans_);
  if (hit == nullptr) return -1;
  const uint32_t offset = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - inputs);
  return static_cast<int>(ntrans_ - 1 - offset);
}

uint8_t FstNode::transition_input(uint32_t i) const {
  if (kind_ != Kind::Many) return input_;
  return data_[top_ - 1 - i];
}

uint64_t FstNode::transition_output(uint32_t i) const {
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

uint64_t FstNode::transition_addr(uint32_t i) const {
  switch (kind_) {
    case Kind::EmptyFinal: return kFstBadAddress;
    case Kind::NextNode: return start_ >= 1 ? start_ - 1 : kFstBadAddress;
    case Kind::One: return target_from_delta(unpack(start_ + osize_, tsize_));
    case Kind::Many: break;
  }
  return target_from_delta(unpack(top_ - ntrans_ - uint64_t{i + 1} * tsize_, tsize_));
}

uint32_t FstNode::first_transition_above(uint8_t byte) const {
  uint32_t i = 0;
  while (i < ntrans_ && transition_input(i) <= byte) ++i;
  return i;
}

}  // namespace korvane
