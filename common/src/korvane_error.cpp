/*
 * Builds the library's error values and turns them into text. The factories set a kind together
 * with the data that kind needs; the text methods switch on the kind and dereference that data
 * unchecked, so the pairing made at construction is what keeps them valid. As a rule message()
 * gives a sentence and diagnostic() a structural form such as DoesNotExist("a/b"), with strings
 * passed through debug_quote(). KorvaneError holds the specific errors in a variant beside its own
 * kind and assembles its texts from theirs.
 */
#include "common/src/korvane_error.h"

#include <cstdio>

#include "common/src/utf8.h"

namespace korvane {

namespace {

void append_hex_escape(std::string& out, const char* prefix, uint32_t value, const char* suffix) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%x%s", prefix, value, suffix);
  out += buffer;
}

// An empty text gives Some("") and an absent one None, so the two stay distinct in the output.
std::string quoted(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

}  // namespace

// Walks the text one code point at a time and accepts arbitrary bytes: those that do not decode
// are shown singly as \x escapes. For example, the three bytes 'a', 0xFF and newline come out as
// "a\xff\n", quotes included.
std::string debug_quote(std::string_view text) {
  std::string out;
  // Enough for the text and both quotes when nothing is escaped; escapes may make the string grow.
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      // The cast keeps a byte such as 0xFF from being sign-extended to ffffffff where char is
      // signed. Stepping by one byte lets decoding resume at the next one; with a length of 0 the
      // loop would otherwise not advance.
      append_hex_escape(out, "\\x", static_cast<unsigned char>(text[i]), "");
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          append_hex_escape(out, "\\u{", cp, "}");
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Relies on native() being a narrow string, as on POSIX systems. Such a path need not be valid
// UTF-8, which debug_quote() copes with byte by byte.
std::string debug_quote_path(const std::filesystem::path& path) { return debug_quote(path.native()); }

// Adds no quotes of its own; the messages that want them put single quotes around the result.
std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

// The compression strings stay empty for this kind, and text() does not read them.
Incompatibility Incompatibility::format_version_mismatch(Version library_version, Version index_version) {
  return Incompatibility{Kind::FormatVersionMismatch, library_version, index_version, {}, {}};
}

Incompatibility Incompatibility::compression_format_mismatch(std::string library_compression,
                                                             std::string index_compression) {
  return Incompatibility{Kind::CompressionFormatMismatch, {}, {}, std::move(library_compression),
                         std::move(index_compression)};
}

// With library format 4 and an index of format 5 written by 2.7, the first branch gives "Library
// version: 4, index version: 5. Change korvane to a version compatible with index format 5 (e.g.
// 2.7.x) and rebuild your project." The advice is thus built from the index's version, not the
// library's.
std::string Incompatibility::text() const {
  if (kind == Kind::FormatVersionMismatch) {
    return "Library version: " + std::to_string(library_version.index_format_version) +
           ", index version: " + std::to_string(index_version.index_format_version) + ". " +
           "Change korvane to a version compatible with index format " +
           std::to_string(index_version.index_format_version) + " (e.g. " + std::to_string(index_version.major) +
           "." + std::to_string(index_version.minor) + ".x) and rebuild your project.";
  }
  // Any kind other than FormatVersionMismatch ends here, so a new kind needs its own branch before
  // this return.
  return "Library was compiled with " + debug_quote(library_compression) + " compression, index was compressed with " +
         debug_quote(index_compression) + ". " + "Change the feature flag to " + debug_quote(index_compression) +
         " and rebuild the library";
}

// The braces fill kind, path and I/O error by position, so these factories depend on the order in
// which the members are declared.
OpenDirectoryError OpenDirectoryError::does_not_exist(std::filesystem::path path) {
  return OpenDirectoryError{Kind::DoesNotExist, std::move(path), std::nullopt};
}
OpenDirectoryError OpenDirectoryError::not_a_directory(std::filesystem::path path) {
  return OpenDirectoryError{Kind::NotADirectory, std::move(path), std::nullopt};
}
// The path stays empty, and neither text method reads it for this kind.
OpenDirectoryError OpenDirectoryError::failed_to_create_temp_dir(IoError error) {
  return OpenDirectoryError{Kind::FailedToCreateTempDir, {}, std::move(error)};
}
OpenDirectoryError OpenDirectoryError::io(IoError error, std::filesystem::path directory_path) {
  return OpenDirectoryError{Kind::IoError, std::move(directory_path), std::move(error)};
}

// FailedToCreateTempDir and IoError need io_error to be set, as their factories do; it is
// dereferenced without a test.
std::string OpenDirectoryError::message() const {
  switch (kind) {
    case Kind::DoesNotExist: return "Directory does not exist: '" + display_path(path) + "'.";
    case Kind::NotADirectory: return "Path exists but is not a directory: '" + display_path(path) + "'.";
    case Kind::FailedToCreateTempDir: return "Failed to create a temporary directory: '" + io_error->message() + "'.";
    case Kind::IoError:
      return "IoError '" + io_error->diagnostic() + "' while create directory in: '" + debug_quote_path(path) + "'.";
  }
  // Reached only by a kind without a case above, which then yields an empty text.
  return {};
}

std::string OpenDirectoryError::diagnostic() const {
  switch (kind) {
    case Kind::DoesNotExist: return "DoesNotExist(" + debug_quote_path(path) + ")";
    case Kind::NotADirectory: return "NotADirectory(" + debug_quote_path(path) + ")";
    case Kind::FailedToCreateTempDir: return "FailedToCreateTempDir(" + io_error->diagnostic() + ")";
    case Kind::IoError:
      return "IoError { io_error: " + io_error->diagnostic() + ", directory_path: " + debug_quote_path(path) + " }";
  }
  return {};
}

OpenReadError OpenReadError::file_does_not_exist(std::filesystem::path path) {
  return OpenReadError{Kind::FileDoesNotExist, std::move(path), std::nullopt, std::nullopt};
}
OpenReadError OpenReadError::io(IoError error, std::filesystem::path filepath) {
  return OpenReadError{Kind::IoError, std::move(filepath), std::move(error), std::nullopt};
}
// Neither path nor I/O error is filled in; the texts for this kind come from the incompatibility
// alone.
OpenReadError OpenReadError::incompatible_index(Incompatibility incompatibility) {
  return OpenReadError{Kind::IncompatibleIndex, {}, std::nullopt, std::move(incompatibility)};
}

// Each case reads just the members its factory filled: the path for a missing file, path and
// io_error for an I/O failure, incompatibility for an unsupported index. A value put together by
// hand must keep to the same pairing.
std::string OpenReadError::message() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return "Files does not exist: " + debug_quote_path(path);
    case Kind::IoError:
      return "IoError: '" + io_error->diagnostic() + "' happened while opening the following file for Read: " +
             display_path(path) + ".";
    case Kind::IncompatibleIndex: return "Index version unsupported: " + incompatibility->text();
  }
  return {};
}

