#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The text of a byte count: "1.50 KB", "500.00 MB", "999 B".
std::string byte_count_text(uint64_t bytes);

// Failure to read a date-histogram interval or offset.
struct DateHistogramParseError {
  enum class Kind : uint8_t { UnitNotRecognized, NumberMissing, UnitMissing, InvalidOffset, OutOfBounds };
  Kind kind;
  std::string text;

  std::string message() const;
  std::string diagnostic() const;
  bool operator==(const DateHistogramParseError&) const = default;
};

// The error of the aggregation subsystem.
struct AggregationError {
  enum class Kind : uint8_t { InternalError, InvalidRequest, DateHistogramParseError, MemoryExceeded, BucketLimitExceeded };
  Kind kind;
  std::string text;                                   // InternalError, InvalidRequest
  std::optional<korvane::DateHistogramParseError> date_histogram;  // DateHistogramParseError
  uint64_t limit = 0;                                 // MemoryExceeded, BucketLimitExceeded
  uint64_t current = 0;

  static AggregationError internal_error(std::string text);
  static AggregationError invalid_request(std::string text);
  static AggregationError date_histogram_parse_error(korvane::DateHistogramParseError error);
  static AggregationError memory_exceeded(uint64_t limit, uint64_t current);
  static AggregationError bucket_limit_exceeded(uint32_t limit, uint32_t current);

  std::string message() const;
  std::string diagnostic() const;
  // The carried DateHistogramParseError, the only variant with a cause.
  const korvane::DateHistogramParseError* cause() const;
};

}  // namespace korvane
