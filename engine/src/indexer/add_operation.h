#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/src/schema/compact_document.h"

namespace korvane {

using Opstamp = uint64_t;

// One document to add, with the opstamp that orders it against deletes.
struct AddOperation {
  Opstamp opstamp = 0;
  CompactDocument document;
};

// The element of the operation queue: a run of operations in opstamp order.
// The writer fills one while documents are added and sends it every so
// many documents, so that a worker is handed a run at a time rather than
// woken per document. Workers skip empty batches. Move-only, like its
// documents.
class AddBatch {
 public:
  using Iterator = std::vector<AddOperation>::const_iterator;

  void push_back(AddOperation operation) { operations_.push_back(std::move(operation)); }
  void reserve(size_t count) { operations_.reserve(count); }
  bool empty() const { return operations_.empty(); }
  size_t size() const { return operations_.size(); }
  // Requires: i < size().
  const AddOperation& operator[](size_t i) const { return operations_[i]; }
  // Requires: !empty().
  const AddOperation& front() const { return operations_.front(); }
  Iterator begin() const { return operations_.begin(); }
  Iterator end() const { return operations_.end(); }
  // Moves every document out to `documents`, leaving the batch empty.
  void take_documents(std::vector<CompactDocument>& documents) {
    for (AddOperation& operation : operations_) documents.push_back(std::move(operation.document));
    operations_.clear();
  }

 private:
  std::vector<AddOperation> operations_;
};

}  // namespace korvane
