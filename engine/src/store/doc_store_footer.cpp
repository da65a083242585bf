/*
 * Writes and reads the fixed-size footer of a document store, refusing a version or compressor id
 * it does not know before a footer is returned.
 */
#include "engine/src/store/doc_store_footer.h"

#include <string>

#include "common/src/assert.h"
#include "common/src/fixed_width.h"

namespace korvane {

void DocStoreFooter::serialize(std::vector<uint8_t>& out) const {
  write_u32_le(doc_store_version, out);
  write_u64_le(data_len, out);
  out.push_back(static_cast<uint8_t>(compressor));
  // Version, length and id take 4 + 8 + 1 = 13 bytes; 15 more fill the 28.
  out.insert(out.end(), 15, 0);
}

IoResult<DocStoreFooter> DocStoreFooter::deserialize(std::span<const uint8_t> bytes) {
  KV_ASSERT(bytes.size() == kSizeInBytes, "assertion failed: doc store footer length");
  DocStoreFooter footer;
  footer.doc_store_version = load_u32_le(bytes.data());
  if (footer.doc_store_version != 1 && footer.doc_store_version != 2) {
    return make_error(IoError::invalid_data("Invalid doc store version " + std::to_string(footer.doc_store_version)));
  }
  footer.data_len = load_u64_le(bytes.data() + 4);
  const uint8_t compressor_id = bytes[12];
  // Tested before the cast, so the enum holds only values it declares.
  if (compressor_id > static_cast<uint8_t>(Compressor::Lz4)) {
    return make_error(IoError::invalid_data("Unknown doc store compressor id " + std::to_string(compressor_id)));
  }
  footer.compressor = static_cast<Compressor>(compressor_id);
  return footer;
}

}  // namespace korvane
