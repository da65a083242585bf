/*
 * Empties the node table, and compares and saves the nodes that do not fit in a bucket cell. A
 * miss in find saves the node here before its address is known; a later find compares against it
 * only once the stored hash agrees.
 */
#include "fst/src/fst_registry.h"

#include <algorithm>
#include <utility>

#include "common/src/assert.h"

namespace korvane {

FstRegistry::FstRegistry() : buckets_(kTableSize), sides_(kTableSize * kMruSize) { clear(); }

void FstRegistry::clear() {
  // Side nodes keep their old contents and wide arrays: with no address in a cell, find never
  // reads its side node.
  for (Bucket& bucket : buckets_) bucket = Bucket{{kFstNoAddress, kFstNoAddress}, {}, {}, {}, {}, 0};
}

bool FstRegistry::Side::holds(const FstBuilderNode& node) const {
  if (ntrans != node.ntrans || is_final != node.is_final || final_output != node.final_output) return false;
  if (ntrans > kInline) return std::equal(wide.get(), wide.get() + ntrans, node.trans);
  for (size_t i = 0; i < ntrans; ++i) {
    const FstTransition& t = node.trans[i];
    if (inputs[i] != t.input || outputs[i] != t.output || addrs[i] != t.addr) return false;
  }
  return true;
}

void FstRegistry::Side::store(const FstBuilderNode& node) {
  KV_ASSERT(node.ntrans <= 256, "assertion failed: node.trans.len() <= 256");
  final_output = node.final_output;
  is_final = node.is_final;
  ntrans = static_cast<uint16_t>(node.ntrans);
  if (ntrans > kInline) {
    if (capacity < ntrans) {
      // Growth at least doubles: capacity 3 with 4 transitions gives 6. Old contents need no
      // copying, as all transitions are rewritten below.
      capacity = static_cast<uint16_t>(std::max<size_t>(ntrans, 2 * size_t{capacity}));
      wide = std::make_unique_for_overwrite<FstTransition[]>(capacity);
    }
    std::copy(node.trans, node.trans + ntrans, wide.get());
    return;
  }
  for (size_t i = 0; i < ntrans; ++i) {
    inputs[i] = node.trans[i].input;
    outputs[i] = node.trans[i].output;
    addrs[i] = node.trans[i].addr;
  }
}

}  // namespace korvane
