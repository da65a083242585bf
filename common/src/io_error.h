#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// What went wrong in an I/O operation, independent of the source.
enum class IoErrorKind : uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

// Name of the kind as it appears in diagnostic forms ("InvalidData").
std::string_view io_error_kind_name(IoErrorKind kind);
// Human description of the kind ("invalid data").
std::string_view io_error_kind_description(IoErrorKind kind);
IoErrorKind io_error_kind_from_errno(int code);

// An I/O failure: an operating-system error code, or a kind with an optional
// text of our own. Copies share one immutable record, so errors are cheap to
// pass around and safe to share between threads.
class IoError {
 public:
  // The error of the OS code `code` (an errno value).
  static IoError from_os(int code);
  // The current errno.
  static IoError last_os_error();
  static IoError custom(IoErrorKind kind, std::string text);
  static IoError from_kind(IoErrorKind kind);
  // Truncated input: "failed to fill whole buffer".
  static IoError unexpected_eof();
  static IoError invalid_data(std::string text) { return custom(IoErrorKind::InvalidData, std::move(text)); }

  IoErrorKind kind() const { return repr_->kind; }
  std::optional<int> raw_os_error() const;
  // The custom text, if this error has one.
  const std::string* custom_text() const;

  // "No such file or directory (os error 2)", the custom text, or the kind's description.
  std::string message() const;
  // Os { code: 2, kind: NotFound, message: "No such file or directory" },
  // Custom { kind: InvalidData, error: "..." } or Kind(NotFound).
  std::string diagnostic() const;

 private:
  enum class Source : uint8_t { Os, Custom, Simple };
  struct Repr {
    Source source;
    IoErrorKind kind;
    int code;
    std::string text;
  };
  explicit IoError(std::shared_ptr<const Repr> repr) : repr_(std::move(repr)) {}
  std::shared_ptr<const Repr> repr_;
};

}  // namespace korvane
