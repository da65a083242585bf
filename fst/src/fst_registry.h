#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fst/src/fst_node.h"

namespace korvane {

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

  // A registry reusing one a finished builder gave back when there is one.
  // Cells keep their allocations across builds.
  static std::unique_ptr<FstRegistry> acquire();
  // Gives a registry back for a later build.
  static void release(std::unique_ptr<FstRegistry> registry);

  // Forgets every node.
  void clear();

  struct Entry {
    bool found;
    uint64_t addr;  // found: the address of the equal node
    size_t cell;    // not found: the cell that waits for the address
  };
  // Finds an equal node written before, or takes the bucket's least
  // recently used cell for `node`, to receive its address once written.
  Entry find(const FstBuilderNode& node);
  // Starts loading the bucket of `node` with `extra` appended to its
  // transitions, ahead of a find for that node.
  void prefetch(const FstBuilderNode& node, const FstTransition& extra) const;
  // Requires: `cell` came from the last find, which found nothing.
  void set_address(size_t cell, uint64_t addr) { buckets_[cell / kMruSize].cells[cell % kMruSize].addr = addr; }

 private:
  // A bucket is one cache line, so a lookup reads one line of the table. A
  // non-final node with one transition, most of a term dictionary, is held
  // in its cell; any other node lives in the cell's side node, which is read
  // only once the node's hash, kept in the cell, agrees.
  struct Cell {
    uint64_t addr;
    uint64_t target_or_hash;  // chain: the target address; other: the hash
    uint64_t output;          // chain: the transition's output
    uint8_t input;            // chain: the transition's input
    bool is_chain;
    uint32_t side;  // this cell's entry in sides_, whatever it holds now
  };
  static_assert(sizeof(Cell) == 32);
  struct alignas(64) Bucket {
    std::array<Cell, kMruSize> cells;
  };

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

  bool holds(const Cell& cell, const FstBuilderNode& node, uint64_t hash) const;
  void store(Cell& cell, const FstBuilderNode& node, uint64_t hash);

  std::vector<Bucket> buckets_;
  std::vector<Side> sides_;
};

}  // namespace korvane
