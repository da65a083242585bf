/*
 * Sorts the segments by descending size, cuts that sequence into levels and proposes one merge for
 * each level that qualifies.
 */
#include "engine/src/indexer/merge_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/src/number_text.h"

namespace korvane {

std::string LogMergePolicy::fmt() const {
  std::string text = "LogMergePolicy { min_num_segments: ";
  append_u64(text, min_num_segments);
  text += ", max_docs_before_merge: ";
  append_u64(text, max_docs_before_merge);
  text += ", min_layer_size: ";
  append_u64(text, min_layer_size);
  text += ", level_log_size: ";
  append_f64_debug(text, level_log_size);
  text += ", del_docs_ratio_before_merge: ";
  append_f32_debug(text, del_docs_ratio_before_merge);
  text += " }";
  return text;
}

namespace {

float deletes_ratio(const SegmentMeta& meta) {
  // Avoids dividing zero by zero: an empty segment counts as having no deletes.
  if (meta.max_doc() == 0) return 0.0F;
  return static_cast<float>(meta.num_deleted_docs()) / static_cast<float>(meta.max_doc());
}

}  // namespace

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const SegmentMeta> segments) const {
  const auto max_docs = static_cast<uint32_t>(max_docs_before_merge);
  std::vector<const SegmentMeta*> kept;
  for (const SegmentMeta& meta : segments) {
    // The limit holds for each source alone, so a merged segment may exceed it.
    if (meta.num_docs() <= max_docs) kept.push_back(&meta);
  }
  std::vector<MergeCandidate> candidates;
  if (kept.empty()) return candidates;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const SegmentMeta* a, const SegmentMeta* b) { return a->max_doc() > b->max_doc(); });

  // Any size lies below this, so the first segment opens a level; closing the still empty one does
  // nothing.
  double current = std::numeric_limits<double>::max();
  std::vector<const SegmentMeta*> level;
  auto close_level = [&] {
    if (level.empty()) return;
    bool too_many_deletes = std::any_of(level.begin(), level.end(), [&](const SegmentMeta* meta) {
      return deletes_ratio(*meta) > del_docs_ratio_before_merge;
    });
    // Too many deletes suffice even for a level of one segment, which is then proposed alone.
    if (level.size() >= min_num_segments || too_many_deletes) {
      MergeCandidate candidate;
      for (const SegmentMeta* meta : level) candidate.push_back(meta->id());
      candidates.push_back(std::move(candidate));
    }
    level.clear();
  };
  for (const SegmentMeta* meta : kept) {
    // Smaller segments count as min_layer_size: with 10,000, segments of 10 and 9,000 documents
    // measure the same.
    const double size = std::log2(static_cast<double>(std::max(meta->num_docs(), min_layer_size)));
    // Measured from the level's first segment, not the previous one: with 0.75, a level opened at
    // 100,000 documents takes segments down to about 59,460.
    if (size < current - level_log_size) {
      close_level();
      current = size;
    }
    level.push_back(meta);
  }
  // No smaller segment follows to close the last level.
  close_level();
  return candidates;
}

}  // namespace korvane
