#pragma once

#include <node_api.h>

#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace korvane {
class KorvaneError;
}

namespace korvane::addon {

// A failure on its way to JavaScript: a Node-API status name with a reason,
// optionally a nested cause. Thrown by throw_js_error at the end of a
// callback, never earlier, so that a callback stops at its first failure.
struct JsError {
  napi_status status = napi_generic_failure;
  std::string reason;
  std::shared_ptr<JsError> cause;

  static JsError invalid_arg(std::string reason) { return JsError{napi_invalid_arg, std::move(reason), nullptr}; }
  static JsError generic(std::string reason) { return JsError{napi_generic_failure, std::move(reason), nullptr}; }
  // An engine failure: "GenericFailure" with the engine's text unchanged.
  static JsError engine(const KorvaneError& error);
  // A JavaScript exception is already pending and wins.
  static JsError pending() { return JsError{napi_pending_exception, {}, nullptr}; }
};

template <typename T>
using Js = tl::expected<T, JsError>;

inline tl::unexpected<JsError> fail(JsError error) { return tl::unexpected<JsError>(std::move(error)); }
inline tl::unexpected<JsError> invalid_arg(std::string reason) { return fail(JsError::invalid_arg(std::move(reason))); }
inline tl::unexpected<JsError> generic_failure(std::string reason) { return fail(JsError::generic(std::move(reason))); }

// "InvalidArg", "StringExpected", ...
std::string_view status_name(napi_status status);

// Throws `error` into the environment, unless a JavaScript exception is
// already pending: that one is kept.
void throw_js_error(napi_env env, const JsError& error);

}  // namespace korvane::addon
