#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Where a byte string stops being valid UTF-8. A plain value.
struct Utf8Error {
  // Bytes before the fault that form valid UTF-8.
  size_t valid_up_to = 0;
  // Length of the invalid sequence; none when the input ends inside a sequence.
  std::optional<uint8_t> error_len;

  bool operator==(const Utf8Error&) const = default;

  // "invalid utf-8 sequence of 1 bytes from index 3" or
  // "incomplete utf-8 byte sequence from index 3".
  std::string message() const;
  // Utf8Error { valid_up_to: 3, error_len: Some(1) }.
  std::string diagnostic() const;
};

// The first fault of `bytes` as UTF-8 (overlong forms, surrogates and code
// points beyond U+10FFFF are faults); none when the bytes are valid.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

}  // namespace korvane
