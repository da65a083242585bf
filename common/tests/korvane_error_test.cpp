/*
 * Fixes the text of the library's errors, which come in two forms: message() for people and
 * diagnostic(), which spells out the variant and its contents. Specific errors for I/O, opening,
 * deserializing and aggregation are wrapped in a KorvaneError, and their texts are embedded in its
 * own. The tests therefore check the wrapped and the bare forms separately, since the two do not
 * always match. The helpers for quoting strings and printing byte counts are tested alone as well,
 * because their output appears inside the error texts.
 */
#include "common/src/korvane_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace korvane {
namespace {

// One error with both of its expected texts; shared by the first two tests, while later tests with
// other error types declare their own.
struct Case {
  KorvaneError error;
  std::string message;
  std::string diagnostic;
};

TEST(KorvaneErrorTest, MessagesAndDiagnosticForms) {
  IoError eof = IoError::unexpected_eof();
  // The diagnostic form of the end-of-file error, kept once because several errors below embed it
  // whole.
  const std::string eof_diag = "Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }";
  // The fourth number is the index format, which is what the mismatch text compares: 7 against 3.
  // The advice to use 0.21.x is built from the first two numbers of the index's version.
  Version library{0, 22, 0, 7};
  Version index{0, 21, 4, 3};
  // Which form of an inner error is embedded depends on the wrapper. A plain I/O error shows its
  // message, while a lock failure shows the diagnostic form even in its message. The optional lock
  // text appears as Some(...) or None in both forms. A corrupted file's path is quoted with
  // escapes, so a quote inside it gets a backslash.
  std::vector<Case> cases = {
      {KorvaneError::index_already_exists(), "Index already exists", "IndexAlreadyExists"},
      {KorvaneError::poisoned(), "A thread holding the locked panicked and poisoned the lock", "Poisoned"},
      {KorvaneError::lock_failure(LockError::busy(), "Another writer holds it"),
       "Failed to acquire Lockfile: LockBusy. Some(\"Another writer holds it\")",
       "LockFailure(LockBusy, Some(\"Another writer holds it\"))"},
      {KorvaneError::lock_failure(LockError::busy(), std::nullopt), "Failed to acquire Lockfile: LockBusy. None",
       "LockFailure(LockBusy, None)"},
      {KorvaneError::lock_failure(LockError::io(eof), std::nullopt),
       "Failed to acquire Lockfile: IoError(" + eof_diag + "). None", "LockFailure(IoError(" + eof_diag + "), None)"},
      {KorvaneError(eof), "An IO error occurred: 'failed to fill whole buffer'", "IoError(" + eof_diag + ")"},
      {KorvaneError(DataCorruption::comment_only("bad footer")), "Data corrupted: 'Data corruption: bad footer.'",
       "DataCorruption(Data corruption: bad footer.)"},
      {KorvaneError(DataCorruption{"bad", std::filesystem::path("a\"b.idx")}),
       "Data corrupted: 'Data corruption (in file `\"a\\\"b.idx\"`): bad.'",
       "DataCorruption(Data corruption (in file `\"a\\\"b.idx\"`): bad.)"},
      {KorvaneError::field_not_found("body"), "The field does not exist: 'body'", "FieldNotFound(\"body\")"},
      {KorvaneError::invalid_argument("x"), "An invalid argument was passed: 'x'", "InvalidArgument(\"x\")"},
      {KorvaneError::error_in_thread("x"), "An error occurred in a thread: 'x'", "ErrorInThread(\"x\")"},
      {KorvaneError::index_builder_missing_argument("schema"),
       "Missing required index builder argument when open/create index: 'schema'",
       "IndexBuilderMissingArgument(\"schema\")"},
      {KorvaneError::schema_error("x"), "Schema error: 'x'", "SchemaError(\"x\")"},
      {KorvaneError::system_error("x"), "System error.'x'", "SystemError(\"x\")"},
      {KorvaneError::internal_error("x"), "Internal error: 'x'", "InternalError(\"x\")"},
      {KorvaneError::incompatible_index(Incompatibility::format_version_mismatch(library, index)),
       "Library version: 7, index version: 3. Change korvane to a version compatible with index format 3 (e.g. "
       "0.21.x) and rebuild your project.",
       "IncompatibleIndex(Library version: 7, index version: 3. Change korvane to a version compatible with index "
       "format 3 (e.g. 0.21.x) and rebuild your project.)"},
      {KorvaneError::incompatible_index(Incompatibility::compression_format_mismatch("lz4", "zstd")),
       "Library was compiled with \"lz4\" compression, index was compressed with \"zstd\". Change the feature flag to "
       "\"zstd\" and rebuild the library",
       "IncompatibleIndex(Library was compiled with \"lz4\" compression, index was compressed with \"zstd\". Change "
       "the feature flag to \"zstd\" and rebuild the library)"},
      {KorvaneError(DeserializeError::custom("oops")), "Deserialize error: oops",
       "DeserializeError(Custom(\"oops\"))"},
      {KorvaneError(DeserializeError::unsupported_type(DeserializeValueType::PreTokStr)),
       "Deserialize error: Unsupported Type: PreTokStr cannot be deserialized from the given visitor",
       "DeserializeError(UnsupportedType(PreTokStr))"},
      {KorvaneError(DeserializeError::type_mismatch(DeserializeValueType::U64, DeserializeValueType::JSONObject)),
       "Deserialize error: Type Mismatch: Expected U64 but found JSONObject",
       "DeserializeError(TypeMismatch { expected: U64, actual: JSONObject })"},
      {KorvaneError(DeserializeError::corrupted_value(eof)),
       "Deserialize error: The value could not be read: failed to fill whole buffer",
       "DeserializeError(CorruptedValue(" + eof_diag + "))"},
      {KorvaneError(DeserializeError::unsupported_version(3, 2)), "Deserialize error: Version 3, Max version supported: 2",
       "DeserializeError(UnsupportedVersion(3, 2))"},
      {KorvaneError(AggregationError::memory_exceeded(500000000, 1500)),
       "Aborting aggregation because memory limit was exceeded. Limit: 500.00 MB, Current: 1.50 KB",
       "AggregationError(MemoryExceeded { limit: 500.00 MB, current: 1.50 KB })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    // For these errors to_text() gives the same text as message().
    EXPECT_EQ(c.error.to_text(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
}

TEST(KorvaneErrorTest, OpenErrors) {
  IoError eof = IoError::unexpected_eof();
  const std::string eof_diag = "Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }";
  // For open errors the outer message embeds the diagnostic form of the inner error, not its
  // message, so variant names such as FileDoesNotExist show up in it.
  std::vector<Case> cases = {
      {KorvaneError(OpenReadError::file_does_not_exist("meta.json")),
       "Failed to open file for read: 'FileDoesNotExist(\"meta.json\")'", "OpenReadError(FileDoesNotExist(\"meta.json\"))"},
      {KorvaneError(OpenReadError::io(eof, "a.idx")),
       "Failed to open file for read: 'IoError { io_error: " + eof_diag + ", filepath: \"a.idx\" }'",
       "OpenReadError(IoError { io_error: " + eof_diag + ", filepath: \"a.idx\" })"},
      {KorvaneError(OpenWriteError::file_already_exists("a.idx")),
       "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'", "OpenWriteError(FileAlreadyExists(\"a.idx\"))"},
      {KorvaneError(OpenDirectoryError::does_not_exist("/no/such")),
       "Failed to open the directory: 'DoesNotExist(\"/no/such\")'", "OpenDirectoryError(DoesNotExist(\"/no/such\"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
  // The cause is the wrapped error's own diagnostic, without the outer name. An error that wraps
  // nothing has none.
  EXPECT_EQ(KorvaneError(OpenReadError::file_does_not_exist("x")).cause_diagnostic(), "FileDoesNotExist(\"x\")");
  EXPECT_EQ(KorvaneError::poisoned().cause_diagnostic(), std::nullopt);
}

// These are the messages of the open errors on their own, which differ from the text shown once
// they are wrapped: a missing file reads "Files does not exist" here but FileDoesNotExist(...)
// inside a KorvaneError.
TEST(KorvaneErrorTest, SubErrorMessages) {
  IoError eof = IoError::unexpected_eof();
  EXPECT_EQ(OpenReadError::file_does_not_exist("m.json").message(), "Files does not exist: \"m.json\"");
  // The path stands unquoted at the end here, whereas file_does_not_exist puts it in double
  // quotes.
  EXPECT_EQ(OpenReadError::io(eof, "a.idx").message(),
            "IoError: 'Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }' happened while opening "
            "the following file for Read: a.idx.");
  EXPECT_EQ(OpenWriteError::file_already_exists("a.idx").message(), "File already exists: 'a.idx'");
  EXPECT_EQ(OpenDirectoryError::not_a_directory("/x").message(), "Path exists but is not a directory: '/x'.");
  EXPECT_EQ(OpenDirectoryError::does_not_exist("/x").message(), "Directory does not exist: '/x'.");
  const std::string eof_diag = "Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" }";
  EXPECT_EQ(OpenReadError::incompatible_index(Incompatibility::compression_format_mismatch("lz4", "zstd")).message(),
            "Index version unsupported: Library was compiled with \"lz4\" compression, index was compressed with "
            "\"zstd\". Change the feature flag to \"zstd\" and rebuild the library");
  EXPECT_EQ(OpenWriteError::io(eof, "a.idx").message(),
            "IoError '" + eof_diag + "' while opening file for write: 'a.idx'.");
  EXPECT_EQ(OpenWriteError::io(eof, "a.idx").diagnostic(), "IoError { io_error: " + eof_diag + ", filepath: \"a.idx\" }");
  // This message takes the I/O error's plain message, unlike the io variants around it, which
  // embed the diagnostic form.
  EXPECT_EQ(OpenDirectoryError::failed_to_create_temp_dir(eof).message(),
            "Failed to create a temporary directory: 'failed to fill whole buffer'.");
  EXPECT_EQ(OpenDirectoryError::failed_to_create_temp_dir(eof).diagnostic(), "FailedToCreateTempDir(" + eof_diag + ")");
  // The path carries double quotes inside the single ones here, while the other directory messages
  // print it bare.
  EXPECT_EQ(OpenDirectoryError::io(eof, "/x").message(),
            "IoError '" + eof_diag + "' while create directory in: '\"/x\"'.");
  EXPECT_EQ(OpenDirectoryError::io(eof, "/x").diagnostic(),
            "IoError { io_error: " + eof_diag + ", directory_path: \"/x\" }");
  EXPECT_EQ(OpenDirectoryError::not_a_directory("/x").diagnostic(), "NotADirectory(\"/x\")");
  // Paths that are not valid UTF-8 show the replacement character when shown plainly.
  EXPECT_EQ(OpenDirectoryError::does_not_exist(std::filesystem::path("/a\xff")).message(),
            "Directory does not exist: '/a\xEF\xBF\xBD'.");
}

TEST(KorvaneErrorTest, AggregationErrors) {
  struct AggCase {
    AggregationError error;
    std::string message;
    std::string diagnostic;
  };
  DateHistogramParseError parse{DateHistogramParseError::Kind::UnitMissing, "30"};
  // The free text of an aggregation error is quoted and escaped in both forms, so a"b appears with
  // a backslash. The numeric variants use a full sentence as message and a field list as
  // diagnostic.
  std::vector<AggCase> cases = {
      {AggregationError::internal_error("a\"b"), "InternalError: \"a\\\"b\"", "InternalError(\"a\\\"b\")"},
      {AggregationError::invalid_request("x"), "InvalidRequest: \"x\"", "InvalidRequest(\"x\")"},
      {AggregationError::date_histogram_parse_error(parse), "Date histogram parse error: UnitMissing(\"30\")",
       "DateHistogramParseError(UnitMissing(\"30\"))"},
      {AggregationError::bucket_limit_exceeded(65000, 65001),
       "Aborting aggregation because bucket limit was exceeded. Limit: 65000, Current: 65001",
       "BucketLimitExceeded { limit: 65000, current: 65001 }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.diagnostic(), c.diagnostic);
  }
  // Wrapping in an AggregationError is not enough to have a cause: the date histogram variant
  // holds a further error and reports it, while invalid_request holds just text and reports none.
  EXPECT_EQ(KorvaneError(AggregationError::date_histogram_parse_error(parse)).cause_diagnostic(), "UnitMissing(\"30\")");
  EXPECT_EQ(KorvaneError(AggregationError::invalid_request("x")).cause_diagnostic(), std::nullopt);
}

TEST(KorvaneErrorTest, DateHistogramParseErrorTexts) {
  using Kind = DateHistogramParseError::Kind;
  struct DhCase {
    Kind kind;
    std::string message;
    std::string diagnostic;
  };
  // The kind is set directly and nothing is parsed, so the same "1x" can serve for each kind
  // although it would not cause them all.
  std::vector<DhCase> cases = {
      {Kind::UnitNotRecognized, "Unit not recognized in passed String \"1x\"", "UnitNotRecognized(\"1x\")"},
      {Kind::NumberMissing, "Number not found in passed String \"1x\"", "NumberMissing(\"1x\")"},
      {Kind::UnitMissing, "Unit not found in passed String \"1x\"", "UnitMissing(\"1x\")"},
      {Kind::InvalidOffset, "passed offset is invalid \"1x\"", "InvalidOffset(\"1x\")"},
      {Kind::OutOfBounds, "passed value is out of bounds: \"1x\"", "OutOfBounds(\"1x\")"},
  };
  for (const auto& c : cases) {
    DateHistogramParseError error{c.kind, "1x"};
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.diagnostic(), c.diagnostic);
  }
}

TEST(KorvaneErrorTest, ByteCountText) {
  struct BcCase {
    uint64_t bytes;
    const char* text;
  };
  // Units step by 1000, and counts below 1000 are printed whole. The unit is chosen before
  // rounding: 999999 is still under a million, so it becomes 999.999 KB and rounds to "1000.00 KB"
  // instead of moving to MB. PB is the last unit, so larger counts grow in front of it, up to
  // 18446.74 for UINT64_MAX.
  const BcCase cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 KB"},
      {1500, "1.50 KB"},
      {999999, "1000.00 KB"},
      {1000000, "1.00 MB"},
      {500000000, "500.00 MB"},
      {1000000000, "1.00 GB"},
      {2500000000000ull, "2.50 TB"},
      {1000000000000000ull, "1.00 PB"},
      {UINT64_MAX, "18446.74 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(byte_count_text(c.bytes), c.text) << c.bytes;
}

// These escapes differ from those of JSON: a NUL is written as \0, and other control characters,
// 0x7f included, use hex digits in braces without padding.
TEST(KorvaneErrorTest, DebugQuoteEscapes) {
  EXPECT_EQ(debug_quote("plain"), "\"plain\"");
  EXPECT_EQ(debug_quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(debug_quote("\n\r\t"), "\"\\n\\r\\t\"");
  // The length is given explicitly because a view made from the bare literal would stop at the NUL
  // and be empty.
  EXPECT_EQ(debug_quote(std::string_view("\0", 1)), "\"\\0\"");
  EXPECT_EQ(debug_quote("\x1b\x7f"), "\"\\u{1b}\\u{7f}\"");
  EXPECT_EQ(debug_quote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
}

TEST(IoErrorTest, OsErrorForms) {
  // An error made from an errno value derives its kind from the code and its text from the
  // system's description, so the expected strings hold where ENOENT is 2 and has this wording.
  IoError error = IoError::from_os(ENOENT);
  EXPECT_EQ(error.kind(), IoErrorKind::NotFound);
  EXPECT_EQ(error.raw_os_error(), ENOENT);
  EXPECT_EQ(error.message(), "No such file or directory (os error 2)");
  // The code has a field of its own in this form, so the "(os error 2)" suffix is left off the
  // message.
  EXPECT_EQ(error.diagnostic(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(KorvaneError(error).message(), "An IO error occurred: 'No such file or directory (os error 2)'");
}

// A custom error carries its own text, while one made from a kind alone falls back on a fixed
// phrase for that kind. The diagnostic form shows which of the two it is.
TEST(IoErrorTest, CustomAndKindForms) {
  IoError custom = IoError::invalid_data("SSTable corruption");
  EXPECT_EQ(custom.kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(custom.message(), "SSTable corruption");
  EXPECT_EQ(custom.diagnostic(), "Custom { kind: InvalidData, error: \"SSTable corruption\" }");
  IoError kind = IoError::from_kind(IoErrorKind::NotFound);
  EXPECT_EQ(kind.message(), "entity not found");
  EXPECT_EQ(kind.diagnostic(), "Kind(NotFound)");
  // Copies share one record.
  IoError copy = custom;
  EXPECT_EQ(copy.custom_text(), custom.custom_text());
}

}  // namespace
}  // namespace korvane
