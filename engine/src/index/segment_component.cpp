/*
 * Maps each kind of segment file to the fixed ending of its name.
 */
#include "engine/src/index/segment_component.h"

#include "common/src/assert.h"

namespace korvane {

std::string_view segment_component_suffix(SegmentComponent component) {
  switch (component) {
    case SegmentComponent::Postings: return ".idx";
    case SegmentComponent::Positions: return ".pos";
    case SegmentComponent::FastFields: return ".fast";
    case SegmentComponent::FieldNorms: return ".fieldnorm";
    case SegmentComponent::Terms: return ".term";
    case SegmentComponent::Store: return ".store";
    case SegmentComponent::TempStore: return ".store.temp";
    // Leaves the switch and ends in the fatal fault, since this name depends on an opstamp.
    // Without a default label, compilers can warn about an unhandled new component.
    case SegmentComponent::Delete: break;
  }
  fatal_fault("assertion failed: component has a fixed suffix");
}

}  // namespace korvane
