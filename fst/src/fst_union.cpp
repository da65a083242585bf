/*
 * Merges key streams through a heap that holds at most one waiting entry per stream. Each call to
 * next takes out every slot with the smallest key, gathers their outputs, then asks those same
 * streams for their following entry. This relies on each stream giving its keys in ascending
 * order.
 */
#include "fst/src/fst_union.h"

#include <algorithm>

namespace korvane {

FstUnion::FstUnion(std::vector<std::unique_ptr<FstKeyStream>> streams) : streams_(std::move(streams)) {
  heap_.reserve(streams_.size());
  for (size_t i = 0; i < streams_.size(); ++i) refill(i, Slot{});
}

// The standard heap keeps its largest element in front, so "greater" as the ordering puts the
// smallest key there.
bool FstUnion::after(const Slot& a, const Slot& b) {
  const int order = compare_key_bytes(a.key, b.key);
  if (order != 0) return order > 0;
  if (a.output != b.output) return a.output > b.output;
  return a.index > b.index;
}

void FstUnion::refill(size_t index, Slot slot) {
  std::optional<FstEntry> entry = streams_[index]->next();
  if (!entry) {
    // Only the first error is kept; the failed stream drops out and the others go on merging.
    if (!error_ && streams_[index]->error()) error_ = streams_[index]->error();
    return;
  }
  // The slot's buffer is reused for the stream's new key.
  slot.key.assign(entry->key.begin(), entry->key.end());
  slot.output = entry->output;
  slot.index = index;
  heap_.push_back(std::move(slot));
  std::push_heap(heap_.begin(), heap_.end(), after);
}

std::optional<FstUnion::Entry> FstUnion::next() {
  if (heap_.empty()) return std::nullopt;
  popped_.clear();
  current_values_.clear();
  do {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    popped_.push_back(std::move(heap_.back()));
    heap_.pop_back();
  } while (!heap_.empty() && heap_.front().key == popped_.front().key);
  // The swap must come after the loop, which compares against this key, and before the refills,
  // which overwrite the slot's buffer.
  current_key_.swap(popped_.front().key);
  for (const Slot& slot : popped_) current_values_.push_back(FstIndexedValue{slot.index, slot.output});
  for (Slot& slot : popped_) {
    const size_t index = slot.index;
    refill(index, std::move(slot));
  }
  return Entry{current_key_, current_values_};
}

}  // namespace korvane
