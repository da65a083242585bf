#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fst/src/fst_node.h"

namespace korvane {

// The builder's memory of recently written nodes, so that a repeated suffix
// is written once: a fixed hash table of buckets of `mru_size` cells, most
// recently used first, over one flat array of cells. What it remembers
// decides which suffixes are shared, and so the transducer's bytes. Owned
// by one builder at a time; not safe to share between threads.
class FstRegistry {
 public:
  static constexpr size_t kTableSize = 10000;
  static constexpr size_t kMruSize = 2;

  // Requires: table_size > 0, mru_size > 0.
  FstRegistry(size_t table_size, size_t mru_size);
  FstRegistry(const FstRegistry&) = delete;
  FstRegistry& operator=(const FstRegistry&) = delete;

  // A registry of the standard size, reusing one a finished builder gave
  // back when there is one. Cells keep their allocations across builds.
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
  // Requires: `cell` came from the last find, which found nothing.
  void set_address(size_t cell, uint64_t addr) { cells_[cell].addr = addr; }

 private:
  struct Cell {
    uint64_t addr = kFstNoAddress;
    FstBuilderNode node;
  };

  // Moves the cell at bucket position `pos` to the front of the bucket.
  void promote(size_t bucket_start, size_t pos);

  size_t table_size_;
  size_t mru_size_;
  std::vector<Cell> cells_;
};

}  // namespace korvane