std::string OpenReadError::diagnostic() const {
  switch (kind) {
    case Kind::FileDoesNotExist: return "FileDoesNotExist(" + debug_quote_path(path) + ")";
    case Kind::IoError:
      return "IoError { io_error: " + io_error->diagnostic() + ", filepath: " + debug_quote_path(path) + " }";
    case Kind::IncompatibleIndex: return "IncompatibleIndex(" + incompatibility->text() + ")";
  }
  return {};
}

OpenWriteError OpenWriteError::file_already_exists(std::filesystem::path path) {
  return OpenWriteError{Kind::FileAlreadyExists, std::move(path), std::nullopt};
}
// The argument order is error then path, the reverse of the member order in the braces.
OpenWriteError OpenWriteError::io(IoError error, std::filesystem::path filepath) {
  return OpenWriteError{Kind::IoError, std::move(filepath), std::move(error)};
}

std::string OpenWriteError::message() const {
  switch (kind) {
    case Kind::FileAlreadyExists: return "File already exists: '" + display_path(path) + "'";
    case Kind::IoError:
      return "IoError '" + io_error->diagnostic() + "' while opening file for write: '" + display_path(path) + "'.";
  }
  return {};
}

std::string OpenWriteError::diagnostic() const {
  switch (kind) {
    case Kind::FileAlreadyExists: return "FileAlreadyExists(" + debug_quote_path(path) + ")";
    case Kind::IoError:
      return "IoError { io_error: " + io_error->diagnostic() + ", filepath: " + debug_quote_path(path) + " }";
  }
  return {};
}

