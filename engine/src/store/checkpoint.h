#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// One block of a document store, or one checkpoint block of a skip layer:
// its bytes [byte_start, byte_end) and its documents [doc_start, doc_end).
struct Checkpoint {
  uint32_t doc_start = 0;
  uint32_t doc_end = 0;
  uint64_t byte_start = 0;
  uint64_t byte_end = 0;

  // `this` starts where `previous` ends, in documents and in bytes.
  bool follows(const Checkpoint& previous) const {
    return previous.doc_end == doc_start && previous.byte_end == byte_start;
  }
  bool operator==(const Checkpoint&) const = default;

  // "(doc=[0..10), bytes=[0..120))", for test failures.
  std::string debug_text() const {
    return "(doc=[" + std::to_string(doc_start) + ".." + std::to_string(doc_end) + "), bytes=[" +
           std::to_string(byte_start) + ".." + std::to_string(byte_end) + "))";
  }
};

}  // namespace korvane
