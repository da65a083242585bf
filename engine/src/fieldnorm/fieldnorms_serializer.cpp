/*
 * Writes each field's ids as a sub-file of one composite file, flushing after each, and finishes
 * with a close that consumes the serializer.
 */
#include "engine/src/fieldnorm/fieldnorms_serializer.h"

namespace korvane {

IoResult<void> FieldNormsSerializer::serialize_field(Field field, std::span<const uint8_t> fieldnorm_ids) {
  auto& writer = composite_.for_field(field.id);
  KV_CHECK(writer.write_all(fieldnorm_ids));
  return writer.flush();
}

IoResult<void> FieldNormsSerializer::close() && { return std::move(composite_).close(); }

}  // namespace korvane
