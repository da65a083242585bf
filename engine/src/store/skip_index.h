#pragma once

// The skip index of a document store: layers of checkpoint blocks, top layer
// first. Layer 0 holds one checkpoint per stored block; a checkpoint of
// layer k + 1 covers one checkpoint block of layer k, its byte range being
// where that block lies in layer k's bytes.
//
//   skip index         VInt L | L x VInt cumulative layer end | layer bytes, top first
//   checkpoint block   VInt n | VInt doc_start | VInt byte_start | n x (VInt docs, VInt bytes)
//
// Checkpoints of one block follow each other, so only the first start is kept.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"
#include "engine/src/store/checkpoint.h"

namespace korvane {

// Appends one checkpoint block. Requires: the checkpoints follow each other.
void write_checkpoint_block(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out);

// Reads checkpoint blocks one checkpoint at a time, from a start offset to
// the end of a layer. Holds a view into the layer's bytes, valid while the
// owning skip index or reader lives. Used by one thread.
class CheckpointCursor {
 public:
  explicit CheckpointCursor(std::span<const uint8_t> layer) : bytes_(layer) {}

  // The next checkpoint; none at the end of the layer; invalid data when the
  // layer is damaged (bad VInt, a document past the u32 range, a byte
  // offset past the u64 range).
  IoResult<std::optional<Checkpoint>> next();

 private:
  std::span<const uint8_t> bytes_;
  uint64_t remaining_in_block_ = 0;
  uint64_t doc_ = 0;
  uint64_t byte_ = 0;
};

// Writes the layers, given top layer first, with their header.
IoResult<void> write_skip_index(std::span<const std::vector<uint8_t>> layers_top_first, Write& out);

// The layers of a skip index, read from its bytes. Cheap to copy: copies
// share the bytes. Immutable, safe to share between threads.
class SkipIndex {
 public:
  // Damaged headers (bad VInt, layers past the end) are invalid data.
  static IoResult<SkipIndex> open(OwnedBytes bytes);

  size_t num_layers() const { return layers_.size(); }
  // Requires: layer < num_layers(). Index 0 is the top layer.
  std::span<const uint8_t> layer(size_t layer) const { return layers_[layer].as_span(); }
  // The layer holding one checkpoint per block; empty without layers.
  std::span<const uint8_t> block_layer() const {
    return layers_.empty() ? std::span<const uint8_t>() : layers_.back().as_span();
  }

  // The layer-0 checkpoint whose documents hold `doc`; none when no block
  // holds it.
  IoResult<std::optional<Checkpoint>> seek(uint32_t doc) const;

 private:
  std::vector<OwnedBytes> layers_;
};

}  // namespace korvane
