/*
 * Turns a JsError into a thrown JavaScript Error object. throw_js_error first gives way to an
 * exception that is already pending, then has make_error_value build the error, with its code from
 * status_name, its message from the reason, and nested causes added by recursion. If the object
 * cannot be built, a plainer throw carries the same code and reason.
 */
#include "addon/src/js_error.h"

#include "common/src/korvane_error.h"

namespace korvane::addon {

// Defined here and not inline because the header only forward-declares KorvaneError, while to_text
// needs the full type.
JsError JsError::engine(const KorvaneError& error) { return generic(error.to_text()); }

std::string_view status_name(napi_status status) {
  switch (status) {
    case napi_ok: return "Ok";
    case napi_invalid_arg: return "InvalidArg";
    case napi_object_expected: return "ObjectExpected";
    case napi_string_expected: return "StringExpected";
    case napi_name_expected: return "NameExpected";
    case napi_function_expected: return "FunctionExpected";
    case napi_number_expected: return "NumberExpected";
    case napi_boolean_expected: return "BooleanExpected";
    case napi_array_expected: return "ArrayExpected";
    case napi_generic_failure: return "GenericFailure";
    case napi_pending_exception: return "PendingException";
    case napi_cancelled: return "Cancelled";
    case napi_escape_called_twice: return "EscapeCalledTwice";
    case napi_handle_scope_mismatch: return "HandleScopeMismatch";
    case napi_callback_scope_mismatch: return "CallbackScopeMismatch";
    case napi_queue_full: return "QueueFull";
    case napi_closing: return "Closing";
    case napi_bigint_expected: return "BigintExpected";
    case napi_date_expected: return "DateExpected";
    case napi_arraybuffer_expected: return "ArrayBufferExpected";
    case napi_detachable_arraybuffer_expected: return "DetachableArraybufferExpected";
    case napi_would_deadlock: return "WouldDeadlock";
    default: return "Unknown";
  }
}

namespace {

// Returns null as soon as the code, message or error object cannot be created, which the caller
// takes as the signal to fall back.
napi_value make_error_value(napi_env env, const JsError& error) {
  std::string_view code = status_name(error.status);
  napi_value code_value = nullptr;
  napi_value message_value = nullptr;
  napi_value error_value = nullptr;
  if (napi_create_string_utf8(env, code.data(), code.size(), &code_value) != napi_ok ||
      napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message_value) != napi_ok ||
      napi_create_error(env, code_value, message_value, &error_value) != napi_ok) {
    return nullptr;
  }
  if (error.cause) {
    napi_value cause = make_error_value(env, *error.cause);
    // When the cause cannot be built, the outer error is still returned, just without it.
    if (cause != nullptr) napi_set_named_property(env, error_value, "cause", cause);
  }
  return error_value;
}

}  // namespace

void throw_js_error(napi_env env, const JsError& error) {
  if (error.status == napi_pending_exception) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  napi_value value = make_error_value(env, error);
  if (value == nullptr) {
    // napi_throw_error reads null-terminated strings, which a string_view does not promise, hence
    // the copy. No cause is attached on this path.
    napi_throw_error(env, std::string(status_name(error.status)).c_str(), error.reason.c_str());
    return;
  }
  napi_throw(env, value);
}

}  // namespace korvane::addon
