#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane {

// The kinds of file a segment has. A segment's file is named by its id's
// 32 digits followed by the component's suffix; the delete file's suffix
// carries the delete opstamp (".42.del").
enum class SegmentComponent : uint8_t {
  Postings,    // ".idx"
  Positions,   // ".pos"
  FastFields,  // ".fast"
  FieldNorms,  // ".fieldnorm"
  Terms,       // ".term"
  Store,       // ".store"
  TempStore,   // ".store.temp": the document store while its segment is written
  Delete,      // "." + opstamp + ".del"
};

inline constexpr std::array<SegmentComponent, 8> kAllSegmentComponents = {
    SegmentComponent::Postings, SegmentComponent::Positions, SegmentComponent::FastFields,
    SegmentComponent::FieldNorms, SegmentComponent::Terms, SegmentComponent::Store,
    SegmentComponent::TempStore, SegmentComponent::Delete,
};

// The suffix of every component but Delete, whose name needs an opstamp.
// Requires: component != SegmentComponent::Delete.
std::string_view segment_component_suffix(SegmentComponent component);

}  // namespace korvane
