#pragma once

#include <tl/expected.hpp>

#include "common/src/io_error.h"
#include "common/src/korvane_error.h"

namespace korvane {

// The outcome of every fallible engine operation.
template <class T>
using Result = tl::expected<T, KorvaneError>;

// The outcome of a format or file operation that can only fail with an I/O
// error; it converts into a Result.
template <class T>
using IoResult = tl::expected<T, IoError>;

inline tl::unexpected<KorvaneError> make_error(KorvaneError error) { return tl::unexpected(std::move(error)); }
inline tl::unexpected<IoError> make_error(IoError error) { return tl::unexpected(std::move(error)); }

}  // namespace korvane

// Evaluates a Result/IoResult expression; on failure returns its error from
// the enclosing function, otherwise yields the value.
// Assign the value to a local first: g++ does not destroy the members already
// built when the early return leaves a braced initializer (`T{a, KV_TRY(f())}`).
#define KV_TRY(expr)                                          \
  ({                                                          \
    auto&& kv_try_result_ = (expr);                           \
    if (!kv_try_result_) [[unlikely]]                         \
      return ::tl::unexpected(std::move(kv_try_result_).error()); \
    std::move(*kv_try_result_);                               \
  })

// For Result<void>/IoResult<void> expressions.
#define KV_CHECK(expr)                                        \
  do {                                                        \
    auto&& kv_check_result_ = (expr);                         \
    if (!kv_check_result_) [[unlikely]]                       \
      return ::tl::unexpected(std::move(kv_check_result_).error()); \
  } while (0)
