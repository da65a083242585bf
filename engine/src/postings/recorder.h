#pragma once

// What a term records per document while a segment is built, as VInts in an
// arena list:
//
//   DocIdRecorder           doc gap
//   TermFrequencyRecorder   doc gap, tf            (the last document's tf is current_tf)
//   TfAndPositionRecorder   doc gap, position + 1 ..., 0   (no closing 0 after the last)
//
// The first gap counts from doc 0. Recorders are fixed-size records stored
// as the term's value in the term index; the list blocks live in the
// context's arena. `record` runs once per token, inlined into the indexing
// loop.

#include <cstdint>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "common/src/vint.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/schema/doc_id.h"
#include "stacker/src/exp_unrolled_linked_list.h"
#include "stacker/src/memory_arena.h"

namespace korvane {

// Writes `value` as a VInt at `out` (room for 5 bytes) and returns its length.
inline size_t encode_u32_vint(uint32_t value, uint8_t* out) {
  size_t len = 0;
  while (value >= 0x80) {
    out[len++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  out[len++] = static_cast<uint8_t>(value | 0x80);
  return len;
}

struct DocIdRecorder {
  static constexpr bool kHasFrequencies = false;

  ExpUnrolledLinkedList list;
  DocId current_doc = 0;

  // One occurrence in `doc`. Requires: docs of a term never decrease.
  [[gnu::always_inline]] IoResult<void> record(MemoryArena& arena, bool is_new, DocId doc, uint32_t /*position*/) {
    if (!is_new && doc == current_doc) return {};
    KV_CHECK(list.write_u32_vint(arena, doc - current_doc));
    current_doc = doc;
    return {};
  }
  uint32_t term_doc_freq() const { return 0; }

  // Writes the term's documents.
  IoResult<void> serialize(const MemoryArena& arena, FieldSerializer& serializer) const;
};

struct TermFrequencyRecorder {
  static constexpr bool kHasFrequencies = true;

  ExpUnrolledLinkedList list;
  DocId current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t doc_freq = 0;

  [[gnu::always_inline]] IoResult<void> record(MemoryArena& arena, bool is_new, DocId doc, uint32_t /*position*/) {
    if (is_new || doc != current_doc) {
      if (!is_new) {
        KV_CHECK(list.write_u32_vint(arena, current_tf));
        current_tf = 0;
      }
      ++doc_freq;
      KV_CHECK(list.write_u32_vint(arena, doc - current_doc));
      current_doc = doc;
    }
    ++current_tf;
    return {};
  }
  uint32_t term_doc_freq() const { return doc_freq; }

  IoResult<void> serialize(const MemoryArena& arena, FieldSerializer& serializer) const;
};

struct TfAndPositionRecorder {
  static constexpr bool kHasFrequencies = true;

  ExpUnrolledLinkedList list;
  DocId current_doc = 0;
  uint32_t doc_freq = 0;

  [[gnu::always_inline]] IoResult<void> record(MemoryArena& arena, bool is_new, DocId doc, uint32_t position) {
    if (is_new || doc != current_doc) {
      // The closing 0, the doc gap and the position go in one append.
      // At most 1 + 2 * 5 bytes, in a buffer the list copies in one move.
      uint8_t bytes[16] = {};
      size_t len = 0;
      if (!is_new) bytes[len++] = 0x80;
      len += encode_u32_vint(doc - current_doc, bytes + len);
      len += encode_u32_vint(position + 1, bytes + len);
      ++doc_freq;
      current_doc = doc;
      return list.extend_from_buffer(arena, bytes, len);
    }
    return list.write_u32_vint(arena, position + 1);
  }
  uint32_t term_doc_freq() const { return doc_freq; }

  IoResult<void> serialize(const MemoryArena& arena, FieldSerializer& serializer) const;
};

}  // namespace korvane
