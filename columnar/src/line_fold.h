#pragma once

#include <cstddef>
#include <cstdint>

#include "columnar/src/code_summary.h"

namespace korvane {

// Adds the codes base + ((int64)(product + i * slope) >> 32) + residuals[i],
// i < count, computed modulo 2^64 like a block-wise linear block's get_range,
// to `summary`. Uses the widest vector unit the processor has.
void fold_line_codes(uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals, size_t count,
                     CodeSummary& summary);

// The same fold on any processor and, where it has AVX-512, with it (false
// when it has none); tests compare the two.
void fold_line_codes_portable(uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals,
                              size_t count, CodeSummary& summary);
bool fold_line_codes_avx512(uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals,
                            size_t count, CodeSummary& summary);

}  // namespace korvane
