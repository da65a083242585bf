#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

namespace korvane {

// How many u64 codes were seen, their sum modulo 2^64, their smallest and
// their largest. A plain value; an empty summary has min above max.
struct CodeSummary {
  uint64_t count = 0;
  uint64_t sum = 0;
  uint64_t min = UINT64_MAX;
  uint64_t max = 0;

  void add(std::span<const uint64_t> codes) {
    if (codes.empty()) return;
    // Four lanes, so that no running minimum or maximum waits on another, and
    // the loop's own counting is paid once per four codes.
    uint64_t total = 0;
    uint64_t low_a = codes[0], low_b = codes[0], low_c = codes[0], low_d = codes[0];
    uint64_t high_a = codes[0], high_b = codes[0], high_c = codes[0], high_d = codes[0];
    size_t i = 0;
    for (; i + 4 <= codes.size(); i += 4) {
      const uint64_t a = codes[i];
      const uint64_t b = codes[i + 1];
      const uint64_t c = codes[i + 2];
      const uint64_t d = codes[i + 3];
      total += (a + b) + (c + d);
      low_a = a < low_a ? a : low_a;
      low_b = b < low_b ? b : low_b;
      low_c = c < low_c ? c : low_c;
      low_d = d < low_d ? d : low_d;
      high_a = a > high_a ? a : high_a;
      high_b = b > high_b ? b : high_b;
      high_c = c > high_c ? c : high_c;
      high_d = d > high_d ? d : high_d;
    }
    for (; i < codes.size(); ++i) {
      total += codes[i];
      low_a = std::min(low_a, codes[i]);
      high_a = std::max(high_a, codes[i]);
    }
    count += codes.size();
    sum += total;
    min = std::min({min, low_a, low_b, low_c, low_d});
    max = std::max({max, high_a, high_b, high_c, high_d});
  }

  void merge(const CodeSummary& other) {
    count += other.count;
    sum += other.sum;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
  }

  bool operator==(const CodeSummary&) const = default;
};

// The summary of rows [start, start + len) of a codec, decoded through its
// get_range in batches that stay in the first-level cache.
template <class Codec>
CodeSummary summarize_by_batches(const Codec& codec, uint32_t start, size_t len) {
  constexpr size_t kBatch = 256;
  uint64_t codes[kBatch];
  CodeSummary summary;
  for (size_t done = 0; done < len; done += kBatch) {
    const size_t count = std::min(kBatch, len - done);
    codec.get_range(start + static_cast<uint32_t>(done), codes, count);
    summary.add(std::span<const uint64_t>(codes, count));
  }
  return summary;
}

}  // namespace korvane
