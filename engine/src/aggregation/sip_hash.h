#pragma once

// SipHash over a byte stream: the hash of everything written, in order, is
// the same however the bytes are split between writes.
//
//   SipHasher13 hasher;             // keys 0, 0
//   hasher.write_u8(salt);
//   hasher.write(bytes);
//   uint64_t hash = hasher.finish();

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvane {

// `CompressionRounds` rounds per 8-byte word, `FinalizationRounds` at the
// end. A small value; not safe to share between threads while writing.
template <int CompressionRounds, int FinalizationRounds>
class SipHasher {
 public:
  explicit SipHasher(uint64_t key0 = 0, uint64_t key1 = 0);

  void write(std::span<const uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(uint8_t byte) { write(std::span<const uint8_t>(&byte, 1)); }
  // Eight bytes, least significant first.
  void write_u64_le(uint64_t value);

  // The hash of the bytes written so far; writing may go on afterwards.
  uint64_t finish() const;

 private:
  uint64_t v0_, v1_, v2_, v3_;
  // Bytes not yet compressed, least significant first.
  uint64_t tail_ = 0;
  size_t tail_length_ = 0;
  uint64_t total_length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace korvane
