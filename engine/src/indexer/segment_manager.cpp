/*
 * Keeps the writer's segment entries in two maps keyed by id, one for committed segments and one
 * for newer ones, and changes them in whole groups under a single lock. New entries land in the
 * uncommitted map; a commit empties both and fills the committed one from the list it is given. A
 * merge takes copies of its sources first, runs without the lock, and later trades the sources for
 * its result in whichever map holds them by then. Since a commit or a clearing may come between
 * those two steps, the second looks the ids up afresh.
 */
#include "engine/src/indexer/segment_manager.h"

#include <mutex>

namespace korvane {

void SegmentRegister::add(SegmentEntry entry) {
  // The id is copied out first, because the entry is moved from on the next line. An id already
  // present has its entry replaced.
  const SegmentId id = entry.meta.id();
  entries_.insert_or_assign(id, std::move(entry));
}

std::optional<SegmentEntry> SegmentRegister::get(const SegmentId& id) const {
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::vector<SegmentEntry> SegmentRegister::entries() const {
  std::vector<SegmentEntry> list;
  list.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) list.push_back(entry);
  return list;
}

std::vector<SegmentMeta> SegmentRegister::metas() const {
  std::vector<SegmentMeta> list;
  list.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) list.push_back(entry.meta);
  return list;
}

bool SegmentRegister::contains_all(std::span<const SegmentId> ids) const {
  for (const SegmentId& id : ids) {
    if (!entries_.contains(id)) return false;
  }
  return true;
}

std::vector<SegmentMeta> SegmentRegister::mergeable(const std::unordered_set<SegmentId, SegmentIdHash>& excluded) const {
  std::vector<SegmentMeta> list;
  for (const auto& [id, entry] : entries_) {
    if (!excluded.contains(id)) list.push_back(entry.meta);
  }
  return list;
}

void SegmentRegister::remove_empty() {
  std::erase_if(entries_, [](const auto& item) { return item.second.meta.num_docs() == 0; });
}

SegmentManager::SegmentManager(std::span<const SegmentMeta> metas, const DeleteCursor& delete_cursor) {
  for (const SegmentMeta& meta : metas) committed_.add(SegmentEntry{meta, delete_cursor, std::nullopt});
}

void SegmentManager::add_segment(SegmentEntry entry) {
  std::unique_lock lock(mutex_);
  uncommitted_.add(std::move(entry));
}

std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  // One lock spans both reads, so a commit cannot move a segment between them and make it show up
  // twice or not at all.
  std::shared_lock lock(mutex_);
  std::vector<SegmentEntry> entries = uncommitted_.entries();
  for (SegmentEntry& entry : committed_.entries()) entries.push_back(std::move(entry));
  return entries;
}

void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  std::unique_lock lock(mutex_);
  committed_.clear();
  uncommitted_.clear();
  for (SegmentEntry& entry : entries) committed_.add(std::move(entry));
}

Result<std::vector<SegmentEntry>> SegmentManager::start_merge(std::span<const SegmentId> ids) const {
  std::shared_lock lock(mutex_);
  const SegmentRegister* source = nullptr;
  // An empty `ids` passes this first test and so counts as uncommitted. A list split over both
  // registers fails both tests and is refused.
  if (uncommitted_.contains_all(ids)) {
    source = &uncommitted_;
  } else if (committed_.contains_all(ids)) {
    source = &committed_;
  } else {
    return make_error(KorvaneError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentEntry> entries;
  entries.reserve(ids.size());
  // The dereference is sound: the lock has been held since contains_all found these ids.
  for (const SegmentId& id : ids) entries.push_back(*source->get(id));
  return entries;
}

Result<SegmentsStatus> SegmentManager::end_merge(std::span<const SegmentId> ids, std::optional<SegmentEntry> entry) {
  std::unique_lock lock(mutex_);
  SegmentsStatus status;
  SegmentRegister* target = nullptr;
  if (uncommitted_.contains_all(ids)) {
    status = SegmentsStatus::Uncommitted;
    target = &uncommitted_;
  } else if (committed_.contains_all(ids)) {
    status = SegmentsStatus::Committed;
    target = &committed_;
  } else {
    return make_error(KorvaneError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not necessarily a bug, "
        "and can happen after a rollback for instance."));
  }
  // Sources go and the result arrives under one exclusive lock, so no reader sees a half-done
  // exchange. Without an entry the sources are simply dropped.
  for (const SegmentId& id : ids) target->remove(id);
  if (entry) target->add(std::move(*entry));
  return status;
}

std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> SegmentManager::get_mergeable_segments(
    const std::unordered_set<SegmentId, SegmentIdHash>& in_merge) const {
  std::shared_lock lock(mutex_);
  return {committed_.mergeable(in_merge), uncommitted_.mergeable(in_merge)};
}

std::vector<SegmentMeta> SegmentManager::committed_segment_metas() {
  {
    // The inner scope gives the exclusive lock back before the shared one is taken: a thread must
    // not lock a std::shared_mutex it already holds.
    std::unique_lock lock(mutex_);
    committed_.remove_empty();
  }
  std::shared_lock lock(mutex_);
  return committed_.metas();
}

void SegmentManager::remove_all_segments() {
  std::unique_lock lock(mutex_);
  committed_.clear();
  uncommitted_.clear();
}

}  // namespace korvane
