#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/src/file_slice.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "engine/src/schema/field.h"

namespace korvane {

// The field-norm ids of one field of a segment: the sub-file's bytes, one
// per document, or one id shared by every document. Cheap to copy (copies
// share the bytes); immutable, safe to share between threads.
class FieldNormReader {
 public:
  // Every document has `fieldnorm`; used for fields that keep no norms.
  static FieldNormReader constant(uint32_t num_docs, uint32_t fieldnorm);
  // One id per document. Bytes beyond the u32 range are invalid data.
  static IoResult<FieldNormReader> from_bytes(OwnedBytes ids);

  // A document outside the reader reads as id 0, so a damaged posting list
  // can never read past the bytes.
  uint8_t fieldnorm_id(uint32_t doc) const {
    if (constant_) return constant_id_;
    return doc < num_docs_ ? ids_.data()[doc] : 0;
  }
  uint32_t fieldnorm(uint32_t doc) const { return id_to_fieldnorm(fieldnorm_id(doc)); }
  uint32_t num_docs() const { return num_docs_; }
  bool is_constant() const { return constant_; }

 private:
  FieldNormReader() = default;

  OwnedBytes ids_;
  uint32_t num_docs_ = 0;
  uint8_t constant_id_ = 0;
  bool constant_ = false;
};

// The opened .fieldnorm file of a segment. Cheap to copy: copies share the
// composite file. Immutable, safe to share between threads.
class FieldNormReaders {
 public:
  // `slice` is the file without its footer.
  static IoResult<FieldNormReaders> open(const FileSlice& slice);

  // None when the file holds no norms for `field`; the read error otherwise.
  IoResult<std::optional<FieldNormReader>> get_field(Field field) const;

  // Sizes of the sub-files, for space accounting.
  std::vector<std::pair<FileAddr, uint64_t>> space_usage() const { return data_->space_usage(); }

 private:
  explicit FieldNormReaders(std::shared_ptr<const CompositeFile> data) : data_(std::move(data)) {}

  std::shared_ptr<const CompositeFile> data_;
};

}  // namespace korvane
