#pragma once

// The last 28 bytes of a document store, before the common file footer:
//
//   version u32 LE | data part length u64 LE | compressor id u8 | 15 zero bytes
//
// The data part (the stored blocks) starts at offset 0; the skip index lies
// between it and this footer.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "engine/src/index/index_settings.h"

namespace korvane {

struct DocStoreFooter {
  static constexpr size_t kSizeInBytes = 28;
  // Version 1 stores keep dates in microseconds; both are read.
  static constexpr uint32_t kVersion = 2;

  uint32_t doc_store_version = kVersion;
  uint64_t data_len = 0;
  Compressor compressor = Compressor::Lz4;

  void serialize(std::vector<uint8_t>& out) const;
  // Requires: bytes.size() == kSizeInBytes. Unknown versions and compressor
  // ids are invalid data.
  static IoResult<DocStoreFooter> deserialize(std::span<const uint8_t> bytes);
};

}  // namespace korvane
