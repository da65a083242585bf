#include "engine/src/postings/recorder.h"

namespace korvane {

namespace {

// Reads back the VInts a recorder wrote into its list, in place, block by
// block; a VInt may run over into the next block. The bytes come from this
// process, so a run that stops short of its last byte means damaged memory:
// it is reported, and nothing past the end is read.
class VIntCursor {
 public:
  VIntCursor(const ExpUnrolledLinkedList& list, const MemoryArena& arena) : blocks_(list, arena) { next_block(); }

  // True once every byte was read. A block is left here, when the next
  // VInt is asked for, so that reading one costs a single bound check.
  [[gnu::always_inline]] bool empty() {
    if (at_ != end_) [[likely]]
      return false;
    next_block();
    return at_ == end_;
  }
  // False when the VInt is cut short or longer than 5 bytes.
  // Requires: empty() was false just before.
  [[gnu::always_inline]] bool next(uint32_t& value) {
    const uint8_t byte = *at_++;
    if (byte & 0x80) [[likely]] {
      value = byte & 0x7F;
      return true;
    }
    return next_long(byte, value);
  }

 private:
  void next_block() {
    const std::span<const uint8_t> block = blocks_.next_block();
    at_ = block.data();
    end_ = block.data() + block.size();
  }
  bool next_long(uint8_t first, uint32_t& value) {
    uint32_t read = first;
    for (uint32_t shift = 7; shift <= 28; shift += 7) {
      if (at_ == end_) {
        next_block();
        if (at_ == end_) return false;
      }
      const uint8_t byte = *at_++;
      read |= static_cast<uint32_t>(byte & 0x7F) << shift;
      if (byte & 0x80) {
        value = read;
        return true;
      }
    }
    return false;
  }

  ExpUnrolledLinkedList::BlockReader blocks_;
  const uint8_t* at_ = nullptr;
  const uint8_t* end_ = nullptr;
};

tl::unexpected<IoError> invalid_vint() { return make_error(IoError::invalid_data("Corrupted data. Invalid VInt 32")); }

// The documents of a recorder list, each a VInt delta from the one before,
// followed by what `read_rest(term_freq)` reads, false when damaged.
template <class ReadRest>
[[gnu::always_inline]] inline IoResult<void> serialize_docs(VIntCursor& bytes, FieldSerializer& serializer,
                                                             ReadRest read_rest) {
  DocId doc = 0;
  while (!bytes.empty()) {
    uint32_t delta;
    if (!bytes.next(delta)) return invalid_vint();
    doc += delta;
    uint32_t term_freq = 0;
    if (!read_rest(term_freq)) return invalid_vint();
    serializer.write_doc_without_positions(doc, term_freq);
  }
  return {};
}

// The documents of a TfAndPositionRecorder list: after each, its positions
// plus one and a 0. Their gaps go straight to `positions` unless
// kDropPositions (a field that keeps none).
template <bool kDropPositions>
IoResult<void> serialize_with_positions(VIntCursor& bytes, PositionSerializer* positions,
                                        FieldSerializer& serializer) {
  return serialize_docs(bytes, serializer, [&](uint32_t& term_freq) {
    uint32_t previous = 1;
    while (!bytes.empty()) {
      uint32_t position_plus_one;
      if (!bytes.next(position_plus_one)) return false;
      if (position_plus_one == 0) break;
      if constexpr (!kDropPositions) positions->write(position_plus_one - previous);
      previous = position_plus_one;
      ++term_freq;
    }
    return true;
  });
}

}  // namespace

IoResult<void> DocIdRecorder::serialize(const MemoryArena& arena, FieldSerializer& serializer) const {
  VIntCursor bytes(list, arena);
  return serialize_docs(bytes, serializer, [](uint32_t&) { return true; });
}

IoResult<void> TermFrequencyRecorder::serialize(const MemoryArena& arena, FieldSerializer& serializer) const {
  VIntCursor bytes(list, arena);
  // Each document but the last is followed by its frequency; the last one's
  // is still in current_tf.
  return serialize_docs(bytes, serializer, [&](uint32_t& term_freq) {
    term_freq = current_tf;
    return bytes.empty() || bytes.next(term_freq);
  });
}

IoResult<void> TfAndPositionRecorder::serialize(const MemoryArena& arena, FieldSerializer& serializer) const {
  VIntCursor bytes(list, arena);
  PositionSerializer* positions = serializer.position_serializer();
  if (positions == nullptr) return serialize_with_positions<true>(bytes, nullptr, serializer);
  return serialize_with_positions<false>(bytes, positions, serializer);
}

}  // namespace korvane