// A lock error that is not busy must carry an I/O error, since it is dereferenced here.
std::string LockError::diagnostic() const {
  return is_busy() ? "LockBusy" : "IoError(" + io_error->diagnostic() + ")";
}

// Leaves the file path unset, which makes diagnostic() drop its "in file" part.
DataCorruption DataCorruption::comment_only(std::string comment) {
  return DataCorruption{std::move(comment), std::nullopt};
}

// Adds the closing full stop itself. The comment "bad footer" with the path a/b gives: Data
// corruption (in file `"a/b"`): bad footer.
std::string DataCorruption::diagnostic() const {
  std::string out = "Data corruption";
  if (filepath) out += " (in file `" + debug_quote_path(*filepath) + "`)";
  out += ": " + comment + ".";
  return out;
}

// The enumerator's number is the index into the table, so the names must stay in the order of the
// enumerators: 2 gives "U64". A number beyond the table gives "Unknown" instead of an out-of-range
// read. The returned views point at static storage and stay valid.
std::string_view deserialize_value_type_name(DeserializeValueType type) {
  static constexpr std::string_view kNames[] = {
      "Null", "String", "U64", "I64", "F64", "DateTime", "Facet", "Bytes", "IpAddr", "Bool", "PreTokStr", "Array",
      "Object", "JSONObject",
  };
  auto index = static_cast<size_t>(type);
  return index < std::size(kNames) ? kNames[index] : std::string_view("Unknown");
}

DeserializeError DeserializeError::unsupported_type(DeserializeValueType type) {
  DeserializeError error{Kind::UnsupportedType};
  // The unsupported type is kept in `expected`, where both text methods look for it; `actual` has
  // no meaning for this kind.
  error.expected = type;
  return error;
}
DeserializeError DeserializeError::type_mismatch(DeserializeValueType expected, DeserializeValueType actual) {
  DeserializeError error{Kind::TypeMismatch};
  error.expected = expected;
  error.actual = actual;
  return error;
}
// message() and diagnostic() dereference io_error for this kind, so it must be set along with it.
DeserializeError DeserializeError::corrupted_value(IoError io) {
  DeserializeError error{Kind::CorruptedValue};
  error.io_error = std::move(io);
  return error;
}
DeserializeError DeserializeError::custom(std::string text) {
  DeserializeError error{Kind::Custom};
  error.text = std::move(text);
  return error;
}
DeserializeError DeserializeError::unsupported_version(uint32_t found, uint32_t max_supported) {
  DeserializeError error{Kind::UnsupportedVersion};
  error.found_version = found;
  error.max_version = max_supported;
  return error;
}

// For a corrupted value this passes on the I/O error's message(), where diagnostic() passes on its
// diagnostic(). A custom text is returned unchanged here but quoted and escaped there.
std::string DeserializeError::message() const {
  switch (kind) {
    case Kind::UnsupportedType:
      return "Unsupported Type: " + std::string(deserialize_value_type_name(expected)) +
             " cannot be deserialized from the given visitor";
    case Kind::TypeMismatch:
      return "Type Mismatch: Expected " + std::string(deserialize_value_type_name(expected)) + " but found " +
             std::string(deserialize_value_type_name(actual));
    case Kind::CorruptedValue: return "The value could not be read: " + io_error->message();
    case Kind::Custom: return text;
    case Kind::UnsupportedVersion:
      return "Version " + std::to_string(found_version) + ", Max version supported: " + std::to_string(max_version);
  }
  return {};
}

