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
// The writer copies each document added into the batch's flat buffers and
// sends the batch every so many documents, so that a worker is handed a run
// at a time rather than woken per document. The adding thread writes only
// the end of these buffers and keeps the document it filled for the next
// add, so that it never writes memory last touched by another thread but in
// one forward run; a worker reads the copies back into a document of its
// own, and frees the batch. Workers skip empty batches. Move-only.
class AddBatch {
 public:
  AddBatch() = default;
  AddBatch(AddBatch&&) noexcept = default;
  AddBatch& operator=(AddBatch&&) noexcept = default;
  AddBatch(const AddBatch&) = delete;
  AddBatch& operator=(const AddBatch&) = delete;

  // Requires: `document` holds at most 2^32 - 1 node bytes (as every
  // document does).
  void push_back(Opstamp opstamp, const CompactDocument& document) {
    const std::span<const uint8_t> nodes = document.node_data();
    const std::span<const FieldValueAddr> values = document.field_value_addrs();
    nodes_.insert(nodes_.end(), nodes.begin(), nodes.end());
    values_.insert(values_.end(), values.begin(), values.end());
    entries_.push_back(Entry{opstamp, document.field_kind_mask(), nodes_.size(), values_.size()});
  }
  // The next document written in place, at the ends of the buffers
  // (CompactDocument::parse_usual_json); push_tail then adds it, or
  // drop_tail takes it back. Nothing else changes the batch meanwhile.
  DocumentTail tail() { return DocumentTail{nodes_, nodes_.size(), values_, values_.size()}; }
  // Requires: `tail` is this batch's, as tail() gave it.
  void push_tail(Opstamp opstamp, const DocumentTail& tail) {
    entries_.push_back(Entry{opstamp, tail.field_kind_mask, nodes_.size(), values_.size()});
  }
  void drop_tail(const DocumentTail& tail) {
    nodes_.resize(tail.node_start);
    values_.resize(tail.value_start);
  }
  // Room for `operations` documents holding `node_bytes` and `values` in all.
  void reserve(size_t operations, size_t node_bytes, size_t values) {
    entries_.reserve(operations);
    nodes_.reserve(node_bytes);
    values_.reserve(values);
  }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  size_t node_bytes() const { return nodes_.size(); }
  size_t num_values() const { return values_.size(); }
  // Requires: i < size().
  Opstamp opstamp(size_t i) const { return entries_[i].opstamp; }
  // Makes `operation` the i-th operation, its document built in the room
  // `operation.document` holds.
  // Requires: i < size().
  void read(size_t i, AddOperation& operation) const {
    const size_t node_begin = i == 0 ? 0 : entries_[i - 1].node_end;
    const size_t value_begin = i == 0 ? 0 : entries_[i - 1].value_end;
    const Entry& entry = entries_[i];
    const std::span<const uint8_t> nodes(nodes_.data() + node_begin, entry.node_end - node_begin);
    const std::span<const FieldValueAddr> values(values_.data() + value_begin, entry.value_end - value_begin);
    operation.opstamp = entry.opstamp;
    operation.document.assign(nodes, values, entry.field_kind_mask);
  }

 private:
  // Where each document's nodes and values end in the buffers below.
  struct Entry {
    Opstamp opstamp;
    uint64_t field_kind_mask;
    size_t node_end;
    size_t value_end;
  };

  std::vector<Entry> entries_;
  std::vector<uint8_t> nodes_;
  std::vector<FieldValueAddr> values_;
};

}  // namespace korvane
