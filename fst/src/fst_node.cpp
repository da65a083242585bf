#include "fst/src/fst_node.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/src/assert.h"

namespace korvane {

namespace {

constexpr std::array<uint8_t, 256> make_code_table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 63; ++i) table[static_cast<uint8_t>(kFstCommonInputs[i])] = static_cast<uint8_t>(i + 1);
  return table;
}
constexpr std::array<uint8_t, 256> kCodeOfByte = make_code_table();

uint8_t* pack_uint(uint64_t value, uint8_t size, uint8_t* out) {
  for (uint8_t i = 0; i < size; ++i) *out++ = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

}  // namespace

uint8_t fst_common_input_code(uint8_t byte) { return kCodeOfByte[byte]; }

// Sizes the node first and fills it through a pointer: a push per byte
// costs more than the bytes themselves.
void write_fst_node(const FstBuilderNode& node, uint64_t lowest, uint64_t last_addr, std::vector<uint8_t>& out) {
  KV_ASSERT(node.trans.size() <= 256, "assertion failed: node.trans.len() <= 256");
  auto delta_of = [lowest](const FstTransition& t) { return t.addr == kFstEmptyAddress ? 0 : lowest - t.addr; };
  const size_t at = out.size();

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
    out.resize(at + osize + tsize + 1 + (code == 0 ? 1 : 0) + 1);
    uint8_t* p = out.data() + at;
    p = pack_uint(t.output, osize, p);
    p = pack_uint(delta, tsize, p);
    *p++ = static_cast<uint8_t>(tsize << 4 | osize);
    if (code == 0) *p++ = t.input;
    *p = 0x80 | code;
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
  const bool has_index = ntrans > 32;
  const bool count_in_state = ntrans >= 1 && ntrans <= 63;
  size_t size = ntrans * (size_t{tsize} + 1) + (has_index ? 256 : 0) + 1 + (count_in_state ? 1 : 2);
  if (any_outputs) size += (node.is_final ? osize : 0) + ntrans * osize;
  out.resize(at + size);
  uint8_t* p = out.data() + at;
  if (any_outputs) {
    if (node.is_final) p = pack_uint(node.final_output, osize, p);
    for (size_t i = ntrans; i-- > 0;) p = pack_uint(node.trans[i].output, osize, p);
  }
  for (size_t i = ntrans; i-- > 0;) p = pack_uint(delta_of(node.trans[i]), tsize, p);
  for (size_t i = ntrans; i-- > 0;) *p++ = node.trans[i].input;
  if (has_index) {
    std::memset(p, 255, 256);
    for (size_t i = 0; i < ntrans; ++i) p[node.trans[i].input] = static_cast<uint8_t>(i);
    p += 256;
  }
  *p++ = static_cast<uint8_t>((any_outputs ? osize : 0) | tsize << 4);
  const uint8_t final_bit = node.is_final ? 0x40 : 0;
  if (count_in_state) {
    *p = static_cast<uint8_t>(ntrans) | final_bit;
  } else {
    *p++ = ntrans == 256 ? 1 : static_cast<uint8_t>(ntrans);
    *p = final_bit;
  }
}

}  // namespace korvane
