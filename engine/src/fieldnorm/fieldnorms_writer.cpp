/*
 * Gathers one byte per document and field in memory, then hands the lists to a
 * FieldNormsSerializer in ascending field id. The constructor fixes which fields have a list, and
 * recording, lookup and serializing all skip the rest.
 */
#include "engine/src/fieldnorm/fieldnorms_writer.h"

#include "common/src/assert.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"

namespace korvane {

FieldNormsWriter::FieldNormsWriter(const Schema& schema) {
  fieldnorms_buffers_.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    const FieldType& field_type = entry.field_type();
    if (field_type.is_indexed() && field_type.has_fieldnorms()) {
      std::vector<uint8_t> buffer;
      buffer.reserve(1000);
      fieldnorms_buffers_.emplace_back(std::move(buffer));
    } else {
      // The empty entry keeps positions equal to field ids, which get_field and serialize index
      // by.
      fieldnorms_buffers_.emplace_back(std::nullopt);
    }
  }
}

std::optional<std::span<const uint8_t>> FieldNormsWriter::get_field(Field field) const {
  if (field.id >= fieldnorms_buffers_.size() || !fieldnorms_buffers_[field.id]) return std::nullopt;
  return std::span<const uint8_t>(*fieldnorms_buffers_[field.id]);
}

size_t FieldNormsWriter::mem_usage() const {
  size_t total = 0;
  for (const auto& buffer : fieldnorms_buffers_) {
    // Counts capacity, not size, so the 1000 bytes reserved up front show before any document is
    // recorded.
    if (buffer) total += buffer->capacity();
  }
  return total;
}

IoResult<void> FieldNormsWriter::serialize(FieldNormsSerializer serializer, uint32_t max_doc) && {
  for (uint32_t field_id = 0; field_id < fieldnorms_buffers_.size(); ++field_id) {
    auto& buffer = fieldnorms_buffers_[field_id];
    if (!buffer) continue;
    // A list ends at the last document recorded for its field; with 3 entries and a max_doc of 5,
    // two ids of 0 are added.
    buffer->resize(max_doc, 0);
    KV_CHECK(serializer.serialize_field(Field(field_id), *buffer));
  }
  return std::move(serializer).close();
}

}  // namespace korvane
