/*
 * Encodes nodes that are final or do not have exactly one transition. It first finds the widest
 * output and delta, then writes the arrays from low to high addresses, ending with the state byte
 * from which readers decode backwards.
 */
#include "fst/src/fst_node.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/src/assert.h"

namespace korvane {

uint8_t* write_fst_many_node(const FstBuilderNode& node, uint64_t lowest, uint8_t* out) {
  KV_ASSERT(node.ntrans <= 256, "assertion failed: node.trans.len() <= 256");
  const FstTransition* trans = node.trans;
  const size_t ntrans = node.ntrans;
  // Real targets lie below `lowest`, so their delta is at least 1 and 0 stays free for the empty
  // final node.
  auto delta_of = [lowest](const FstTransition& t) { return t.addr == kFstEmptyAddress ? 0 : lowest - t.addr; };
  // The largest value of each kind decides its pack size.
  uint64_t max_output = node.final_output;
  uint64_t max_delta = 0;
  for (size_t i = 0; i < ntrans; ++i) {
    max_output = std::max(max_output, trans[i].output);
    max_delta = std::max(max_delta, delta_of(trans[i]));
  }
  const bool any_outputs = max_output != 0;
  const uint8_t osize = fst_pack_size(max_output);
  const uint8_t tsize = ntrans == 0 ? 0 : fst_pack_size(max_delta);
  uint8_t* p = out;
  if (any_outputs) {
    if (node.is_final) p = fst_put_packed(node.final_output, osize, p);
    // Each store spills past its size, so writing upwards lets the next value overwrite the spill.
    for (size_t i = ntrans; i-- > 0;) p = fst_put_packed(trans[i].output, osize, p);
  }
  for (size_t i = ntrans; i-- > 0;) p = fst_put_packed(delta_of(trans[i]), tsize, p);
  for (size_t i = ntrans; i-- > 0;) *p++ = trans[i].input;
  if (ntrans > 32) {
    std::memset(p, 255, 256);
    for (size_t i = 0; i < ntrans; ++i) p[trans[i].input] = static_cast<uint8_t>(i);
    p += 256;
  }
  *p++ = static_cast<uint8_t>((any_outputs ? osize : 0) | tsize << 4);
  const uint8_t final_bit = node.is_final ? 0x40 : 0;
  // A count of 1 always fits the state byte, which frees a separate count byte of 1 to mean 256.
  if (ntrans >= 1 && ntrans <= 63) {
    *p++ = static_cast<uint8_t>(ntrans) | final_bit;
  } else {
    *p++ = ntrans == 256 ? 1 : static_cast<uint8_t>(ntrans);
    *p++ = final_bit;
  }
  return p;
}

}  // namespace korvane
