#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/src/schema/compact_document.h"

namespace korvane {

using Opstamp = uint64_t;

// One document to add, with the opstamp that orders it against deletes.
struct AddOperation {
  Opstamp opstamp = 0;
  CompactDocument document;
};

// The element of the operation queue: a short list of operations. The
// writer sends one operation per batch, held inline so that queueing a
// document allocates nothing; further ones go to the heap. Workers skip
// empty batches. Move-only, like its documents.
class AddBatch {
 public:
  class Iterator {
   public:
    Iterator(const AddBatch* batch, size_t i) : batch_(batch), i_(i) {}
    const AddOperation& operator*() const { return (*batch_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const AddBatch* batch_;
    size_t i_;
  };

  void push_back(AddOperation operation) {
    if (!first_) {
      first_.emplace(std::move(operation));
    } else {
      rest_.push_back(std::move(operation));
    }
  }
  bool empty() const { return !first_; }
  size_t size() const { return first_ ? 1 + rest_.size() : 0; }
  // Requires: i < size().
  const AddOperation& operator[](size_t i) const { return i == 0 ? *first_ : rest_[i - 1]; }
  // Requires: !empty().
  const AddOperation& front() const { return *first_; }
  Iterator begin() const { return Iterator(this, 0); }
  // Moves every document out to `documents`, leaving the batch empty.
  void take_documents(std::vector<CompactDocument>& documents) {
    if (!first_) return;
    documents.push_back(std::move(first_->document));
    first_.reset();
    for (AddOperation& operation : rest_) documents.push_back(std::move(operation.document));
    rest_.clear();
  }
  Iterator end() const { return Iterator(this, size()); }

 private:
  std::optional<AddOperation> first_;
  std::vector<AddOperation> rest_;
};

}  // namespace korvane
