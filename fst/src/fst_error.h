#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <vector>

#include <tl/expected.hpp>

#include "common/src/io_error.h"

namespace korvane {

// The error of the transducer reader and builder: an error of the transducer
// proper, or an I/O error of the sink it writes to. A plain value; cheap to
// copy, safe to hand between threads.
class FstError {
 public:
  enum class Kind : uint8_t {
    VersionMismatch,
    Format,
    DuplicateKey,
    OutOfOrder,
    WrongType,
    FromUtf8,
    Io,
  };

  // Implicit, so that KV_TRY passes sink errors on unchanged.
  FstError(IoError error) : kind_(Kind::Io), io_(std::move(error)) {}

  static FstError version_mismatch(uint64_t expected, uint64_t got);
  static FstError format();
  static FstError duplicate_key(std::span<const uint8_t> got);
  static FstError out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> got);
  static FstError wrong_type(uint64_t expected, uint64_t got);
  // `bytes` is the text that failed to convert; it must not be valid UTF-8.
  static FstError from_utf8(std::span<const uint8_t> bytes);

  Kind kind() const { return kind_; }
  bool is_io() const { return kind_ == Kind::Io; }
  // The I/O error of an Io error, else null.
  const IoError* io_error() const { return io_ ? &*io_ : nullptr; }

  // Display text.
  std::string message() const;
  // "Fst(<message>)" or "Io(<message>)".
  std::string diagnostic() const;
  // An Io error gives back the error it holds; any other becomes an I/O
  // error of kind Other whose text is the message.
  IoError to_io_error() const;

 private:
  explicit FstError(Kind kind) : kind_(kind) {}

  Kind kind_;
  uint64_t expected_ = 0;  // VersionMismatch, WrongType
  uint64_t got_ = 0;
  std::vector<uint8_t> previous_key_;  // OutOfOrder
  std::vector<uint8_t> key_;           // DuplicateKey, OutOfOrder
  std::string text_;                   // FromUtf8
  std::optional<IoError> io_;          // Io
};

template <class T>
using FstResult = tl::expected<T, FstError>;

// Keys as error texts show them: the text when the bytes are valid UTF-8,
// else the list of byte values, "[255, 1]".
std::string fst_key_text(std::span<const uint8_t> key);

// Length of the longest valid UTF-8 prefix of `bytes` and, when that is not
// all of it, the length of the invalid sequence there (0 when the input ends
// inside a sequence).
struct Utf8Check {
  size_t valid_up_to;
  size_t error_len;
  bool ok;
};
Utf8Check check_utf8(std::span<const uint8_t> bytes);

}  // namespace korvane
