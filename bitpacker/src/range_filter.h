#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// In-place filter behind range searches over packed values. On entry
// values[j] is the value of index first_index + j, for j < count; on return
// the first N entries hold, ascending, the indexes whose value lies in
// [lo, hi], and N is returned. Entries past N are unspecified.
// Requires: first_index + count does not exceed 2^32.
size_t filter_value_range(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi);

// The two forms, with identical results. The AVX2 one compares 8 values at
// once. Requires (AVX2 form): cpu_has_avx2().
size_t filter_value_range_scalar(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi);
size_t filter_value_range_avx2(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi);

// Whether filter_value_range currently runs the AVX2 form: chosen once from
// the processor, unless a test forced the scalar form.
bool range_filter_uses_avx2();
// Test hook: makes filter_value_range run the scalar form (true) or the form
// chosen from the processor again (false). Safe from any thread.
void force_scalar_range_filter(bool force);

}  // namespace korvane
