/*
 * Builds the errors of aggregation requests and turns them into text. Each factory sets the kind
 * and the fields that kind uses, leaving the others empty or zero, and the text methods switch on
 * the kind to choose which fields to read. message() gives a readable sentence, while diagnostic()
 * gives the name of the kind with its fields.
 */
#include "common/src/aggregation_error.h"

#include <cstdio>

#include "common/src/korvane_error.h"

namespace korvane {

std::string byte_count_text(uint64_t bytes) {
  struct Unit {
    uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1000000000000000ull, "PB"}, {1000000000000ull, "TB"}, {1000000000ull, "GB"}, {1000000ull, "MB"}, {1000ull, "KB"},
  };
  for (const Unit& unit : kUnits) {
    if (unit.size <= bytes) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%.2f %s", static_cast<double>(bytes) / static_cast<double>(unit.size),
                    unit.name);
      return buffer;
    }
  }
  return std::to_string(bytes) + " B";
}

static const char* date_histogram_kind_name(DateHistogramParseError::Kind kind) {
  switch (kind) {
    case DateHistogramParseError::Kind::UnitNotRecognized: return "UnitNotRecognized";
    case DateHistogramParseError::Kind::NumberMissing: return "NumberMissing";
    case DateHistogramParseError::Kind::UnitMissing: return "UnitMissing";
    case DateHistogramParseError::Kind::InvalidOffset: return "InvalidOffset";
    case DateHistogramParseError::Kind::OutOfBounds: return "OutOfBounds";
  }
  // Reached only when kind holds a value outside the enumerators above.
  return "";
}

std::string DateHistogramParseError::message() const {
  const char* prefix = "";
  switch (kind) {
    case Kind::UnitNotRecognized: prefix = "Unit not recognized in passed String "; break;
    case Kind::NumberMissing: prefix = "Number not found in passed String "; break;
    case Kind::UnitMissing: prefix = "Unit not found in passed String "; break;
    case Kind::InvalidOffset: prefix = "passed offset is invalid "; break;
    case Kind::OutOfBounds: prefix = "passed value is out of bounds: "; break;
  }
  return prefix + debug_quote(text);
}

std::string DateHistogramParseError::diagnostic() const {
  return std::string(date_histogram_kind_name(kind)) + "(" + debug_quote(text) + ")";
}

AggregationError AggregationError::internal_error(std::string text) {
  return AggregationError{Kind::InternalError, std::move(text), std::nullopt, 0, 0};
}

AggregationError AggregationError::invalid_request(std::string text) {
  return AggregationError{Kind::InvalidRequest, std::move(text), std::nullopt, 0, 0};
}

AggregationError AggregationError::date_histogram_parse_error(korvane::DateHistogramParseError error) {
  return AggregationError{Kind::DateHistogramParseError, {}, std::move(error), 0, 0};
}

// Both numbers are bytes and print with a unit. The bucket error below uses the same two fields
// but prints them as plain counts.
AggregationError AggregationError::memory_exceeded(uint64_t limit, uint64_t current) {
  return AggregationError{Kind::MemoryExceeded, {}, std::nullopt, limit, current};
}

AggregationError AggregationError::bucket_limit_exceeded(uint32_t limit, uint32_t current) {
  return AggregationError{Kind::BucketLimitExceeded, {}, std::nullopt, limit, current};
}

std::string AggregationError::message() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError: " + debug_quote(text);
    case Kind::InvalidRequest: return "InvalidRequest: " + debug_quote(text);
    // The nested error appears in its diagnostic form, with its kind name, not as its own
    // message(). Reading it relies on date_histogram being filled for this kind, as the factory
    // does.
    case Kind::DateHistogramParseError: return "Date histogram parse error: " + date_histogram->diagnostic();
    case Kind::MemoryExceeded:
      return "Aborting aggregation because memory limit was exceeded. Limit: " + byte_count_text(limit) +
             ", Current: " + byte_count_text(current);
    case Kind::BucketLimitExceeded:
      return "Aborting aggregation because bucket limit was exceeded. Limit: " + std::to_string(limit) +
             ", Current: " + std::to_string(current);
  }
  return {};
}

std::string AggregationError::diagnostic() const {
  switch (kind) {
    case Kind::InternalError: return "InternalError(" + debug_quote(text) + ")";
    case Kind::InvalidRequest: return "InvalidRequest(" + debug_quote(text) + ")";
    case Kind::DateHistogramParseError: return "DateHistogramParseError(" + date_histogram->diagnostic() + ")";
    case Kind::MemoryExceeded:
      return "MemoryExceeded { limit: " + byte_count_text(limit) + ", current: " + byte_count_text(current) + " }";
    case Kind::BucketLimitExceeded:
      return "BucketLimitExceeded { limit: " + std::to_string(limit) + ", current: " + std::to_string(current) + " }";
  }
  return {};
}

// Points into this error, so the pointer holds only while the error lives and its date_histogram
// is not replaced. Other kinds, and an error of this kind with an empty date_histogram, give null.
const korvane::DateHistogramParseError* AggregationError::cause() const {
  return kind == Kind::DateHistogramParseError && date_histogram ? &*date_histogram : nullptr;
}

}  // namespace korvane
