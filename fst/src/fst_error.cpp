/*
 * Builds the transducer's errors and turns them into text or I/O errors. The factories copy the
 * keys or numbers they get into the error, and the text is put together only when message() is
 * called; from_utf8 differs, as it runs check_utf8 at once and stores the finished text. message()
 * shows keys through fst_key_text, which relies on the same UTF-8 check to choose between text and
 * byte values.
 */
#include "fst/src/fst_error.h"

namespace korvane {

FstError FstError::version_mismatch(uint64_t expected, uint64_t got) {
  FstError error(Kind::VersionMismatch);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

FstError FstError::format() { return FstError(Kind::Format); }

// The key is copied, so the error stays valid after the caller's buffer is reused.
FstError FstError::duplicate_key(std::span<const uint8_t> got) {
  FstError error(Kind::DuplicateKey);
  error.key_.assign(got.begin(), got.end());
  return error;
}

FstError FstError::out_of_order(std::span<const uint8_t> previous, std::span<const uint8_t> got) {
  FstError error(Kind::OutOfOrder);
  error.previous_key_.assign(previous.begin(), previous.end());
  error.key_.assign(got.begin(), got.end());
  return error;
}

FstError FstError::wrong_type(uint64_t expected, uint64_t got) {
  FstError error(Kind::WrongType);
  error.expected_ = expected;
  error.got_ = got;
  return error;
}

FstError FstError::from_utf8(std::span<const uint8_t> bytes) {
  Utf8Check check = check_utf8(bytes);
  std::string text;
  // A zero error_len means the input ended inside a sequence. Valid input would also land here,
  // hence the precondition on `bytes`.
  if (check.error_len == 0) {
    text = "incomplete utf-8 byte sequence from index " + std::to_string(check.valid_up_to);
  } else {
    text = "invalid utf-8 sequence of " + std::to_string(check.error_len) + " bytes from index " +
           std::to_string(check.valid_up_to);
  }
  FstError error(Kind::FromUtf8);
  error.text_ = std::move(text);
  return error;
}

std::string FstError::message() const {
  switch (kind_) {
    case Kind::VersionMismatch:
      return "Error opening FST: expected API version " + std::to_string(expected_) + ", got API version " +
             std::to_string(got_) +
             ".\nIt looks like the data you are trying to open is either not an FST at all or was written by "
             "a different version of the FST library. You need to either change the version of the FST "
             "library you use, or regenerate the FST.";
    case Kind::Format:
      return "Error opening FST: An unknown error occurred. This usually means you're trying\n"
             "to read data that isn't actually an encoded FST.";
    case Kind::DuplicateKey:
      return "Error inserting duplicate key: " + fst_key_text(key_) + ".";
    case Kind::OutOfOrder:
      return "Error inserting out-of-order key: " + fst_key_text(key_) + ". (Previous key was " +
             fst_key_text(previous_key_) + ".) Keys must be\ninserted in lexicographic order.";
    case Kind::WrongType:
      return "Error opening FST: expected type " + std::to_string(expected_) + ", got type " +
             std::to_string(got_) + ".";
    case Kind::FromUtf8: return text_;
    // io_ is filled by the constructor that sets Kind::Io, so the dereference holds.
    case Kind::Io: return io_->message();
  }
  // Reached only if kind_ holds no listed value.
  return {};
}

std::string FstError::diagnostic() const { return (is_io() ? "Io(" : "Fst(") + message() + ")"; }

IoError FstError::to_io_error() const {
  if (const IoError* io = io_error()) return *io;
  return IoError::custom(IoErrorKind::Other, message());
}

std::string fst_key_text(std::span<const uint8_t> key) {
  if (check_utf8(key).ok) return std::string(key.begin(), key.end());
  std::string text = "[";
  for (size_t i = 0; i < key.size(); ++i) {
    if (i != 0) text += ", ";
    text += std::to_string(key[i]);
  }
  return text + "]";
}

// Walks one sequence at a time and moves i only past a complete, valid one, so on failure i is the
// length of the valid prefix. The bytes E2 82 41 give valid_up_to 0 and error_len 2; E2 82 alone
// gives error_len 0.
Utf8Check check_utf8(std::span<const uint8_t> bytes) {
  const size_t len = bytes.size();
  size_t i = 0;
  auto fail = [&](size_t error_len) { return Utf8Check{i, error_len, false}; };
  auto is_continuation = [](uint8_t b) { return (b & 0xC0) == 0x80; };
  while (i < len) {
    const uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    size_t width;
    // The second byte's range is narrowed for four lead bytes: E0 and F0 would otherwise allow
    // overlong forms, ED surrogates, and F4 values above U+10FFFF.
    uint8_t second_lo = 0x80, second_hi = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) second_lo = 0xA0;
      if (first == 0xED) second_hi = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) second_lo = 0x90;
      if (first == 0xF4) second_hi = 0x8F;
    } else {
      // Stray continuation bytes, C0, C1 and F5 upwards cannot start a sequence.
      return fail(1);
    }
    if (i + 1 >= len) return fail(0);
    if (bytes[i + 1] < second_lo || bytes[i + 1] > second_hi) return fail(1);
    for (size_t k = 2; k < width; ++k) {
      if (i + k >= len) return fail(0);
      // The k bytes before this one were acceptable, so they form the invalid part; the offending
      // byte is not counted.
      if (!is_continuation(bytes[i + k])) return fail(k);
    }
    i += width;
  }
  return Utf8Check{len, 0, true};
}

}  // namespace korvane
