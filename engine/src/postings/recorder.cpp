#include "engine/src/postings/recorder.h"

namespace korvane {

IoResult<void> DocIdRecorder::serialize(const MemoryArena& arena, std::vector<uint8_t>& buffer,
                                        std::vector<uint32_t>& /*positions*/, FieldSerializer& serializer) const {
  buffer.clear();
  list.read_to_end(arena, buffer);
  std::span<const uint8_t> bytes(buffer);
  DocId doc = 0;
  while (!bytes.empty()) {
    doc += KV_TRY(read_u32_vint(bytes));
    serializer.write_doc(doc, 0, {});
  }
  return {};
}

IoResult<void> TermFrequencyRecorder::serialize(const MemoryArena& arena, std::vector<uint8_t>& buffer,
                                                std::vector<uint32_t>& /*positions*/,
                                                FieldSerializer& serializer) const {
  buffer.clear();
  list.read_to_end(arena, buffer);
  std::span<const uint8_t> bytes(buffer);
  DocId doc = 0;
  while (!bytes.empty()) {
    doc += KV_TRY(read_u32_vint(bytes));
    // The last document's frequency is still in current_tf.
    const uint32_t term_freq = bytes.empty() ? current_tf : KV_TRY(read_u32_vint(bytes));
    serializer.write_doc(doc, term_freq, {});
  }
  return {};
}

IoResult<void> TfAndPositionRecorder::serialize(const MemoryArena& arena, std::vector<uint8_t>& buffer,
                                                std::vector<uint32_t>& positions, FieldSerializer& serializer) const {
  buffer.clear();
  list.read_to_end(arena, buffer);
  std::span<const uint8_t> bytes(buffer);
  DocId doc = 0;
  while (!bytes.empty()) {
    doc += KV_TRY(read_u32_vint(bytes));
    positions.clear();
    uint32_t previous = 1;
    while (!bytes.empty()) {
      const uint32_t position_plus_one = KV_TRY(read_u32_vint(bytes));
      if (position_plus_one == 0) break;
      positions.push_back(position_plus_one - previous);
      previous = position_plus_one;
    }
    serializer.write_doc(doc, static_cast<uint32_t>(positions.size()), positions);
  }
  return {};
}

}  // namespace korvane
