/*
 * Brings a segment's deletes up to a target opstamp by replaying the entry's cursor over an alive
 * set, and writes a delete file only when the deleted count grows.
 */
#include "engine/src/indexer/segment_entry.h"

#include "engine/src/segment/segment_reader.h"

namespace korvane {

Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target_opstamp) {
  if (entry.meta.delete_opstamp() == target_opstamp) return {};
  if (!entry.alive_bitset && entry.delete_cursor.get() == nullptr) return {};
  const SegmentReader reader = KV_TRY(SegmentReader::open(segment));
  const uint32_t max_doc = segment.max_doc();
  BitSet alive = entry.alive_bitset ? *entry.alive_bitset : BitSet::with_max_value_and_full(max_doc);
  const uint32_t before = segment.meta().num_deleted_docs();
  KV_CHECK(compute_deleted_bitset(alive, reader, entry.delete_cursor, std::nullopt, target_opstamp));
  // Keeps documents that the segment's existing delete file already removed from coming back in
  // the new one.
  if (reader.alive_bitset()) KV_CHECK(alive.intersect_update(*reader.alive_bitset()));
  const uint32_t num_deleted = max_doc - alive.len();
  // With max_doc 10 and 7 alive, 3 are deleted: a previous count of 2 writes a file, 3 does not.
  if (num_deleted > before) {
    const Segment updated = segment.with_delete_meta(num_deleted, target_opstamp);
    WriteHandle file = KV_TRY(updated.open_write(SegmentComponent::Delete));
    KV_CHECK(alive.serialize(file));
    KV_CHECK(std::move(file).terminate());
    // Set only after terminate succeeds, so the entry never refers to an unfinished file.
    entry.meta = updated.meta();
  } else {
    entry.meta = segment.meta();
  }
  return {};
}

}  // namespace korvane
