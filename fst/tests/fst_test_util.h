/*
 * Helpers that turn key and output pairs into a serialized transducer and read streams back into
 * such pairs. build_fst goes through build_bytes and opens the result from memory; failures along
 * the way are reported as gtest expectations.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/write.h"
#include "fst/src/fst.h"
#include "fst/src/fst_builder.h"
#include "fst/src/fst_stream.h"

namespace korvane::fst_test {

// The view doesn't own its bytes, so `text` has to outlive it.
inline std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Requires: keys strictly increasing.
inline std::vector<uint8_t> build_bytes(const std::vector<std::pair<std::string, uint64_t>>& entries,
                                        SpareFstRegistries* spare = nullptr) {
  VecWriter sink;
  auto builder = FstBuilder::create(sink, spare);
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, output] : entries) {
    auto inserted = builder->insert(bytes_of(key), output);
    EXPECT_TRUE(inserted.has_value()) << inserted.error().message();
  }
  EXPECT_TRUE(builder->finish().has_value());
  return sink.take();
}

inline Fst build_fst(const std::vector<std::pair<std::string, uint64_t>>& entries) {
  auto fst = Fst::open(OwnedBytes(build_bytes(entries)));
  EXPECT_TRUE(fst.has_value());
  return std::move(*fst);
}

template <class Stream>
std::vector<std::pair<std::string, uint64_t>> collect(Stream stream) {
  std::vector<std::pair<std::string, uint64_t>> out;
  while (auto entry = stream.next()) out.emplace_back(text_of(entry->key), entry->output);
  // Asked after the last entry, so that a stream that stopped on an error isn't taken for a
  // finished one.
  EXPECT_FALSE(stream.error().has_value());
  return out;
}

inline std::vector<uint8_t> le64(uint64_t value) {
  std::vector<uint8_t> out;
  // Low byte first: 0x0102 gives 02, 01 and then six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

}  // namespace korvane::fst_test