std::string DeserializeError::diagnostic() const {
  switch (kind) {
    case Kind::UnsupportedType: return "UnsupportedType(" + std::string(deserialize_value_type_name(expected)) + ")";
    case Kind::TypeMismatch:
      return "TypeMismatch { expected: " + std::string(deserialize_value_type_name(expected)) +
             ", actual: " + std::string(deserialize_value_type_name(actual)) + " }";
    case Kind::CorruptedValue: return "CorruptedValue(" + io_error->diagnostic() + ")";
    case Kind::Custom: return "Custom(" + debug_quote(text) + ")";
    case Kind::UnsupportedVersion:
      return "UnsupportedVersion(" + std::to_string(found_version) + ", " + std::to_string(max_version) + ")";
  }
  return {};
}

// These constructors tie each wrapped error type to one kind, so a caller can hand over a specific
// error without naming the kind, and the two cannot disagree.
KorvaneError::KorvaneError(korvane::AggregationError error) : KorvaneError(Kind::AggregationError, std::move(error)) {}
KorvaneError::KorvaneError(korvane::OpenDirectoryError error)
    : KorvaneError(Kind::OpenDirectoryError, std::move(error)) {}
KorvaneError::KorvaneError(korvane::OpenReadError error) : KorvaneError(Kind::OpenReadError, std::move(error)) {}
KorvaneError::KorvaneError(korvane::OpenWriteError error) : KorvaneError(Kind::OpenWriteError, std::move(error)) {}
KorvaneError::KorvaneError(korvane::IoError error) : KorvaneError(Kind::IoError, std::move(error)) {}
KorvaneError::KorvaneError(korvane::DataCorruption error) : KorvaneError(Kind::DataCorruption, std::move(error)) {}
KorvaneError::KorvaneError(korvane::DeserializeError error) : KorvaneError(Kind::DeserializeError, std::move(error)) {}

// Kinds without data store std::monostate, so the accessors below return null for them.
KorvaneError KorvaneError::index_already_exists() { return KorvaneError(Kind::IndexAlreadyExists, std::monostate{}); }
// The lock error and its optional explanation travel as one payload, read back through
// lock_error() and lock_explanation().
KorvaneError KorvaneError::lock_failure(LockError error, std::optional<std::string> explanation) {
  return KorvaneError(Kind::LockFailure, LockFailurePayload{std::move(error), std::move(explanation)});
}
KorvaneError KorvaneError::poisoned() { return KorvaneError(Kind::Poisoned, std::monostate{}); }
// Several kinds, from FieldNotFound to InternalError, share the std::string payload. The variant
// alone cannot tell them apart, which is why the kind is stored beside it.
KorvaneError KorvaneError::field_not_found(std::string field_name) {
  return KorvaneError(Kind::FieldNotFound, std::move(field_name));
}
KorvaneError KorvaneError::invalid_argument(std::string text) { return KorvaneError(Kind::InvalidArgument, std::move(text)); }
KorvaneError KorvaneError::error_in_thread(std::string text) { return KorvaneError(Kind::ErrorInThread, std::move(text)); }
// The payload is the pointer itself, not a copy of the characters, so the argument must outlive
// the error and its copies; a string literal does. It must not be null, as the text methods build
// strings from it.
KorvaneError KorvaneError::index_builder_missing_argument(const char* argument) {
  return KorvaneError(Kind::IndexBuilderMissingArgument, argument);
}
KorvaneError KorvaneError::schema_error(std::string text) { return KorvaneError(Kind::SchemaError, std::move(text)); }
KorvaneError KorvaneError::system_error(std::string text) { return KorvaneError(Kind::SystemError, std::move(text)); }
KorvaneError KorvaneError::incompatible_index(Incompatibility incompatibility) {
  return KorvaneError(Kind::IncompatibleIndex, std::move(incompatibility));
}
KorvaneError KorvaneError::internal_error(std::string text) { return KorvaneError(Kind::InternalError, std::move(text)); }

