/*
 * Builds the errors that table readers and writers return, pairing each failure with an I/O error
 * kind and a message.
 */
#include "sstable/src/sstable_errors.h"

namespace korvane {

IoError sstable_corruption() { return IoError::invalid_data("SSTable corruption"); }

// The kind is Other rather than invalid data, which sets an unknown version apart from corruption.
IoError sstable_unsupported_version(uint32_t version) {
  return IoError::custom(IoErrorKind::Other,
                         "Unsupported sstable version, expected one of [2, 3], found " + std::to_string(version));
}

IoError sstable_failed_to_read_block_len() {
  return IoError::custom(IoErrorKind::UnexpectedEof, "failed to read block_len");
}

IoError sstable_failed_to_read_block_content() {
  return IoError::custom(IoErrorKind::UnexpectedEof, "failed to read block content");
}

// The previous key is printed first and the rejected one second; both appear in full, so long keys
// make long messages.
IoError sstable_keys_not_increasing(std::span<const uint8_t> previous, std::span<const uint8_t> key) {
  return IoError::custom(IoErrorKind::InvalidInput,
                         "Keys should be increasing. (" + byte_list_debug(previous) + " > " + byte_list_debug(key) + ")");
}

IoError sstable_ordinals_not_sorted(uint64_t ordinal, uint64_t previous) {
  return IoError::custom(IoErrorKind::InvalidInput, "Ordinals were not sorted: received " + std::to_string(ordinal) +
                                                        " after " + std::to_string(previous));
}

std::string byte_list_debug(std::span<const uint8_t> bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    // `std::to_string` takes the byte as an integer, so 0x61 prints as 97 and not as a letter.
    out += std::to_string(bytes[i]);
  }
  out += "]";
  return out;
}

}  // namespace korvane
