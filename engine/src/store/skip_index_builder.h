#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "common/src/result.h"
#include "common/src/write.h"
#include "engine/src/store/checkpoint.h"

namespace korvane {

// Builds the skip index of a document store as blocks are written: every 8
// checkpoints of a layer become one checkpoint block, whose own checkpoint
// goes one layer up. Owned by the block compressor; used by one thread.
class SkipIndexBuilder {
 public:
  static constexpr size_t kCheckpointsPerBlock = 8;

  // Requires: `checkpoint` follows the previous one.
  void insert(Checkpoint checkpoint);

  // Flushes every layer and writes the index (format next to SkipIndex::open).
  IoResult<void> write(Write& out) &&;

 private:
  struct LayerBuilder {
    std::vector<uint8_t> buffer;
    std::vector<Checkpoint> pending;

    // Appends the pending checkpoints as one block; returns that block's
    // checkpoint, none when nothing was pending.
    std::optional<Checkpoint> flush_block();
    void push(Checkpoint checkpoint);
  };

  std::vector<LayerBuilder> layers_;
};

}  // namespace korvane
