/*
 * Compresses blocks through liblz4 and decodes them with its own loop. The decoder works sequence
 * by sequence: it copies literals from the input, then a match from bytes it has already written.
 * Lengths and offsets are tested against what is left before they are used, and the first
 * violation ends decoding with an error value. Copies of fixed size are used where the buffers
 * have room, exact ones near the ends.
 */
#include "engine/src/store/lz4_block.h"

#include <lz4.h>

#include <cstring>

namespace korvane {

std::string_view lz4_decode_error_text(Lz4DecodeError error) {
  switch (error) {
    case Lz4DecodeError::LiteralOutOfBounds:
      return "literal is out of bounds of the input";
    case Lz4DecodeError::ExpectedAnotherByte:
      return "expected another byte, found none";
    case Lz4DecodeError::OffsetOutOfBounds:
      return "the offset to copy is not contained in the decompressed buffer";
    case Lz4DecodeError::OutputTooSmall:
      return "output is too small for the compressed data, use get_maximum_output_size to reserve enough space";
  }
  return "";
}

IoResult<void> lz4_compress_block(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
  // Tested before the cast, as liblz4 takes sizes as int.
  if (input.size() > static_cast<size_t>(LZ4_MAX_INPUT_SIZE)) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "block too large for LZ4 compression"));
  }
  const int input_size = static_cast<int>(input.size());
  const int bound = LZ4_compressBound(input_size);
  // The output grows by the worst-case size behind what the caller already put there, then is cut
  // to the bytes written. On failure it returns to its old length.
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(bound));
  const int written = LZ4_compress_default(reinterpret_cast<const char*>(input.data()),
                                           reinterpret_cast<char*>(out.data() + start), input_size, bound);
  if (written <= 0 && input_size > 0) {
    out.resize(start);
    return make_error(IoError::custom(IoErrorKind::Other, "LZ4 compression failed"));
  }
  out.resize(start + static_cast<size_t>(written));
  return {};
}

namespace {

// Reads the extra bytes of a length whose nibble was 15.
inline bool read_extra_length(const uint8_t*& in, const uint8_t* in_end, size_t& length) {
  // A nibble of 15 followed by 255 and 10 gives 15 + 255 + 10 = 280. A following 0 is needed to
  // say exactly 15.
  while (true) {
    if (in == in_end) return false;
    const uint8_t b = *in++;
    length += b;
    if (b != 255) return true;
  }
}

// Fixed-size copies compile to single vector moves; they may write past the
// bytes that matter, which later sequences overwrite. Callers ensure the
// buffers have room for the whole chunk.
inline void copy8(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 8); }
inline void copy16(uint8_t* dst, const uint8_t* src) { std::memcpy(dst, src, 16); }

}  // namespace

tl::expected<size_t, Lz4DecodeError> lz4_decompress_block(std::span<const uint8_t> compressed, std::span<uint8_t> out) {
  const uint8_t* in = compressed.data();
  const uint8_t* const in_end = in + compressed.size();
  uint8_t* const out_begin = out.data();
  uint8_t* op = out_begin;
  uint8_t* const out_end = out_begin + out.size();

  while (in != in_end) {
    const uint8_t token = *in++;

    size_t literal_len = token >> 4;
    // Such a length is at most 14, so one 16-byte copy covers it without leaving either buffer.
    // The pointers then advance by the true length only.
    if (literal_len != 15 && in_end - in >= 16 && out_end - op >= 16) {
      copy16(op, in);
    } else {
      if (literal_len == 15 && !read_extra_length(in, in_end, literal_len)) {
        return tl::unexpected(Lz4DecodeError::ExpectedAnotherByte);
      }
      // Compared with the bytes left, because adding a damaged length to a pointer could carry it
      // past the buffer.
      if (literal_len > static_cast<size_t>(in_end - in)) return tl::unexpected(Lz4DecodeError::LiteralOutOfBounds);
      if (literal_len > static_cast<size_t>(out_end - op)) return tl::unexpected(Lz4DecodeError::OutputTooSmall);
      // An empty buffer may have a null pointer, which memcpy does not accept even for zero bytes.
      if (literal_len != 0) std::memcpy(op, in, literal_len);
    }
    in += literal_len;
    op += literal_len;

    if (in == in_end) break;  // the last sequence has no match

    if (in_end - in < 2) return tl::unexpected(Lz4DecodeError::ExpectedAnotherByte);
    const size_t offset = static_cast<size_t>(in[0]) | (static_cast<size_t>(in[1]) << 8);
    in += 2;

    size_t match_len = token & 15;
    if (match_len == 15 && !read_extra_length(in, in_end, match_len)) {
      return tl::unexpected(Lz4DecodeError::ExpectedAnotherByte);
    }
    // Four is the shortest match, so a token of 0x52 means 5 literals and a match of 2 + 4 = 6.
    match_len += 4;

    // The offset counts back from the write position, so it cannot exceed what is decoded so far;
    // zero would point at bytes not yet written.
    if (offset == 0 || offset > static_cast<size_t>(op - out_begin)) {
      return tl::unexpected(Lz4DecodeError::OffsetOutOfBounds);
    }
    if (match_len > static_cast<size_t>(out_end - op)) return tl::unexpected(Lz4DecodeError::OutputTooSmall);

    // Chunk k of a match reads bytes before op + chunk start, all final once
    // the offset is at least the chunk size.
    const uint8_t* match = op - offset;
    uint8_t* const match_end = op + match_len;
    const size_t room_after = static_cast<size_t>(out_end - match_end);
    // The last chunk may overshoot: a match of 20 writes 32 bytes, 12 too many. The overshoot is
    // at most 15 bytes, hence the room asked for.
    if (offset >= 16 && room_after >= 16) {
      do {
        copy16(op, match);
        op += 16;
        match += 16;
      } while (op < match_end);
    } else if (offset >= 8 && room_after >= 8) {
      do {
        copy8(op, match);
        op += 8;
        match += 8;
      } while (op < match_end);
    } else if (offset >= match_len) {
      std::memcpy(op, match, match_len);
    } else if (offset == 1) {
      std::memset(op, *match, match_len);
    } else {
      // Byte by byte, so that bytes just written are read again: after "abc", offset 3 and length
      // 7 append "abcabca".
      uint8_t* cursor = op;
      while (cursor != match_end) *cursor++ = *match++;
    }
    // Takes back what the chunk loops wrote too far.
    op = match_end;
  }
  return static_cast<size_t>(op - out_begin);
}

}  // namespace korvane
