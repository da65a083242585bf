#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/src/index/segment_id.h"
#include "engine/src/index/segment_meta.h"

namespace korvane {

// Segment ids proposed to be merged into one segment; never empty.
using MergeCandidate = std::vector<SegmentId>;

// Decides which segments to merge. Held by the segment updater through a
// shared reference; implementations are immutable and safe to share.
class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  virtual std::string fmt() const = 0;
  // Each candidate becomes one merge, in the returned order.
  virtual std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const = 0;
};

// Groups segments into levels of similar size on a log2 scale and merges a
// level holding enough segments or a segment with too many deletes.
class LogMergePolicy final : public MergePolicy {
 public:
  uint64_t min_num_segments = 8;
  // Compared with alive document counts as a 32-bit value.
  uint64_t max_docs_before_merge = 10'000'000;
  uint32_t min_layer_size = 10'000;
  double level_log_size = 0.75;
  float del_docs_ratio_before_merge = 1.0F;

  std::string fmt() const override;
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override;
};

}  // namespace korvane
