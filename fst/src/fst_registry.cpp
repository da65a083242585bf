#include "fst/src/fst_registry.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/src/assert.h"
#include "common/src/prefetch.h"

namespace korvane {

namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325;

uint64_t fnv1a_mix(uint64_t hash, uint64_t value) { return (hash ^ value) * 0x100000001b3; }

uint64_t fnv1a_mix(uint64_t hash, const FstTransition& t) {
  return fnv1a_mix(fnv1a_mix(fnv1a_mix(hash, t.input), t.output), t.addr);
}

uint64_t fnv1a(const FstBuilderNode& node) {
  uint64_t hash = fnv1a_mix(fnv1a_mix(kFnvBasis, node.is_final ? 1 : 0), node.final_output);
  for (const FstTransition& t : node.trans) hash = fnv1a_mix(hash, t);
  return hash;
}

bool is_chain(const FstBuilderNode& node) { return !node.is_final && node.trans.size() == 1; }

// Registries given back by finished builders. A few suffice: builds on one
// thread follow each other, and each wide node keeps its transition buffer.
constexpr size_t kPoolLimit = 4;
std::mutex pool_mutex;
std::vector<std::unique_ptr<FstRegistry>>& pool() {
  static auto* registries = new std::vector<std::unique_ptr<FstRegistry>>();
  return *registries;
}

}  // namespace

FstRegistry::FstRegistry() : buckets_(kTableSize), sides_(kTableSize * kMruSize) {
  for (size_t i = 0; i < buckets_.size(); ++i) {
    for (size_t pos = 0; pos < kMruSize; ++pos) {
      buckets_[i].cells[pos] = Cell{kFstNoAddress, 0, 0, 0, false, static_cast<uint32_t>(i * kMruSize + pos)};
    }
  }
}

std::unique_ptr<FstRegistry> FstRegistry::acquire() {
  {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!pool().empty()) {
      std::unique_ptr<FstRegistry> registry = std::move(pool().back());
      pool().pop_back();
      return registry;
    }
  }
  return std::make_unique<FstRegistry>();
}

void FstRegistry::release(std::unique_ptr<FstRegistry> registry) {
  if (!registry) return;
  registry->clear();
  std::lock_guard<std::mutex> lock(pool_mutex);
  if (pool().size() < kPoolLimit) pool().push_back(std::move(registry));
}

void FstRegistry::clear() {
  for (Bucket& bucket : buckets_) {
    for (Cell& cell : bucket.cells) cell.addr = kFstNoAddress;
  }
}

bool FstRegistry::holds(const Cell& cell, const FstBuilderNode& node, uint64_t hash) const {
  if (cell.addr == kFstNoAddress) return false;
  if (is_chain(node)) {
    const FstTransition& t = node.trans[0];
    return cell.is_chain && cell.input == t.input && cell.target_or_hash == t.addr && cell.output == t.output;
  }
  return !cell.is_chain && cell.target_or_hash == hash && sides_[cell.side].holds(node);
}

void FstRegistry::store(Cell& cell, const FstBuilderNode& node, uint64_t hash) {
  cell.addr = kFstNoAddress;
  cell.is_chain = is_chain(node);
  if (cell.is_chain) {
    const FstTransition& t = node.trans[0];
    cell.target_or_hash = t.addr;
    cell.output = t.output;
    cell.input = t.input;
    return;
  }
  cell.target_or_hash = hash;
  sides_[cell.side].store(node);
}

bool FstRegistry::Side::holds(const FstBuilderNode& node) const {
  if (ntrans != node.trans.size() || is_final != node.is_final || final_output != node.final_output) return false;
  if (ntrans > kInline) return std::equal(wide.get(), wide.get() + ntrans, node.trans.data());
  for (size_t i = 0; i < ntrans; ++i) {
    const FstTransition& t = node.trans[i];
    if (inputs[i] != t.input || outputs[i] != t.output || addrs[i] != t.addr) return false;
  }
  return true;
}

void FstRegistry::Side::store(const FstBuilderNode& node) {
  KV_ASSERT(node.trans.size() <= 256, "assertion failed: node.trans.len() <= 256");
  final_output = node.final_output;
  is_final = node.is_final;
  ntrans = static_cast<uint16_t>(node.trans.size());
  if (ntrans > kInline) {
    if (capacity < ntrans) {
      capacity = static_cast<uint16_t>(std::max<size_t>(ntrans, 2 * size_t{capacity}));
      wide = std::make_unique_for_overwrite<FstTransition[]>(capacity);
    }
    std::copy(node.trans.begin(), node.trans.end(), wide.get());
    return;
  }
  for (size_t i = 0; i < ntrans; ++i) {
    inputs[i] = node.trans[i].input;
    outputs[i] = node.trans[i].output;
    addrs[i] = node.trans[i].addr;
  }
}

void FstRegistry::prefetch(const FstBuilderNode& node, const FstTransition& extra) const {
  const uint64_t hash = fnv1a_mix(fnv1a(node), extra);
  prefetch_read(&buckets_[static_cast<size_t>(hash % kTableSize)]);
}

FstRegistry::Entry FstRegistry::find(const FstBuilderNode& node) {
  const uint64_t hash = fnv1a(node);
  const size_t index = static_cast<size_t>(hash % kTableSize);
  std::array<Cell, kMruSize>& cells = buckets_[index].cells;
  for (size_t pos = 0; pos < kMruSize; ++pos) {
    if (!holds(cells[pos], node, hash)) continue;
    const uint64_t addr = cells[pos].addr;
    std::rotate(cells.begin(), cells.begin() + pos, cells.begin() + pos + 1);
    return Entry{true, addr, 0};
  }
  // The least recently used cell takes the node and moves to the front.
  std::rotate(cells.begin(), cells.end() - 1, cells.end());
  store(cells[0], node, hash);
  return Entry{false, 0, index * kMruSize};
}

}  // namespace korvane
