#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "columnar/src/line_fold.h"

namespace korvane {
namespace {

// The codes one by one, as a block-wise linear block decodes them.
CodeSummary summary_of_codes(uint64_t base, uint64_t product, uint64_t slope, const std::vector<uint32_t>& residuals) {
  std::vector<uint64_t> codes;
  for (size_t i = 0; i < residuals.size(); ++i) {
    codes.push_back(base + static_cast<uint64_t>(static_cast<int64_t>(product + i * slope) >> 32) + residuals[i]);
  }
  CodeSummary summary;
  summary.add(codes);
  return summary;
}

// Slopes rising, falling, steep enough that x * slope leaves int64, bases
// where codes wrap around 2^64, residual widths up to 32 and counts around
// the vector width; both folds give what a fold of the codes gives.
TEST(LineFoldTest, AgreesWithTheCodesOneByOne) {
  const uint64_t slopes[] = {0,
                             uint64_t{1} << 32,
                             uint64_t{3} << 31,
                             12345,
                             static_cast<uint64_t>(-(int64_t{5} << 32)),
                             static_cast<uint64_t>(-int64_t{777}),
                             0x7FFF'FFFF'FFFF'FFFF,
                             0x8000'0000'0000'0001};
  const uint64_t bases[] = {0, 1000, uint64_t{1} << 63, UINT64_MAX - 10, UINT64_MAX};
  const uint32_t widths[] = {0, 1, 12, 31, 32};
  const size_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 128};
  const uint32_t starts[] = {0, 5, 511};
  std::mt19937_64 rng(7);
  for (uint64_t slope : slopes) {
    for (uint64_t base : bases) {
      for (uint32_t width : widths) {
        for (size_t count : counts) {
          for (uint32_t start : starts) {
            std::vector<uint32_t> residuals(count);
            const uint64_t mask = width == 32 ? UINT32_MAX : (uint64_t{1} << width) - 1;
            for (uint32_t& residual : residuals) residual = static_cast<uint32_t>(rng() & mask);
            // An extreme residual at a random place, so that every lane gets to hold one.
            if (count > 0) residuals[rng() % count] = static_cast<uint32_t>(mask);
            const uint64_t product = start * slope;
            // Summaries that already hold a code take the batch in.
            CodeSummary want;
            want.add(std::vector<uint64_t>{base ^ 0x5555});
            want.merge(summary_of_codes(base, product, slope, residuals));
            CodeSummary portable;
            portable.add(std::vector<uint64_t>{base ^ 0x5555});
            fold_line_codes_portable(base, product, slope, residuals.data(), count, portable);
            EXPECT_EQ(portable, want) << "slope " << slope << " base " << base << " width " << width << " count "
                                      << count << " start " << start;
            CodeSummary wide;
            wide.add(std::vector<uint64_t>{base ^ 0x5555});
            if (fold_line_codes_avx512(base, product, slope, residuals.data(), count, wide)) {
              EXPECT_EQ(wide, want) << "slope " << slope << " base " << base << " width " << width << " count "
                                    << count << " start " << start;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvane
