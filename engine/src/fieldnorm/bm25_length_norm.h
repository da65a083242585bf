#pragma once

#include <array>
#include <cstddef>

#include "engine/src/fieldnorm/fieldnorm_table.h"

namespace korvane {

// BM25's parameters, shared by the scorer and by the postings serializer,
// which picks each block's best document with the same arithmetic.
inline constexpr float kBm25K1 = 1.2f;
inline constexpr float kBm25B = 0.75f;
inline constexpr float kBm25OneMinusB = 0.25f;
inline constexpr float kBm25K1PlusOne = 2.2f;

// The field lengths of FIELD_NORMS_TABLE as floats, converted once: without
// a conversion per entry the loop below is vectorised.
inline constexpr std::array<float, 256> kFieldNormsAsFloat = [] {
  std::array<float, 256> lengths{};
  for (size_t id = 0; id < 256; ++id) lengths[id] = static_cast<float>(FIELD_NORMS_TABLE[id]);
  return lengths;
}();

// Entry i: k1 * (1 - b + b * dl / avgdl) for the field length dl of id i, in
// 32-bit floats in that order. An average of 0 or NaN gives infinite or NaN
// entries.
inline std::array<float, 256> bm25_tf_cache(float average_fieldnorm) {
  std::array<float, 256> cache;
  for (size_t id = 0; id < 256; ++id) {
    cache[id] = ((kFieldNormsAsFloat[id] * kBm25B) / average_fieldnorm + kBm25OneMinusB) * kBm25K1;
  }
  return cache;
}

}  // namespace korvane
