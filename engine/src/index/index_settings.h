#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane {

// How the document store compresses its blocks.
enum class Compressor : uint8_t { None, Lz4 };

// "none" or "lz4", as meta.json names them.
std::string_view compressor_name(Compressor compressor);

// The settings of an index, stored in meta.json. A plain value.
struct IndexSettings {
  Compressor docstore_compression = Compressor::Lz4;
  // Whether each document-store writer compresses on a thread of its own.
  bool docstore_compress_dedicated_thread = true;
  // Bytes of documents per document-store block.
  size_t docstore_blocksize = 16384;

  bool operator==(const IndexSettings&) const = default;
};

}  // namespace korvane
