#pragma once

#include <cstdint>

namespace korvane {

// Decodes one block of 32 unsigned integers of `num_bits` bits each, packed
// back to back least significant bit first (4 × num_bits bytes, the same
// layout as 32 values of a bit-packed stream that start on a byte).
// Requires: num_bits <= 32; `packed` holds 4 × num_bits bytes; `out` 32 entries.
void decode_block32(const uint8_t* packed, uint32_t num_bits, uint32_t* out);

}  // namespace korvane
