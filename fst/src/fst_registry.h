#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/src/prefetch.h"
#include "common/src/spare_pool.h"
#include "fst/src/fst_node.h"

namespace korvane {

// FNV-1a over a node: is_final, final_output, then each transition's input,
// output and target. Built up as the transitions come, so that the builder
// never hashes a node twice.
inline constexpr uint64_t kFstHashBasis = 0xcbf29ce484222325;
constexpr uint64_t fst_hash_mix(uint64_t hash, uint64_t value) { return (hash ^ value) * 0x100000001b3; }
constexpr uint64_t fst_hash_start(bool is_final, uint64_t final_output) {
  return fst_hash_mix(fst_hash_mix(kFstHashBasis, is_final ? 1 : 0), final_output);
}
constexpr uint64_t fst_hash_add(uint64_t hash, uint8_t input, uint64_t output, uint64_t addr) {
  return fst_hash_mix(fst_hash_mix(fst_hash_mix(hash, input), output), addr);
}
inline uint64_t fst_node_hash(const FstBuilderNode& node) {
  uint64_t hash = fst_hash_start(node.is_final, node.final_output);
  for (size_t i = 0; i < node.ntrans; ++i) {
    hash = fst_hash_add(hash, node.trans[i].input, node.trans[i].output, node.trans[i].addr);
  }
  return hash;
}

// The builder's memory of recently written nodes, so that a repeated suffix
// is written once: a fixed hash table of buckets of `kMruSize` cells, most
// recently used first. What it remembers decides which suffixes are shared,
// and so the transducer's bytes. Owned by one builder at a time; not safe to
// share between threads.
class FstRegistry {
 public:
  static constexpr size_t kTableSize = 10000;
  static constexpr size_t kMruSize = 2;

  FstRegistry();
  FstRegistry(const FstRegistry&) = delete;
  FstRegistry& operator=(const FstRegistry&) = delete;

  // Forgets every node.
  void clear();

  struct Entry {
    bool found;
    uint64_t addr;  // found: the address of the equal node
    size_t cell;    // not found: the cell that waits for the address
  };
  static size_t bucket_of(uint64_t hash) { return static_cast<size_t>(hash % kTableSize); }
  // Finds an equal node written before, or takes the bucket's least
  // recently used cell for `node`, to receive its address once written.
  // Requires: hash == fst_node_hash(node); bucket == bucket_of(hash).
  [[gnu::always_inline]] inline Entry find(const FstBuilderNode& node, uint64_t hash, size_t bucket);
  // find for a node that is not final and has the one transition given.
  [[gnu::always_inline]] inline Entry find_chain(size_t bucket, uint8_t input, uint64_t output, uint64_t target);
  // Starts loading a bucket ahead of its find; `is_chain`: the node is not
  // final and has one transition, which the bucket holds itself. Any other
  // node is stored in the bucket's side nodes, loaded for writing since a
  // new node mostly takes one.
  void prefetch(size_t bucket, bool is_chain) const {
    prefetch_read(&buckets_[bucket]);
    if (!is_chain) {
      prefetch_write(&sides_[bucket * kMruSize]);
      prefetch_write(&sides_[bucket * kMruSize + 1]);
    }
  }
  // Requires: `cell` came from the last find, which found nothing.
  void set_address(size_t cell, uint64_t addr) { buckets_[cell / kMruSize].addr[cell % kMruSize] = addr; }

 private:
  // With two cells the order of a bucket is which cell is in front: a hit
  // or a new node makes its cell the front one, the other is the next to
  // go. The same as moving cells, without moving them.
  static_assert(kMruSize == 2);

  // A bucket is one cache line, so a lookup reads one line of the table. A
  // non-final node with one transition, most of a term dictionary, is held
  // in its cell; any other node lives in the cell's side node, which is read
  // only once the node's hash, kept in the cell, agrees.
  struct alignas(64) Bucket {
    std::array<uint64_t, kMruSize> addr;
    std::array<uint64_t, kMruSize> target_or_hash;  // chain: the target address; other: the hash
    std::array<uint64_t, kMruSize> output;          // chain: the transition's output
    std::array<uint8_t, kMruSize> input;            // chain: the transition's input
    std::array<bool, kMruSize> is_chain;
    uint8_t front;  // the most recently used cell
  };
  static_assert(sizeof(Bucket) == 64);

  // A node other than a chain, one cache line for up to kInline
  // transitions; wider nodes keep all of theirs in `wide`.
  static constexpr size_t kInline = 2;
  struct alignas(64) Side {
    uint64_t final_output = 0;
    uint16_t ntrans = 0;
    uint16_t capacity = 0;  // of wide
    bool is_final = false;
    std::array<uint8_t, kInline> inputs{};
    std::array<uint64_t, kInline> outputs{};
    std::array<uint64_t, kInline> addrs{};
    std::unique_ptr<FstTransition[]> wide;

    bool holds(const FstBuilderNode& node) const;
    void store(const FstBuilderNode& node);
  };
  static_assert(sizeof(Side) == 64);

  std::vector<Bucket> buckets_;
  std::vector<Side> sides_;  // kMruSize per bucket
};

[[gnu::always_inline]] inline FstRegistry::Entry FstRegistry::find_chain(size_t index, uint8_t input,
                                                                         uint64_t output, uint64_t target) {
  Bucket& bucket = buckets_[index];
  for (size_t pos = 0; pos < kMruSize; ++pos) {
    if (bucket.is_chain[pos] && bucket.target_or_hash[pos] == target && bucket.output[pos] == output &&
        bucket.input[pos] == input && bucket.addr[pos] != kFstNoAddress) {
      bucket.front = static_cast<uint8_t>(pos);
      return Entry{true, bucket.addr[pos], 0};
    }
  }
  // The least recently used cell takes the node and goes to the front.
  const size_t pos = 1 - bucket.front;
  bucket.front = static_cast<uint8_t>(pos);
  bucket.addr[pos] = kFstNoAddress;
  bucket.is_chain[pos] = true;
  bucket.target_or_hash[pos] = target;
  bucket.output[pos] = output;
  bucket.input[pos] = input;
  return Entry{false, 0, index * kMruSize + pos};
}

[[gnu::always_inline]] inline FstRegistry::Entry FstRegistry::find(const FstBuilderNode& node, uint64_t hash,
                                                                   size_t index) {
  if (!node.is_final && node.ntrans == 1) {
    return find_chain(index, node.trans[0].input, node.trans[0].output, node.trans[0].addr);
  }
  Bucket& bucket = buckets_[index];
  for (size_t pos = 0; pos < kMruSize; ++pos) {
    if (!bucket.is_chain[pos] && bucket.target_or_hash[pos] == hash && bucket.addr[pos] != kFstNoAddress &&
        sides_[index * kMruSize + pos].holds(node)) {
      bucket.front = static_cast<uint8_t>(pos);
      return Entry{true, bucket.addr[pos], 0};
    }
  }
  const size_t pos = 1 - bucket.front;
  bucket.front = static_cast<uint8_t>(pos);
  bucket.addr[pos] = kFstNoAddress;
  bucket.is_chain[pos] = false;
  bucket.target_or_hash[pos] = hash;
  sides_[index * kMruSize + pos].store(node);
  return Entry{false, 0, index * kMruSize + pos};
}

// Registries of finished builders, cleared, for later ones: a new one is
// about 2 MB, written whole before its first node and page-faulted in, which
// was most of the CPU a commit of a few documents spent. Kept by the owner of
// the builders' threads, which outlives them.
using SpareFstRegistries = SparePool<std::unique_ptr<FstRegistry>>;

}  // namespace korvane
