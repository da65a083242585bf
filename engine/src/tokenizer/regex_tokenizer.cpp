/*
 * Turns regex matches into tokens, searching only what is left of the text after the previous
 * match.
 */
#include "engine/src/tokenizer/regex_tokenizer.h"

namespace korvane {

Result<RegexTokenizer> RegexTokenizer::create(std::string_view pattern) {
  return RegexTokenizer(KV_TRY(CompiledRegex::compile(pattern)));
}

bool RegexTokenStream::advance() {
  const auto match = regex_.find(remaining_);
  if (!match || match->start == match->end) return false;
  token_->text.assign(remaining_.data() + match->start, match->end - match->start);
  // Match offsets count from the start of `remaining_`; with `cursor_` at 3, a match [1, 4)
  // becomes offsets 4 to 7.
  token_->offset_from = cursor_ + match->start;
  cursor_ += match->end;
  token_->offset_to = cursor_;
  token_->position += 1;
  remaining_.remove_prefix(match->end);
  return true;
}

}  // namespace korvane
