#include "fst/src/fst_registry.h"

#include <mutex>
#include <utility>

#include "common/src/assert.h"

namespace korvane {

namespace {

uint64_t fnv1a(const FstBuilderNode& node) {
  constexpr uint64_t kPrime = 0x100000001b3;
  uint64_t hash = 0xcbf29ce484222325;
  auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * kPrime; };
  mix(node.is_final ? 1 : 0);
  mix(node.final_output);
  for (const FstTransition& t : node.trans) {
    mix(t.input);
    mix(t.output);
    mix(t.addr);
  }
  return hash;
}

// Registries given back by finished builders. A few suffice: builds on one
// thread follow each other, and each cell keeps its transition buffer.
constexpr size_t kPoolLimit = 4;
std::mutex pool_mutex;
std::vector<std::unique_ptr<FstRegistry>>& pool() {
  static auto* registries = new std::vector<std::unique_ptr<FstRegistry>>();
  return *registries;
}

}  // namespace

FstRegistry::FstRegistry(size_t table_size, size_t mru_size)
    : table_size_(table_size), mru_size_(mru_size), cells_(table_size * mru_size) {
  KV_ASSERT(table_size > 0 && mru_size > 0, "assertion failed: registry has cells");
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
  return std::make_unique<FstRegistry>(kTableSize, kMruSize);
}

void FstRegistry::release(std::unique_ptr<FstRegistry> registry) {
  if (!registry) return;
  registry->clear();
  std::lock_guard<std::mutex> lock(pool_mutex);
  if (pool().size() < kPoolLimit) pool().push_back(std::move(registry));
}

void FstRegistry::clear() {
  for (Cell& cell : cells_) cell.addr = kFstNoAddress;
}

void FstRegistry::promote(size_t bucket_start, size_t pos) {
  for (size_t i = pos; i > 0; --i) std::swap(cells_[bucket_start + i], cells_[bucket_start + i - 1]);
}

FstRegistry::Entry FstRegistry::find(const FstBuilderNode& node) {
  const size_t bucket_start = static_cast<size_t>(fnv1a(node) % table_size_) * mru_size_;
  for (size_t pos = 0; pos < mru_size_; ++pos) {
    const Cell& cell = cells_[bucket_start + pos];
    if (cell.addr != kFstNoAddress && cell.node == node) {
      const uint64_t addr = cell.addr;
      promote(bucket_start, pos);
      return Entry{true, addr, 0};
    }
  }
  const size_t last = mru_size_ - 1;
  Cell& victim = cells_[bucket_start + last];
  victim.addr = kFstNoAddress;
  victim.node.is_final = node.is_final;
  victim.node.final_output = node.final_output;
  victim.node.trans.assign(node.trans.begin(), node.trans.end());
  promote(bucket_start, last);
  return Entry{false, 0, bucket_start};
}

}  // namespace korvane
