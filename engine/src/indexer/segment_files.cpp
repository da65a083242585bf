#include "engine/src/indexer/segment_files.h"

#include <array>
#include <filesystem>

namespace korvane {

Result<void> register_new_segment_files(const Segment& segment) {
  // Every component but the temporary store and the delete file, which
  // only some segments get, later.
  constexpr std::array<SegmentComponent, 6> kWritten = {
      SegmentComponent::Postings,   SegmentComponent::Positions, SegmentComponent::FastFields,
      SegmentComponent::FieldNorms, SegmentComponent::Terms,     SegmentComponent::Store,
  };
  std::array<std::filesystem::path, kWritten.size()> paths;
  for (size_t i = 0; i < kWritten.size(); ++i) paths[i] = segment.relative_path(kWritten[i]);
  KV_CHECK(segment.index().directory().register_files_as_managed(paths));
  return {};
}

}  // namespace korvane
