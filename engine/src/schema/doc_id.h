#pragma once

#include <cstdint>

namespace korvane {

// A document's id within its segment: dense and ascending.
using DocId = uint32_t;

// Ends every iteration over document ids. The largest signed 32-bit value,
// so that a cursor compares it like any other id.
inline constexpr DocId TERMINATED = 0x7FFFFFFF;

}  // namespace korvane
