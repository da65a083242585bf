#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/uuid.h"

namespace korvane {

// The identity of a segment: 16 random bytes shaped as a version-4 UUID. A
// plain value; ordered by its bytes.
class SegmentId {
 public:
  // A fresh identity from the operating system's random source.
  static SegmentId generate();
  static SegmentId from_bytes(const UuidBytes& bytes) { return SegmentId(bytes); }
  // Any of the UUID text forms; the reason as text otherwise.
  static UuidParse parse(std::string_view text) { return parse_uuid(text); }

  const UuidBytes& bytes() const { return bytes_; }
  // 32 lowercase hexadecimal digits: the stem of the segment's file names.
  std::string uuid_string() const { return uuid_simple_text(bytes_); }
  // The 8-4-4-4-12 form written in meta.json.
  std::string hyphenated_string() const { return uuid_hyphenated_text(bytes_); }
  // The first 8 digits, enough to tell segments apart in messages.
  std::string short_uuid_string() const { return uuid_string().substr(0, 8); }
  // Seg("6f1f9a1c")
  std::string diagnostic() const;

  auto operator<=>(const SegmentId&) const = default;

 private:
  explicit SegmentId(const UuidBytes& bytes) : bytes_(bytes) {}
  UuidBytes bytes_;
};

struct SegmentIdHash {
  size_t operator()(const SegmentId& id) const noexcept {
    uint64_t head = 0;
    for (size_t i = 0; i < 8; ++i) head = (head << 8) | id.bytes()[i];
    return std::hash<uint64_t>{}(head);
  }
};

}  // namespace korvane
