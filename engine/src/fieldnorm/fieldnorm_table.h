#pragma once

// A field's length in one document is kept as one byte, the field-norm id:
// an index into a table that is exact up to 40 and then grows by a factor
// of two every 8 ids.
//
//   id < 40    value = id
//   id >= 40   value = 24 + (8 + (id - 40) % 8) * 2^((id - 40) / 8 + 1)

#include <array>
#include <cstdint>

namespace korvane {

inline constexpr std::array<uint32_t, 256> make_fieldnorms_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t id = 0; id < 256; ++id) {
    if (id < 40) {
      table[id] = id;
    } else {
      const uint32_t k = (id - 40) / 8;
      const uint32_t m = (id - 40) % 8;
      table[id] = 24 + (8 + m) * (uint32_t{1} << (k + 1));
    }
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> FIELD_NORMS_TABLE = make_fieldnorms_table();

// fieldnorm_to_id answers short lengths without a search: the table starts
// as the identity.
static_assert([] {
  for (uint32_t id = 0; id < 40; ++id) {
    if (FIELD_NORMS_TABLE[id] != id) return false;
  }
  return true;
}());

inline constexpr uint32_t id_to_fieldnorm(uint8_t id) { return FIELD_NORMS_TABLE[id]; }

// The largest id whose length is at most `fieldnorm`.
inline constexpr uint8_t fieldnorm_to_id(uint32_t fieldnorm) {
  // Most fields are short, and below 40 the table is the identity.
  if (fieldnorm < 40) return static_cast<uint8_t>(fieldnorm);
  uint32_t index = 0;
  uint32_t size = 256;
  while (size > 1) {
    const uint32_t half = size / 2;
    if (fieldnorm >= FIELD_NORMS_TABLE[index + half]) index += half;
    size -= half;
  }
  return static_cast<uint8_t>(index);
}

}  // namespace korvane
