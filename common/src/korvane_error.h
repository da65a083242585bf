#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/src/aggregation_error.h"
#include "common/src/io_error.h"

namespace korvane {

// The version record of a build, written into every file footer.
struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;
  bool operator==(const Version&) const = default;
};

// Why an index cannot be read by this build.
struct Incompatibility {
  enum class Kind : uint8_t { FormatVersionMismatch, CompressionFormatMismatch };
  Kind kind;
  Version library_version;  // FormatVersionMismatch
  Version index_version;
  std::string library_compression;  // CompressionFormatMismatch
  std::string index_compression;

  static Incompatibility format_version_mismatch(Version library_version, Version index_version);
  static Incompatibility compression_format_mismatch(std::string library_compression, std::string index_compression);
  // Message and diagnostic form are the same text.
  std::string text() const;
};

struct OpenDirectoryError {
  enum class Kind : uint8_t { DoesNotExist, NotADirectory, FailedToCreateTempDir, IoError };
  Kind kind;
  std::filesystem::path path;       // DoesNotExist, NotADirectory, IoError (directory_path)
  std::optional<IoError> io_error;  // FailedToCreateTempDir, IoError

  static OpenDirectoryError does_not_exist(std::filesystem::path path);
  static OpenDirectoryError not_a_directory(std::filesystem::path path);
  static OpenDirectoryError failed_to_create_temp_dir(IoError error);
  static OpenDirectoryError io(IoError error, std::filesystem::path directory_path);
  std::string message() const;
  std::string diagnostic() const;
};

struct OpenReadError {
  enum class Kind : uint8_t { FileDoesNotExist, IoError, IncompatibleIndex };
  Kind kind;
  std::filesystem::path path;  // FileDoesNotExist, IoError (filepath)
  std::optional<IoError> io_error;
  std::optional<Incompatibility> incompatibility;

  static OpenReadError file_does_not_exist(std::filesystem::path path);
  static OpenReadError io(IoError error, std::filesystem::path filepath);
  static OpenReadError incompatible_index(Incompatibility incompatibility);
  std::string message() const;
  std::string diagnostic() const;
};

struct OpenWriteError {
  enum class Kind : uint8_t { FileAlreadyExists, IoError };
  Kind kind;
  std::filesystem::path path;
  std::optional<IoError> io_error;

  static OpenWriteError file_already_exists(std::filesystem::path path);
  static OpenWriteError io(IoError error, std::filesystem::path filepath);
  std::string message() const;
  std::string diagnostic() const;
};

// Failure to take a lock file: LockBusy, or an I/O error.
struct LockError {
  std::optional<IoError> io_error;  // absent: LockBusy

  static LockError busy() { return LockError{}; }
  static LockError io(IoError error) { return LockError{std::move(error)}; }
  bool is_busy() const { return !io_error.has_value(); }
  std::string diagnostic() const;
};

// A file whose contents are not what its format requires.
struct DataCorruption {
  std::string comment;
  std::optional<std::filesystem::path> filepath;

  static DataCorruption comment_only(std::string comment);
  std::string diagnostic() const;
};

// The value kinds of the stored-document codec, in the order of their codes.
enum class DeserializeValueType : uint8_t {
  Null, String, U64, I64, F64, DateTime, Facet, Bytes, IpAddr, Bool, PreTokStr, Array, Object, JSONObject,
};
std::string_view deserialize_value_type_name(DeserializeValueType type);

// Failure to decode a stored value.
struct DeserializeError {
  enum class Kind : uint8_t { UnsupportedType, TypeMismatch, CorruptedValue, Custom, UnsupportedVersion };
  Kind kind;
  DeserializeValueType expected = DeserializeValueType::Null;  // UnsupportedType uses `expected`
  DeserializeValueType actual = DeserializeValueType::Null;
  std::optional<IoError> io_error = std::nullopt;  // CorruptedValue
  std::string text = {};            // Custom
  uint32_t found_version = 0;       // UnsupportedVersion
  uint32_t max_version = 0;

  static DeserializeError unsupported_type(DeserializeValueType type);
  static DeserializeError type_mismatch(DeserializeValueType expected, DeserializeValueType actual);
  static DeserializeError corrupted_value(IoError error);
  static DeserializeError custom(std::string text);
  static DeserializeError unsupported_version(uint32_t found, uint32_t max_supported);
  std::string message() const;
  std::string diagnostic() const;
};

// The one error type of the engine. Cheap to copy: I/O errors inside are
// shared handles. Safe to hand between threads.
class KorvaneError {
 public:
  enum class Kind : uint8_t {
    AggregationError,
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailure,
    IoError,
    DataCorruption,
    Poisoned,
    FieldNotFound,
    InvalidArgument,
    ErrorInThread,
    IndexBuilderMissingArgument,
    SchemaError,
    SystemError,
    IncompatibleIndex,
    InternalError,
    DeserializeError,
  };

  // Each sub-error converts into the variant of its name.
  KorvaneError(korvane::AggregationError error);
  KorvaneError(korvane::OpenDirectoryError error);
  KorvaneError(korvane::OpenReadError error);
  KorvaneError(korvane::OpenWriteError error);
  KorvaneError(korvane::IoError error);
  KorvaneError(korvane::DataCorruption error);
  KorvaneError(korvane::DeserializeError error);

  static KorvaneError index_already_exists();
  static KorvaneError lock_failure(LockError error, std::optional<std::string> explanation);
  static KorvaneError poisoned();
  static KorvaneError field_not_found(std::string field_name);
  static KorvaneError invalid_argument(std::string text);
  static KorvaneError error_in_thread(std::string text);
  // `argument` is a constant of the program.
  static KorvaneError index_builder_missing_argument(const char* argument);
  static KorvaneError schema_error(std::string text);
  static KorvaneError system_error(std::string text);
  static KorvaneError incompatible_index(Incompatibility incompatibility);
  static KorvaneError internal_error(std::string text);

  Kind kind() const { return kind_; }

  std::string message() const;
  std::string diagnostic() const;
  // The message as a new owned string.
  std::string to_text() const { return message(); }
  // The diagnostic form of the cause, for the variants that have one.
  std::optional<std::string> cause_diagnostic() const;

  // Payload accessors; each returns null when the variant carries no such payload.
  const std::string* text() const;  // FieldNotFound .. InternalError texts
  const korvane::IoError* io_error() const;  // IoError variant only
  const korvane::AggregationError* aggregation_error() const;
  const korvane::OpenDirectoryError* open_directory_error() const;
  const korvane::OpenReadError* open_read_error() const;
  const korvane::OpenWriteError* open_write_error() const;
  const LockError* lock_error() const;
  const std::optional<std::string>* lock_explanation() const;
  const korvane::DataCorruption* data_corruption() const;
  const Incompatibility* incompatibility() const;
  const korvane::DeserializeError* deserialize_error() const;

 private:
  struct LockFailurePayload {
    LockError error;
    std::optional<std::string> explanation;
  };
  using Payload = std::variant<std::monostate, std::string, const char*, korvane::IoError, korvane::AggregationError,
                               korvane::OpenDirectoryError, korvane::OpenReadError, korvane::OpenWriteError,
                               LockFailurePayload, korvane::DataCorruption, Incompatibility,
                               korvane::DeserializeError>;
  KorvaneError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

// Diagnostic form of a text: in double quotes, with backslash, double quote
// and control characters escaped (\n, \r, \t, \0, others as \u{hex}).
std::string debug_quote(std::string_view text);
// Diagnostic form of a path.
std::string debug_quote_path(const std::filesystem::path& path);
// A path shown plainly; bytes that are not valid UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace korvane
