/*
 * Hashes a byte stream in eight-byte little-endian words, compressing each full word into four
 * state words and holding up to seven left-over bytes in tail_ until later writes complete them.
 * finish works on a copy of the state, so the hasher itself stays as it was.
 */
#include "engine/src/aggregation/sip_hash.h"

#include <cstring>

namespace korvane {

namespace {

using sip_hash_internal::SipState;

uint64_t load_le64(const uint8_t* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

}  // namespace

template <int C, int D>
SipHasher<C, D>::SipHasher(uint64_t key0, uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

template <int C, int D>
void SipHasher<C, D>::write(std::span<const uint8_t> bytes) {
  total_length_ += bytes.size();
  size_t i = 0;
  // Complete the pending word first.
  while (tail_length_ > 0 && tail_length_ < 8 && i < bytes.size()) {
    tail_ |= static_cast<uint64_t>(bytes[i++]) << (8 * tail_length_);
    ++tail_length_;
  }
  SipState state{v0_, v1_, v2_, v3_};
  if (tail_length_ == 8) {
    state.compress<C>(tail_);
    tail_ = 0;
    tail_length_ = 0;
  }
  // If the pending word is still short here, the input is used up, and this loop and the next do
  // nothing. With five bytes pending and a write of ten, three complete the word and the other
  // seven become the new tail.
  for (; i + 8 <= bytes.size(); i += 8) state.compress<C>(load_le64(bytes.data() + i));
  for (; i < bytes.size(); ++i) {
    tail_ |= static_cast<uint64_t>(bytes[i]) << (8 * tail_length_);
    ++tail_length_;
  }
  v0_ = state.v0;
  v1_ = state.v1;
  v2_ = state.v2;
  v3_ = state.v3;
}

template <int C, int D>
void SipHasher<C, D>::write(std::string_view bytes) {
  write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  write(std::span<const uint8_t>(bytes, 8));
}

template <int C, int D>
uint64_t SipHasher<C, D>::finish() const {
  SipState state{v0_, v1_, v2_, v3_};
  // At most seven bytes are pending, so the top byte is free for the length modulo 256.
  return state.finish<C, D>(tail_ | ((total_length_ & 0xff) << 56));
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace korvane
