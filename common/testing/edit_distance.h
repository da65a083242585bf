#pragma once

// The brute-force edit distance that the Levenshtein automata are checked
// against, in tests and in the fuzz target.

#include <algorithm>
#include <string>
#include <vector>

namespace korvane::test_support {

// Optimal string alignment distance over code points; with `transposition`
// an adjacent swap costs one.
inline size_t osa_distance(const std::u32string& a, const std::u32string& b, bool transposition) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace korvane::test_support
