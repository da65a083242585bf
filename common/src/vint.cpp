/*
 * Encodes 128-bit integers as VInts and decodes 64-bit and 128-bit ones. The readers share one
 * loop and differ only in the callable that takes the next byte from their source. Bytes are
 * consumed as they are read, so a failed decode leaves the source advanced.
 */
#include "common/src/vint.h"

namespace korvane {

namespace {

IoError end_of_buffer() { return IoError::invalid_data("Reach end of buffer while reading VInt"); }

template <class T, size_t kMaxLen, class NextByte>
IoResult<T> decode(NextByte next_byte) {
  T result = 0;
  for (size_t i = 0; i < kMaxLen; ++i) {
    auto byte = next_byte();
    if (!byte) return make_error(end_of_buffer());
    // The cast comes before the shift, which reaches 63 for 10 bytes and 126 for 19. For 0x2C 0x82
    // this adds 44 and 2 << 7, giving 300.
    result |= static_cast<T>(*byte & 0x7F) << (7 * i);
    if (*byte & 0x80) return result;
  }
  // Valid data never holds longer runs; shifting further would lose bits.
  return make_error(IoError::invalid_data("Invalid VInt: too many bytes"));
}

}  // namespace

void vint_serialize_u128_into_vec(u128 value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value & 0x7F));
    value >>= 7;
  }
  // What remains is below 0x80, so bit 7 is free for the end mark; zero skips the loop and still
  // writes one byte.
  out.push_back(static_cast<uint8_t>(value | 0x80));
}

IoResult<void> vint_serialize_u128(u128 value, Write& sink) {
  std::vector<uint8_t> buffer;
  buffer.reserve(kMaxVIntU128Len);
  vint_serialize_u128_into_vec(value, buffer);
  return sink.write_all(buffer);
}

IoResult<uint64_t> vint_deserialize(OwnedBytes& source) {
  return decode<uint64_t, kMaxVIntLen>([&]() -> std::optional<uint8_t> {
    if (source.is_empty()) return std::nullopt;
    return source.advance_one();
  });
}

IoResult<u128> vint_deserialize_u128(OwnedBytes& source) {
  return decode<u128, kMaxVIntU128Len>([&]() -> std::optional<uint8_t> {
    if (source.is_empty()) return std::nullopt;
    return source.advance_one();
  });
}

IoResult<uint64_t> vint_deserialize(std::span<const uint8_t>& source) {
  return decode<uint64_t, kMaxVIntLen>([&]() -> std::optional<uint8_t> {
    if (source.empty()) return std::nullopt;
    uint8_t b = source[0];
    source = source.subspan(1);
    return b;
  });
}

}  // namespace korvane
