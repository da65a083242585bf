#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane {

// How one document's score came about: a value, how it was computed, the
// values it was computed from and free-text context. A plain value: copying
// copies the whole tree. Built on request only, never on the search path.
class Explanation {
 public:
  Explanation(std::string description, float value) : value_(value), description_(std::move(description)) {}

  void add_detail(Explanation child);
  void add_const(std::string name, float value) { add_detail(Explanation(std::move(name), value)); }
  void add_context(std::string text);

  float value() const { return value_; }
  const std::string& description() const { return description_; }
  // Absent until the first child is added.
  const std::optional<std::vector<Explanation>>& details() const { return details_; }
  const std::optional<std::vector<std::string>>& context() const { return context_; }

  // The members "value", "description", then "details" and "context" when
  // present, two blanks of indentation per level. A value that is not finite
  // is written as null.
  std::string to_pretty_json() const;

 private:
  float value_;
  std::string description_;
  std::optional<std::vector<Explanation>> details_;
  std::optional<std::vector<std::string>> context_;
};

// The failure of explaining a document a weight does not match:
// InvalidArgument "Document #(7) does not match".
std::string does_not_match_text(uint32_t doc);

}  // namespace korvane
