#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/result.h"

namespace re2 {
class RE2;
}

namespace korvane {

// A compiled regular expression (RE2 syntax, default settings), the only
// place that talks to RE2. Copies share the one compiled program; searching
// is thread-safe.
class CompiledRegex {
 public:
  struct Match {
    size_t start;
    size_t end;
  };

  // Fails with InvalidArgument carrying the pattern when it does not compile.
  static Result<CompiledRegex> compile(std::string_view pattern);

  // The leftmost-first match in `text`, searched as a text of its own (so
  // `^` matches at its first byte); an empty match is a match of length 0.
  std::optional<Match> find(std::string_view text) const;

  const std::string& pattern() const;

 private:
  explicit CompiledRegex(std::shared_ptr<const re2::RE2> regex) : regex_(std::move(regex)) {}
  std::shared_ptr<const re2::RE2> regex_;
};

}  // namespace korvane
