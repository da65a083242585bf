#pragma once

#include <cstdint>
#include <span>

#include "common/src/result.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/directory/write_handle.h"
#include "engine/src/schema/field.h"

namespace korvane {

// Writes a segment's .fieldnorm file: a composite file with one sub-file per
// field at (field, 0), each holding one field-norm id per document. Owns the
// file's write handle; used by one thread.
class FieldNormsSerializer {
 public:
  explicit FieldNormsSerializer(WriteHandle output) : composite_(CompositeWrite<WriteHandle>::wrap(std::move(output))) {}
  FieldNormsSerializer(FieldNormsSerializer&&) = default;
  FieldNormsSerializer& operator=(FieldNormsSerializer&&) = default;

  // Requires: `field` not serialized before in this file.
  IoResult<void> serialize_field(Field field, std::span<const uint8_t> fieldnorm_ids);
  // Writes the table of sub-files and the footer.
  IoResult<void> close() &&;

 private:
  CompositeWrite<WriteHandle> composite_;
};

}  // namespace korvane
