/*
 * Stores the ranges of one block as a single list of boundaries shared by neighbours. On the
 * writing side, check tests a range against the list without changing it, write extends the list,
 * and serialize_block emits its length followed by differences. On the reading side, load sums the
 * differences back into the same list and returns the position just past them.
 */
#include "sstable/src/sstable_value.h"

#include <algorithm>
#include <string>

#include "sstable/src/sstable_errors.h"
#include "sstable/src/sstable_vint.h"

namespace korvane {

IoResult<void> RangeValueWriter::check(const Value& range) const {
  if (range.end < range.start) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "Range end " + std::to_string(range.end) +
                                                                     " is before its start " +
                                                                     std::to_string(range.start)));
  }
  if (!boundaries_.empty() && boundaries_.back() != range.start) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput,
                                      "Ranges must be contiguous: range starts at " + std::to_string(range.start) +
                                          " but the previous one ended at " + std::to_string(boundaries_.back())));
  }
  return {};
}

void RangeValueWriter::write(const Value& range) {
  // Only the first range adds its start: 10..15 then 15..22 leave 10, 15, 22.
  if (boundaries_.empty()) boundaries_.push_back(range.start);
  boundaries_.push_back(range.end);
}

// Boundaries 10, 15, 22 are written as 3, 10, 5, 7, and an empty list as the lone count 0. Ranges
// that passed check never decrease, so the subtraction cannot wrap.
void RangeValueWriter::serialize_block(std::vector<uint8_t>& out) const {
  sstable_vint::write(boundaries_.size(), out);
  uint64_t previous = 0;
  for (uint64_t boundary : boundaries_) {
    sstable_vint::write(boundary - previous, out);
    previous = boundary;
  }
}

IoResult<size_t> RangeValueReader::load(std::span<const uint8_t> block) {
  boundaries_.clear();
  size_t pos = 0;
  const auto count = sstable_vint::read(block, &pos);
  if (!count) return make_error(sstable_corruption());
  // Every boundary takes at least one byte, which bounds the count by the block.
  if (*count > block.size() - pos) return make_error(sstable_corruption());
  boundaries_.reserve(static_cast<size_t>(*count));
  uint64_t boundary = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    const auto delta = sstable_vint::read(block, &pos);
    // An unsigned sum that wraps comes out smaller than before, so this test keeps the decoded
    // boundaries in order.
    if (!delta || boundary + *delta < boundary) return make_error(sstable_corruption());
    boundary += *delta;
    boundaries_.push_back(boundary);
  }
  return pos;
}

}  // namespace korvane
