/*
 * Builds field-norm readers either from one length shared by all documents or from the bytes of a
 * field's sub-file. FieldNormReaders opens the composite file once and shares it, then reads a
 * field's bytes anew on each get_field.
 */
#include "engine/src/fieldnorm/fieldnorm_reader.h"

#include <limits>
#include <string>

namespace korvane {

// Leaves ids_ empty, so constant_ must be set for lookups to skip it. The length is rounded down
// to a table value: 51 becomes id 45, which reads back as 50.
FieldNormReader FieldNormReader::constant(uint32_t num_docs, uint32_t fieldnorm) {
  FieldNormReader reader;
  reader.num_docs_ = num_docs;
  reader.constant_id_ = fieldnorm_to_id(fieldnorm);
  reader.constant_ = true;
  return reader;
}

IoResult<FieldNormReader> FieldNormReader::from_bytes(OwnedBytes ids) {
  // Checked before the cast below, which would silently shorten the count.
  if (ids.len() > std::numeric_limits<uint32_t>::max()) {
    return make_error(IoError::invalid_data("Field norms of " + std::to_string(ids.len()) +
                                            " documents exceed the document id range"));
  }
  FieldNormReader reader;
  reader.num_docs_ = static_cast<uint32_t>(ids.len());
  reader.ids_ = std::move(ids);
  return reader;
}

IoResult<FieldNormReaders> FieldNormReaders::open(const FileSlice& slice) {
  auto composite = KV_TRY(CompositeFile::open(slice));
  return FieldNormReaders(std::make_shared<const CompositeFile>(std::move(composite)));
}

IoResult<std::optional<FieldNormReader>> FieldNormReaders::get_field(Field field) const {
  std::optional<FileSlice> slice = data_->open_read(field.id);
  if (!slice) return std::optional<FieldNormReader>();
  auto bytes = KV_TRY(slice->read_bytes());
  auto reader = KV_TRY(FieldNormReader::from_bytes(std::move(bytes)));
  return std::optional<FieldNormReader>(std::move(reader));
}

}  // namespace korvane
