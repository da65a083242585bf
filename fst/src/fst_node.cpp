#include "fst/src/fst_node.h"

#include <array>

#include "common/src/assert.h"

namespace korvane {

namespace {

constexpr std::array<uint8_t, 256> make_code_table() {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 63; ++i) table[static_cast<uint8_t>(kFstCommonInputs[i])] = static_cast<uint8_t>(i + 1);
  return table;
}
constexpr std::array<uint8_t, 256> kCodeOfByte = make_code_table();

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

}  // namespace korvane
