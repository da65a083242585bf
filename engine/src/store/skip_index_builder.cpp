/*
 * Stacks checkpoints into layers kept bottom first, each full block of 8 sending one checkpoint
 * up, and reverses them to top first for the final write.
 */
#include "engine/src/store/skip_index_builder.h"

#include "common/src/assert.h"
#include "engine/src/store/skip_index.h"

namespace korvane {

std::optional<Checkpoint> SkipIndexBuilder::LayerBuilder::flush_block() {
  if (pending.empty()) return std::nullopt;
  const uint64_t start = buffer.size();
  write_checkpoint_block(pending, buffer);
  Checkpoint block{pending.front().doc_start, pending.back().doc_end, start, buffer.size()};
  pending.clear();
  return block;
}

void SkipIndexBuilder::LayerBuilder::push(Checkpoint checkpoint) {
  if (!pending.empty()) {
    KV_ASSERT(checkpoint.follows(pending.back()), "assertion failed: checkpoint.follows(prev_checkpoint)");
  }
  pending.push_back(checkpoint);
}

void SkipIndexBuilder::insert(Checkpoint checkpoint) {
  std::optional<Checkpoint> carried = checkpoint;
  for (size_t layer = 0; carried; ++layer) {
    if (layer == layers_.size()) layers_.emplace_back();
    LayerBuilder& builder = layers_[layer];
    builder.push(*carried);
    carried.reset();
    if (builder.pending.size() == kCheckpointsPerBlock) carried = builder.flush_block();
  }
}

IoResult<void> SkipIndexBuilder::write(Write& out) && {
  std::optional<Checkpoint> carried;
  // Going bottom up lets a layer take the checkpoint of the partial block just closed below it
  // before closing its own. With 9 checkpoints, layer 0 ends as blocks of 8 and 1, and layer 1 as
  // one block of 2; what the top layer carries is dropped.
  for (LayerBuilder& builder : layers_) {
    if (carried) builder.push(*carried);
    carried = builder.flush_block();
  }
  std::vector<std::vector<uint8_t>> layers_top_first;
  layers_top_first.reserve(layers_.size());
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) layers_top_first.push_back(std::move(it->buffer));
  return write_skip_index(layers_top_first, out);
}

}  // namespace korvane
