#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Joins the segments of a path inside a JSON field.
inline constexpr char JSON_PATH_SEPARATOR = '\x01';
// Ends the path inside a JSON term; callers append it, the path never holds it.
inline constexpr char JSON_END_OF_PATH = '\x00';

// Builds the path of the value being visited while a JSON document is walked
// depth first: push a member's key before descending, pop after. Owned by
// one walker; not safe to share between threads.
class JsonPathWriter {
 public:
  JsonPathWriter() = default;
  // With `expand_dots`, a "." inside a segment also separates segments.
  explicit JsonPathWriter(bool expand_dots) : expand_dots_(expand_dots) {}

  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }
  bool expand_dots() const { return expand_dots_; }

  void push(std::string_view segment);
  // Removes the last pushed segment with its separator (with expand_dots,
  // everything that one push added); nothing when no segment is left.
  void pop();
  void clear();

  // The path so far; valid until the next push, pop or clear.
  std::string_view as_str() const { return path_; }
  std::span<const uint8_t> as_bytes() const {
    return {reinterpret_cast<const uint8_t*>(path_.data()), path_.size()};
  }

 private:
  std::string path_;
  std::vector<size_t> segment_starts_;
  bool expand_dots_ = false;
};

}  // namespace korvane
