/*
 * Stores block checkpoints in layers of variable-length integers and finds the block that holds a
 * document. A group of checkpoints keeps its first document and byte position and then only
 * lengths, which the cursor adds up again. A seek scans from the top layer down: the checkpoint
 * found in one layer tells where to start reading in the next, and the last layer yields the block
 * itself.
 */
#include "engine/src/store/skip_index.h"

#include <limits>

#include "common/src/vint.h"

namespace korvane {

namespace {

IoError corrupted_skip_index() { return IoError::invalid_data("Corrupted doc store skip index"); }

}  // namespace

void write_checkpoint_block(std::span<const Checkpoint> checkpoints, std::vector<uint8_t>& out) {
  vint_serialize_into_vec(checkpoints.size(), out);
  if (checkpoints.empty()) return;
  vint_serialize_into_vec(checkpoints.front().doc_start, out);
  vint_serialize_into_vec(checkpoints.front().byte_start, out);
  // Only lengths are kept, so each checkpoint must start where the one before ends. Blocks
  // (doc=[0..10), bytes=[0..120)) and (doc=[10..25), bytes=[120..300)) are written as 2, 0, 0, 10,
  // 120, 15, 180.
  for (const Checkpoint& checkpoint : checkpoints) {
    vint_serialize_into_vec(checkpoint.doc_end - checkpoint.doc_start, out);
    vint_serialize_into_vec(checkpoint.byte_end - checkpoint.byte_start, out);
  }
}

IoResult<std::optional<Checkpoint>> CheckpointCursor::next() {
  // A loop, since an empty group consists of its zero count alone and is passed over.
  while (remaining_in_block_ == 0) {
    if (bytes_.empty()) return std::optional<Checkpoint>();
    remaining_in_block_ = KV_TRY(vint_deserialize(bytes_));
    if (remaining_in_block_ == 0) continue;
    doc_ = KV_TRY(vint_deserialize(bytes_));
    byte_ = KV_TRY(vint_deserialize(bytes_));
    if (doc_ > std::numeric_limits<uint32_t>::max()) return make_error(corrupted_skip_index());
  }
  const uint64_t num_docs = KV_TRY(vint_deserialize(bytes_));
  const uint64_t num_bytes = KV_TRY(vint_deserialize(bytes_));
  // Tested before the sums are formed. The running document number stays within 32 bits, so the
  // subtraction cannot wrap and the casts below lose nothing.
  if (num_docs > std::numeric_limits<uint32_t>::max() - doc_ ||
      num_bytes > std::numeric_limits<uint64_t>::max() - byte_) {
    return make_error(corrupted_skip_index());
  }
  Checkpoint checkpoint{static_cast<uint32_t>(doc_), static_cast<uint32_t>(doc_ + num_docs), byte_,
                        byte_ + num_bytes};
  doc_ += num_docs;
  byte_ += num_bytes;
  --remaining_in_block_;
  return std::optional<Checkpoint>(checkpoint);
}

IoResult<void> write_skip_index(std::span<const std::vector<uint8_t>> layers_top_first, Write& out) {
  std::vector<uint8_t> header;
  vint_serialize_into_vec(layers_top_first.size(), header);
  uint64_t offset = 0;
  for (const auto& layer : layers_top_first) {
    // The header holds running ends, not lengths: layers of 5 and 40 bytes give 2, 5, 45.
    offset += layer.size();
    vint_serialize_into_vec(offset, header);
  }
  KV_CHECK(out.write_all(header));
  for (const auto& layer : layers_top_first) KV_CHECK(out.write_all(layer));
  return {};
}

IoResult<SkipIndex> SkipIndex::open(OwnedBytes bytes) {
  std::span<const uint8_t> header = bytes.as_span();
  auto num_layers_read = vint_deserialize(header);
  if (!num_layers_read) return make_error(corrupted_skip_index());
  const uint64_t num_layers = *num_layers_read;
  // Every layer takes at least one header byte.
  if (num_layers > header.size()) return make_error(corrupted_skip_index());
  std::vector<uint64_t> ends;
  // The check above bounds the count by the input size, so a damaged one cannot demand a huge
  // allocation.
  ends.reserve(num_layers);
  for (uint64_t i = 0; i < num_layers; ++i) {
    auto end = vint_deserialize(header);
    if (!end) return make_error(corrupted_skip_index());
    ends.push_back(*end);
  }
  // Reading has shortened the header span, so what remains of it is the body.
  const size_t body_start = bytes.len() - header.size();
  const uint64_t body_len = header.size();
  SkipIndex index;
  index.layers_.reserve(num_layers);
  uint64_t start = 0;
  for (uint64_t end : ends) {
    // Ends may repeat, which makes an empty layer, but may not go back or pass the body.
    if (end < start || end > body_len) return make_error(corrupted_skip_index());
    index.layers_.push_back(bytes.slice(body_start + start, body_start + end));
    start = end;
  }
  return index;
}

IoResult<std::optional<Checkpoint>> SkipIndex::seek(uint32_t doc) const {
  uint64_t start = 0;
  std::optional<Checkpoint> found;
  for (const OwnedBytes& layer : layers_) {
    // A position from a damaged layer above may lie past the end, where subspan is undefined.
    if (start > layer.len()) return make_error(corrupted_skip_index());
    CheckpointCursor cursor(layer.as_span().subspan(start));
    // A checkpoint of the layer above covers exactly the checkpoints of one
    // block below: a lower block that starts or ends elsewhere is damage,
    // and following it would give another document's bytes.
    const std::optional<Checkpoint> parent = found;
    found.reset();
    bool first = true;
    while (true) {
      auto checkpoint = KV_TRY(cursor.next());
      // Running out of checkpoints gives no block rather than an error, as for a document past the
      // last one.
      if (!checkpoint) return std::optional<Checkpoint>();
      if (parent && ((first && checkpoint->doc_start != parent->doc_start) ||
                     checkpoint->doc_end > parent->doc_end)) {
        return make_error(corrupted_skip_index());
      }
      first = false;
      // The end is exclusive: document 10 is not in [0..10), so the scan moves on to the next
      // checkpoint.
      if (checkpoint->doc_end > doc) {
        found = checkpoint;
        break;
      }
    }
    // In an upper layer this is a position in the layer below; after the last layer it is not
    // used.
    start = found->byte_start;
  }
  return found;
}

}  // namespace korvane
