/*
 * Wraps an RE2 pattern behind a shared pointer, turning a pattern that does not compile into an
 * invalid-argument error and match pointers into byte offsets.
 */
#include "engine/src/tokenizer/compiled_regex.h"

#include <re2/re2.h>

namespace korvane {

Result<CompiledRegex> CompiledRegex::compile(std::string_view pattern) {
  RE2::Options options;
  // Syntax errors are returned to the caller, not printed.
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) return make_error(KorvaneError::invalid_argument(std::string(pattern)));
  return CompiledRegex(std::move(regex));
}

std::optional<CompiledRegex::Match> CompiledRegex::find(std::string_view text) const {
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  if (!regex_->Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) return std::nullopt;
  // Offsets count bytes, not characters, and the end is exclusive: b+ in "abbc" gives 1 and 3.
  const auto start = static_cast<size_t>(match.data() - input.data());
  return Match{start, start + match.size()};
}

const std::string& CompiledRegex::pattern() const { return regex_->pattern(); }

}  // namespace korvane
