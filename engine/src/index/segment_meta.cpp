/*
 * Creates segment metas and derives the names of the files they stand for. Each meta holds its
 * inventory and a tracked record; the with_ methods leave the receiver alone and track a second
 * record under the same id. Every new record gets its own temporary-store flag, which
 * list_segment_files consults: false for committed segments, true for the others.
 */
#include "engine/src/index/segment_meta.h"

#include "common/src/assert.h"

namespace korvane {

SegmentMeta SegmentMeta::create(const SegmentMetaInventory& inventory, SegmentId segment_id, uint32_t max_doc) {
  auto tracked = inventory.track(
      InnerSegmentMeta{segment_id, max_doc, std::nullopt, std::make_shared<std::atomic<bool>>(true)});
  return SegmentMeta(inventory, std::move(tracked));
}

SegmentMeta SegmentMeta::from_committed(const SegmentMetaInventory& inventory, SegmentId segment_id,
                                        uint32_t max_doc, std::optional<DeleteMeta> deletes) {
  KV_ASSERT(!deletes || deletes->num_deleted_docs <= max_doc,
            "There cannot be more deleted docs than there are docs.");
  auto tracked = inventory.track(
      InnerSegmentMeta{segment_id, max_doc, deletes, std::make_shared<std::atomic<bool>>(false)});
  return SegmentMeta(inventory, std::move(tracked));
}

std::filesystem::path segment_file_name(const SegmentId& segment_id, SegmentComponent component,
                                        std::optional<uint64_t> delete_opstamp) {
  std::string name = segment_id.uuid_string();
  if (component == SegmentComponent::Delete) {
    // Opstamp 42 gives ".42.del"; without deletes the name uses 0.
    name += "." + std::to_string(delete_opstamp.value_or(0)) + ".del";
  } else {
    name += segment_component_suffix(component);
  }
  return name;
}

// Computes names without looking at the directory, so a listed file need not exist. The result has
// eight names with the temporary store and seven without.
std::vector<std::filesystem::path> list_segment_files(const InnerSegmentMeta& meta) {
  std::vector<std::filesystem::path> files;
  bool with_temp_store = meta.counts_temp_store->load();
  std::optional<uint64_t> delete_opstamp = meta.deletes ? std::optional<uint64_t>(meta.deletes->opstamp) : std::nullopt;
  for (SegmentComponent component : kAllSegmentComponents) {
    if (component == SegmentComponent::TempStore && !with_temp_store) continue;
    files.push_back(segment_file_name(meta.segment_id, component, delete_opstamp));
  }
  return files;
}

std::filesystem::path SegmentMeta::relative_path(SegmentComponent component) const {
  return segment_file_name(id(), component, delete_opstamp());
}

std::vector<std::filesystem::path> SegmentMeta::list_files() const { return list_segment_files(*tracked_); }

SegmentMeta SegmentMeta::with_max_doc(uint32_t max_doc) const {
  // The document count can be set only while it is zero, so a finished segment cannot be resized.
  KV_ASSERT(this->max_doc() == 0 && !deletes(), "assertion failed: self.max_doc() == 0 && self.deletes.is_none()");
  auto tracked = inventory_.track(
      InnerSegmentMeta{id(), max_doc, std::nullopt, std::make_shared<std::atomic<bool>>(true)});
  return SegmentMeta(inventory_, std::move(tracked));
}

// The count replaces any earlier one and is not added to it: 3 deletes followed by a call with 5
// gives 5. The new opstamp also changes the delete file's name.
SegmentMeta SegmentMeta::with_delete_meta(uint32_t num_deleted_docs, uint64_t opstamp) const {
  KV_ASSERT(num_deleted_docs <= max_doc(), "There cannot be more deleted docs than there are docs.");
  auto tracked = inventory_.track(InnerSegmentMeta{id(), max_doc(), DeleteMeta{num_deleted_docs, opstamp},
                                                   std::make_shared<std::atomic<bool>>(true)});
  return SegmentMeta(inventory_, std::move(tracked));
}

std::string SegmentMeta::diagnostic() const {
  std::string out = "SegmentMeta { segment_id: " + id().diagnostic() + ", max_doc: " + std::to_string(max_doc()) +
                    ", deletes: ";
  if (deletes()) {
    out += "Some(DeleteMeta { num_deleted_docs: " + std::to_string(deletes()->num_deleted_docs) +
           ", opstamp: " + std::to_string(deletes()->opstamp) + " })";
  } else {
    out += "None";
  }
  return out + " }";
}

// Sharing a record settles it at once. Otherwise the values decide, and neither the inventory nor
// the temporary-store flag counts, so a loaded meta can equal a newly created one.
bool SegmentMeta::operator==(const SegmentMeta& other) const {
  return tracked_ == other.tracked_ ||
         (id() == other.id() && max_doc() == other.max_doc() && deletes() == other.deletes());
}

}  // namespace korvane
