#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/src/result.h"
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
  void record(uint32_t doc, Field field, uint32_t fieldnorm);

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
