#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "engine/src/aggregation/aggregation_request.h"

namespace korvane::test_support {

// Reads {"a": {<keyword>: <record>}} and gives the record of kind T, or the
// error message without its position.
template <class T>
tl::expected<T, std::string> read_record_of(std::string_view keyword, std::string_view record) {
  std::string text = R"({"a": {")" + std::string(keyword) + R"(": )" + std::string(record) + "}}";
  auto request = Aggregations::deserialize(text);
  if (!request) return tl::unexpected(request.error().message());
  const T* typed = request->find("a")->as<T>();
  if (typed == nullptr) return tl::unexpected(std::string("another kind"));
  return *typed;
}

// The error message of reading the record, or "ok".
template <class T>
std::string record_error(std::string_view keyword, std::string_view record) {
  auto read = read_record_of<T>(keyword, record);
  return read ? "ok" : read.error();
}

}  // namespace korvane::test_support
