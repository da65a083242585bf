#pragma once

// LZ4 blocks (the raw block format, no frame). Compression is liblz4's;
// decompression is ours so that every damage is reported with a fixed text
// and never reads or writes outside the given buffers.
//
//   sequence  token (literal length << 4 | match length - 4), extra literal
//             length bytes (255 = more follow), literals, offset u16 LE,
//             extra match length bytes
//   the last sequence ends after its literals

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/src/result.h"

namespace korvane {

enum class Lz4DecodeError : uint8_t {
  LiteralOutOfBounds,
  ExpectedAnotherByte,
  OffsetOutOfBounds,
  OutputTooSmall,
};

std::string_view lz4_decode_error_text(Lz4DecodeError error);

// Appends the compressed form of `input` to `out`. Fails only for an input
// beyond liblz4's limit (about 2 GiB).
IoResult<void> lz4_compress_block(std::span<const uint8_t> input, std::vector<uint8_t>& out);

// Decodes `compressed` into `out` and returns the number of bytes written,
// which may be less than out.size().
tl::expected<size_t, Lz4DecodeError> lz4_decompress_block(std::span<const uint8_t> compressed, std::span<uint8_t> out);

}  // namespace korvane