// Like the accessors after it, returns null when the payload has another type. That includes
// IndexBuilderMissingArgument, whose text is a const char* and not a std::string. The pointer
// refers into this object and lives no longer than its payload.
const std::string* KorvaneError::text() const { return std::get_if<std::string>(&payload_); }
// Finds only an I/O error held directly. One nested in an open, lock or deserialize error has to
// be reached through that error.
const korvane::IoError* KorvaneError::io_error() const { return std::get_if<korvane::IoError>(&payload_); }
const korvane::AggregationError* KorvaneError::aggregation_error() const {
  return std::get_if<korvane::AggregationError>(&payload_);
}
const korvane::OpenDirectoryError* KorvaneError::open_directory_error() const {
  return std::get_if<korvane::OpenDirectoryError>(&payload_);
}
const korvane::OpenReadError* KorvaneError::open_read_error() const {
  return std::get_if<korvane::OpenReadError>(&payload_);
}
const korvane::OpenWriteError* KorvaneError::open_write_error() const {
  return std::get_if<korvane::OpenWriteError>(&payload_);
}
const LockError* KorvaneError::lock_error() const {
  auto* payload = std::get_if<LockFailurePayload>(&payload_);
  return payload ? &payload->error : nullptr;
}
// There are two levels of absence: a null pointer means this is not a lock failure, while a
// pointer to an empty optional means a lock failure without explanation.
const std::optional<std::string>* KorvaneError::lock_explanation() const {
  auto* payload = std::get_if<LockFailurePayload>(&payload_);
  return payload ? &payload->explanation : nullptr;
}
const korvane::DataCorruption* KorvaneError::data_corruption() const {
  return std::get_if<korvane::DataCorruption>(&payload_);
}
// An incompatibility found while opening a file sits inside the OpenReadError instead, and this
// returns null for it.
const Incompatibility* KorvaneError::incompatibility() const { return std::get_if<Incompatibility>(&payload_); }
const korvane::DeserializeError* KorvaneError::deserialize_error() const {
  return std::get_if<korvane::DeserializeError>(&payload_);
}

// The accessors are dereferenced without a null test, which holds as long as each kind is
// constructed with its own payload type. The directory, read and write errors are embedded by
// their diagnostic(), whereas aggregation, I/O and deserialize errors contribute their message().
std::string KorvaneError::message() const {
  switch (kind_) {
    case Kind::AggregationError: return aggregation_error()->message();
    case Kind::OpenDirectoryError: return "Failed to open the directory: '" + open_directory_error()->diagnostic() + "'";
    case Kind::OpenReadError: return "Failed to open file for read: '" + open_read_error()->diagnostic() + "'";
    case Kind::OpenWriteError: return "Failed to open file for write: '" + open_write_error()->diagnostic() + "'";
    case Kind::IndexAlreadyExists: return "Index already exists";
    case Kind::LockFailure:
      // A busy lock without explanation reads "Failed to acquire Lockfile: LockBusy. None"; with
      // the explanation "held" the end becomes Some("held").
      return "Failed to acquire Lockfile: " + lock_error()->diagnostic() + ". " + quoted(*lock_explanation());
    case Kind::IoError: return "An IO error occurred: '" + io_error()->message() + "'";
    case Kind::DataCorruption: return "Data corrupted: '" + data_corruption()->diagnostic() + "'";
    case Kind::Poisoned: return "A thread holding the locked panicked and poisoned the lock";
    case Kind::FieldNotFound: return "The field does not exist: '" + *text() + "'";
    case Kind::InvalidArgument: return "An invalid argument was passed: '" + *text() + "'";
    case Kind::ErrorInThread: return "An error occurred in a thread: '" + *text() + "'";
    case Kind::IndexBuilderMissingArgument:
      // The explicit std::string is needed because a literal and a const char* cannot be joined
      // with +. std::get throws std::bad_variant_access if the payload has another type.
      return std::string("Missing required index builder argument when open/create index: '") +
             std::get<const char*>(payload_) + "'";
    case Kind::SchemaError: return "Schema error: '" + *text() + "'";
    case Kind::SystemError: return "System error.'" + *text() + "'";
    case Kind::IncompatibleIndex: return incompatibility()->text();
    case Kind::InternalError: return "Internal error: '" + *text() + "'";
    case Kind::DeserializeError: return "Deserialize error: " + deserialize_error()->message();
  }
  return {};
}

