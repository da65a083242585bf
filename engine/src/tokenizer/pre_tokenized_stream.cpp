/*
 * Checks the cursor before handing out a token: it is -1 until the first advance() and reaches the
 * token count at the end.
 */
#include "engine/src/tokenizer/pre_tokenized_stream.h"

#include "common/src/assert.h"

namespace korvane {

const Token& PreTokenizedStream::current() const {
  KV_ASSERT(cursor_ >= 0, "TokenStream not initialized. You should call advance() at least once.");
  KV_ASSERT(cursor_ < static_cast<int64_t>(value_.tokens.size()), "index out of bounds: the token stream has ended");
  return value_.tokens[static_cast<size_t>(cursor_)];
}

}  // namespace korvane
