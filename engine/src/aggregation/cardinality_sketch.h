#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/src/aggregation/hyper_log_log.h"
#include "engine/src/aggregation/sip_hash.h"

namespace korvane {

// A HyperLogLog++ sketch of precision 16 whose items are hashed by
// SipHash-1-3 (keys 0) after one salt byte: the column type's code, so that
// values of columns of different types never collide by accident. A plain
// value.
struct CardinalitySketch {
  HyperLogLog sketch{16};
  uint8_t salt = 0;

  void insert_u64_le(uint64_t value) { sketch.insert_hash(sip_hash13_u8_u64(salt, value)); }
  // The bytes of a term: its length as 8 bytes little-endian, then the bytes.
  void insert_term(std::span<const uint8_t> term) {
    SipHasher13 hasher;
    hasher.write_u8(salt);
    hasher.write_u64_le(term.size());
    hasher.write(term);
    sketch.insert_hash(hasher.finish());
  }
  void insert_bytes(std::span<const uint8_t> bytes) {
    SipHasher13 hasher;
    hasher.write_u8(salt);
    hasher.write(bytes);
    sketch.insert_hash(hasher.finish());
  }
};

}  // namespace korvane
