#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/src/assert.h"
#include "common/src/result.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "engine/src/fieldnorm/fieldnorms_serializer.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/schema.h"

namespace korvane {

// Collects the field-norm ids of one segment while it is indexed: a byte
// list for each indexed field that keeps field norms. Owned by one indexing
// worker.
class FieldNormsWriter {
 public:
  explicit FieldNormsWriter(const Schema& schema);

  // Records the length of `field` in `doc`. Fields the writer keeps no list
  // for are ignored; documents skipped in between read as 0.
  // Requires: docs recorded in increasing order, each at most once per field.
  // Inline: the indexer calls it for every field of every document.
  [[gnu::always_inline]] void record(uint32_t doc, Field field, uint32_t fieldnorm) {
    if (field.id >= fieldnorms_buffers_.size()) return;
    auto& buffer = fieldnorms_buffers_[field.id];
    if (!buffer) return;
    KV_ASSERT(buffer->size() <= doc, "Cannot register a given fieldnorm twice");
    // Documents mostly come one after another: no gap to fill.
    if (buffer->size() != doc) buffer->resize(doc, 0);
    buffer->push_back(fieldnorm_to_id(fieldnorm));
  }

  // The ids recorded so far for `field`; none when it keeps no norms.
  std::optional<std::span<const uint8_t>> get_field(Field field) const;

  // Bytes held by the lists.
  size_t mem_usage() const;

  // Pads (or cuts) every list to `max_doc` bytes, writes one sub-file per
  // list in field order and closes the file.
  IoResult<void> serialize(FieldNormsSerializer serializer, uint32_t max_doc) &&;

 private:
  std::vector<std::optional<std::vector<uint8_t>>> fieldnorms_buffers_;
};

}  // namespace korvane
