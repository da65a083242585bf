/*
 * Keeps one path string and the length it had before each push, so that pop undoes one push by
 * truncating.
 */
#include "common/src/json_path_writer.h"

#include <algorithm>

namespace korvane {

void JsonPathWriter::push(std::string_view segment) {
  size_t start = path_.size();
  segment_starts_.push_back(start);
  if (segment_starts_.size() > 1) path_ += JSON_PATH_SEPARATOR;
  path_.append(segment);
  // Replacement begins at this push's start, leaving the dots of earlier segments alone.
  if (expand_dots_) std::replace(path_.begin() + static_cast<std::ptrdiff_t>(start), path_.end(), '.', JSON_PATH_SEPARATOR);
}

void JsonPathWriter::pop() {
  if (segment_starts_.empty()) return;
  path_.resize(segment_starts_.back());
  segment_starts_.pop_back();
}

void JsonPathWriter::clear() {
  path_.clear();
  segment_starts_.clear();
}

}  // namespace korvane
