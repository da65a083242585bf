/*
 * Cuts a text at ASCII white space, one token per advance(), keeping a byte cursor between calls
 * and rewriting the same token in place.
 */
#include "engine/src/tokenizer/whitespace_tokenizer.h"

namespace korvane {
namespace {

bool is_ascii_whitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

bool WhitespaceTokenStream::advance() {
  token_->text.clear();
  // Wraps from the maximum to 0 for the first token after a reset.
  token_->position += 1;
  const size_t size = text_.size();
  while (cursor_ < size && is_ascii_whitespace(text_[cursor_])) ++cursor_;
  if (cursor_ == size) return false;
  const size_t start = cursor_;
  while (cursor_ < size && !is_ascii_whitespace(text_[cursor_])) ++cursor_;
  const size_t end = cursor_;
  if (cursor_ < size) ++cursor_;  // the separator belongs to no token
  token_->offset_from = start;
  token_->offset_to = end;
  token_->text.append(text_.data() + start, end - start);
  return true;
}

}  // namespace korvane
