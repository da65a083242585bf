#pragma once

// SipHash over a byte stream: the hash of everything written, in order, is
// the same however the bytes are split between writes.
//
//   SipHasher13 hasher;             // keys 0, 0
//   hasher.write_u8(salt);
//   hasher.write(bytes);
//   uint64_t hash = hasher.finish();

#include <bit>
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

namespace sip_hash_internal {

struct SipState {
  uint64_t v0, v1, v2, v3;

  // Keys 0, 0.
  static constexpr SipState unkeyed() {
    return {0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL};
  }

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int Rounds>
  void compress(uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < Rounds; ++i) round();
    v0 ^= word;
  }

  // `last`: the bytes after the last whole word, with the length's low byte on top.
  template <int CompressionRounds, int FinalizationRounds>
  uint64_t finish(uint64_t last) {
    compress<CompressionRounds>(last);
    v2 ^= 0xff;
    for (int i = 0; i < FinalizationRounds; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }
};

}  // namespace sip_hash_internal

// SipHash-1-3 (keys 0) of the nine bytes `first`, then `value` little-endian:
// SipHasher13 fed the same bytes, without the stream bookkeeping. The
// cardinality sketch hashes one such item per distinct value.
inline uint64_t sip_hash13_u8_u64(uint8_t first, uint64_t value) {
  sip_hash_internal::SipState state = sip_hash_internal::SipState::unkeyed();
  state.compress<1>(uint64_t{first} | (value << 8));
  return state.finish<1, 3>((value >> 56) | (uint64_t{9} << 56));
}

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace korvane
