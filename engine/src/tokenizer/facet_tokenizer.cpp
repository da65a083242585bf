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
      const size_t separator = text_.find('\0', offset_ + 1);
      const size_t end = separator == std::string_view::npos ? text_.size() : separator;
      token_->text.append(text_.data() + offset_, end - offset_);
      if (separator == std::string_view::npos) {
        state_ = State::Finished;
      } else {
        offset_ = separator;
      }
      return true;
    }
    case State::Finished:
      return false;
  }
  return false;
}

}  // namespace korvane
