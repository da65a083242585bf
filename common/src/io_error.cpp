/*
 * Carries every I/O failure as one shared immutable record, tagged with where it came from: an OS
 * code, a custom text, or a bare kind. The factory functions fill that record once and nothing
 * changes it afterwards. The accessors and the two text forms then switch on the tag, since the
 * code is meaningful only for OS errors and the text only for custom ones. System text is not
 * stored but looked up each time an OS error is rendered.
 */
#include "common/src/io_error.h"

#include <cerrno>
#include <cstring>

#include "common/src/korvane_error.h"

namespace korvane {

std::string_view io_error_kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::NotADirectory: return "NotADirectory";
    case IoErrorKind::IsADirectory: return "IsADirectory";
    case IoErrorKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::TimedOut: return "TimedOut";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  // Each enumerator returns inside the switch, so this serves only a value cast from outside the
  // enum.
  return "Other";
}

std::string_view io_error_kind_description(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::WouldBlock: return "operation would block";
    case IoErrorKind::NotADirectory: return "not a directory";
    case IoErrorKind::IsADirectory: return "is a directory";
    case IoErrorKind::DirectoryNotEmpty: return "directory not empty";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::Interrupted: return "operation interrupted";
    case IoErrorKind::Unsupported: return "unsupported";
    case IoErrorKind::UnexpectedEof: return "unexpected end of file";
    case IoErrorKind::OutOfMemory: return "out of memory";
    case IoErrorKind::Other: return "other error";
  }
  return "other error";
}

// InvalidData, WriteZero and UnexpectedEof have no errno value here; they arise only through
// custom or from_kind. A code not listed becomes Other, and from_os still keeps the number itself.
IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so this case covers both and a second
    // label would not compile.
    case EAGAIN: return IoErrorKind::WouldBlock;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EINVAL: return IoErrorKind::InvalidInput;
    case ETIMEDOUT: return IoErrorKind::TimedOut;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    default: return IoErrorKind::Other;
  }
}

// The kind is worked out once, here, so it cannot drift from the code: code 2 (ENOENT) is stored
// together with NotFound.
IoError IoError::from_os(int code) {
  return IoError(std::make_shared<const Repr>(Repr{Source::Os, io_error_kind_from_errno(code), code, {}}));
}

// Call this straight after the failed system call, because any library call in between may
// overwrite errno.
IoError IoError::last_os_error() { return from_os(errno); }

IoError IoError::custom(IoErrorKind kind, std::string text) {
  return IoError(std::make_shared<const Repr>(Repr{Source::Custom, kind, 0, std::move(text)}));
}

IoError IoError::from_kind(IoErrorKind kind) {
  return IoError(std::make_shared<const Repr>(Repr{Source::Simple, kind, 0, {}}));
}

IoError IoError::unexpected_eof() { return custom(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"); }

std::optional<int> IoError::raw_os_error() const {
  // The other sources store code 0 only as a filler, so the source is tested and not the number.
  if (repr_->source == Source::Os) return repr_->code;
  return std::nullopt;
}

// The pointer leads into the shared record and stays valid only while some copy of this error is
// alive.
const std::string* IoError::custom_text() const {
  return repr_->source == Source::Custom ? &repr_->text : nullptr;
}

static std::string os_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may not be in `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  // Returning builds a std::string, which copies the text before `buffer` goes out of scope.
  return text;
}

std::string IoError::message() const {
  switch (repr_->source) {
    case Source::Os: return os_text(repr_->code) + " (os error " + std::to_string(repr_->code) + ")";
    case Source::Custom: return repr_->text;
    case Source::Simple: return std::string(io_error_kind_description(repr_->kind));
  }
  return {};
}

std::string IoError::diagnostic() const {
  std::string kind(io_error_kind_name(repr_->kind));
  switch (repr_->source) {
    // The quoted message leaves out the "(os error N)" suffix that message() adds, because the
    // code already has its own field.
    case Source::Os:
      return "Os { code: " + std::to_string(repr_->code) + ", kind: " + kind +
             ", message: " + debug_quote(os_text(repr_->code)) + " }";
    case Source::Custom: return "Custom { kind: " + kind + ", error: " + debug_quote(repr_->text) + " }";
    case Source::Simple: return "Kind(" + kind + ")";
  }
  return {};
}

}  // namespace korvane
