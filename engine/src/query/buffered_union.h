/*
 * Merges the children window by window: load_window drains them into words_ and combiners_ from
 * their lowest document on, and next_in_window hands out the set bits in ascending order with
 * their scores. advance loads again when a window is used up; seek either skips inside the window
 * or drops it and moves the children. The children run ahead of the union, so doc_ and score_ are
 * kept apart from them. Where scores are still to be read, a slot has to be cleared before the
 * next load, or two documents would share one sum.
 */
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/src/query/score_combiner.h"
#include "engine/src/query/scorer.h"

namespace korvane {

inline constexpr size_t UNION_WINDOW_WORDS = 64;
inline constexpr uint32_t UNION_WINDOW_DOCS = UNION_WINDOW_WORDS * 64;

// The union of several scorers without a heap: the children are drained
// into a bitmap window of 4096 documents, each document's score summed up
// in its own combiner slot. `Child` is a concrete scorer held by value
// (calls need no virtual dispatch) or a ScorerPtr. Everything is allocated
// at build time; advancing allocates nothing. One thread, one segment.
template <class Child, class Combiner>
class BufferedUnionScorer final : public Scorer {
 public:
  // Every slot starts as a copy of `combiner`.
  BufferedUnionScorer(std::vector<Child> children, Combiner combiner)
      : children_(std::move(children)), combiners_(UNION_WINDOW_DOCS, combiner) {
    // load_window relies on no child being exhausted: with a start near the end of the id range,
    // TERMINATED could lie below its `end` and be taken for a document.
    std::erase_if(children_, [](const Child& child) { return child_ref(child).doc() == TERMINATED; });
    words_.fill(0);
    if (load_window()) {
      advance();
    } else {
      doc_ = TERMINATED;
    }
  }

  BufferedUnionScorer(const BufferedUnionScorer&) = delete;
  BufferedUnionScorer& operator=(const BufferedUnionScorer&) = delete;

  DocId advance() override {
    if (next_in_window()) return doc_;
    if (!load_window()) {
      doc_ = TERMINATED;
      return doc_;
    }
    // The result can be ignored: load_window has just set the bit of its start document.
    next_in_window();
    return doc_;
  }

  DocId seek(DocId target) override {
    if (doc_ >= target) return doc_;
    // Cannot underflow, as target > doc_ >= window_start_ here. With window_start_ 100 and target
    // 300 the gap is 200 and last_word is 3: words below 3 are dropped, and advance steps over
    // what is left of 292 to 299.
    const uint64_t gap = static_cast<uint64_t>(target) - window_start_;
    if (gap < UNION_WINDOW_DOCS) {
      const size_t last_word = gap / 64;
      for (size_t word = cursor_; word < last_word; ++word) words_[word] = 0;
      for (size_t slot = cursor_ * 64; slot < last_word * 64; ++slot) combiners_[slot].clear();
      cursor_ = std::max(cursor_, last_word);
      while (doc_ < target) advance();
      return doc_;
    }
    // The target lies past the window, so its leftovers go. Children already at or beyond the
    // target stay where they are.
    words_.fill(0);
    for (Combiner& combiner : combiners_) combiner.clear();
    for (size_t i = 0; i < children_.size();) {
      auto& child = child_ref(children_[i]);
      if (child.doc() < target && child.seek(target) == TERMINATED) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    if (load_window()) return advance();
    doc_ = TERMINATED;
    return doc_;
  }

  DocId doc() const override { return doc_; }
  float score() override { return score_; }
  uint32_t size_hint() const override {
    uint32_t hint = 0;
    for (const Child& child : children_) hint = std::max(hint, child_ref(child).size_hint());
    return hint;
  }

  // Consumes the union.
  uint32_t count_including_deleted() override {
    if (doc_ == TERMINATED) return 0;
    // The current document's bit was cleared when it was handed out, so it is counted separately.
    uint32_t count = 1;
    for (size_t word = cursor_; word < UNION_WINDOW_WORDS; ++word) count += std::popcount(words_[word]);
    words_.fill(0);
    while (load_window()) {
      for (uint64_t& word : words_) {
        count += std::popcount(word);
        word = 0;
      }
    }
    cursor_ = UNION_WINDOW_WORDS;
    doc_ = TERMINATED;
    return count;
  }

  size_t num_children() const { return children_.size(); }

 private:
  // Fills the gap with the last child, so order is not kept and the caller must look at index i
  // again.
  void remove_child(size_t i) {
    if (i + 1 != children_.size()) children_[i] = std::move(children_.back());
    children_.pop_back();
  }

  bool load_window() {
    if (children_.empty()) return false;
    DocId start = TERMINATED;
    for (const Child& child : children_) start = std::min(start, child_ref(child).doc());
    window_start_ = start;
    cursor_ = 0;
    doc_ = start;
    // Computed in 64 bits so that a start near the top of the id range cannot wrap.
    const uint64_t end = static_cast<uint64_t>(start) + UNION_WINDOW_DOCS;
    for (size_t i = 0; i < children_.size();) {
      auto& child = child_ref(children_[i]);
      bool exhausted = false;
      for (DocId doc = child.doc(); doc < end; doc = child.doc()) {
        // With start 1000, document 1130 gets slot 130: word 2, bit 2.
        const uint32_t slot = doc - start;
        words_[slot / 64] |= uint64_t{1} << (slot % 64);
        // Must precede advance: the combiner reads the child on its current document.
        combiners_[slot].update(child);
        if (child.advance() == TERMINATED) {
          exhausted = true;
          break;
        }
      }
      if (exhausted) {
        remove_child(i);
      } else {
        ++i;
      }
    }
    return true;
  }

  bool next_in_window() {
    while (cursor_ < UNION_WINDOW_WORDS) {
      uint64_t& word = words_[cursor_];
      if (word != 0) {
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(word));
        // Clears the lowest set bit, so the next call finds the following document.
        word &= word - 1;
        const size_t slot = cursor_ * 64 + bit;
        doc_ = window_start_ + static_cast<DocId>(slot);
        score_ = combiners_[slot].score();
        combiners_[slot].clear();
        return true;
      }
      ++cursor_;
    }
    return false;
  }

  std::vector<Child> children_;
  std::array<uint64_t, UNION_WINDOW_WORDS> words_;
  std::vector<Combiner> combiners_;
  // Past the last word, meaning that no window is loaded.
  size_t cursor_ = UNION_WINDOW_WORDS;
  DocId window_start_ = 0;
  DocId doc_ = 0;
  float score_ = 0.0f;
};

}  // namespace korvane
