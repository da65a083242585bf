#pragma once

#include <string>
#include <string_view>

namespace korvane {

// The registry name of an analyzer. Building a schema never looks the name
// up; the indexing side resolves it through the tokenizer registry.
class TokenizerName {
 public:
  // The analyzer "default".
  TokenizerName() : name_("default") {}
  explicit TokenizerName(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  bool operator==(const TokenizerName&) const = default;

  // TokenizerName("default").
  std::string debug_text() const;

 private:
  std::string name_;
};

}  // namespace korvane
