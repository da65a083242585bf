#include "engine/src/tokenizer/facet_tokenizer.h"

namespace korvane {

bool FacetTokenStream::advance() {
  switch (state_) {
    case State::RootPending:
      if (text_.empty()) {
        state_ = State::Finished;
      } else {
        state_ = State::UpToOffset;
        offset_ = 0;
      }
      return true;
    case State::UpToOffset: {
      // The separator at `offset_` starts the next segment, so look past it.
      // Segments are short: a plain scan costs less than a call to memchr.
      const char* data = text_.data();
      const size_t size = text_.size();
      size_t end = offset_ + 1;
      while (end < size && data[end] != '\0') ++end;
      token_->text.append(data + offset_, end - offset_);
      if (end == size) {
        state_ = State::Finished;
      } else {
        offset_ = end;
      }
      return true;
    }
    case State::Finished:
      return false;
  }
  return false;
}

}  // namespace korvane