// Names the kind and puts the payload's own diagnostic in parentheses, so nested errors read from
// the outside in, as in OpenReadError(FileDoesNotExist("a/b")). Plain texts are escaped by
// debug_quote(), unlike in message(), which inserts them as they are.
std::string KorvaneError::diagnostic() const {
  switch (kind_) {
    case Kind::AggregationError: return "AggregationError(" + aggregation_error()->diagnostic() + ")";
    case Kind::OpenDirectoryError: return "OpenDirectoryError(" + open_directory_error()->diagnostic() + ")";
    case Kind::OpenReadError: return "OpenReadError(" + open_read_error()->diagnostic() + ")";
    case Kind::OpenWriteError: return "OpenWriteError(" + open_write_error()->diagnostic() + ")";
    case Kind::IndexAlreadyExists: return "IndexAlreadyExists";
    case Kind::LockFailure: return "LockFailure(" + lock_error()->diagnostic() + ", " + quoted(*lock_explanation()) + ")";
    case Kind::IoError: return "IoError(" + io_error()->diagnostic() + ")";
    case Kind::DataCorruption: return "DataCorruption(" + data_corruption()->diagnostic() + ")";
    case Kind::Poisoned: return "Poisoned";
    case Kind::FieldNotFound: return "FieldNotFound(" + debug_quote(*text()) + ")";
    case Kind::InvalidArgument: return "InvalidArgument(" + debug_quote(*text()) + ")";
    case Kind::ErrorInThread: return "ErrorInThread(" + debug_quote(*text()) + ")";
    case Kind::IndexBuilderMissingArgument:
      return "IndexBuilderMissingArgument(" + debug_quote(std::get<const char*>(payload_)) + ")";
    case Kind::SchemaError: return "SchemaError(" + debug_quote(*text()) + ")";
    case Kind::SystemError: return "SystemError(" + debug_quote(*text()) + ")";
    case Kind::IncompatibleIndex: return "IncompatibleIndex(" + incompatibility()->text() + ")";
    case Kind::InternalError: return "InternalError(" + debug_quote(*text()) + ")";
    case Kind::DeserializeError: return "DeserializeError(" + deserialize_error()->diagnostic() + ")";
  }
  return {};
}

// Gives the diagnostic of the wrapped error for the three open kinds, and for an aggregation error
// only if that error has a cause of its own.
std::optional<std::string> KorvaneError::cause_diagnostic() const {
  switch (kind_) {
    case Kind::OpenDirectoryError: return open_directory_error()->diagnostic();
    case Kind::OpenReadError: return open_read_error()->diagnostic();
    case Kind::OpenWriteError: return open_write_error()->diagnostic();
    case Kind::AggregationError:
      if (const auto* cause = aggregation_error()->cause()) return cause->diagnostic();
      return std::nullopt;
    // Kinds that also wrap an error, such as IoError, LockFailure and DeserializeError, report no
    // cause here; a new kind does the same until it gets a case.
    default: return std::nullopt;
  }
}

}  // namespace korvane
