/*
 * Gives JavaScript three views of a native explanation: each method reads the wrapped object's
 * explanation and returns a fresh string or number.
 */
#include "addon/src/explanation_class.h"

#include <string>

#include "common/src/number_text.h"

namespace korvane::addon {

namespace {

// The result is JSON text, not an object, so JSON.stringify on an Explanation yields a quoted
// string.
Js<napi_value> to_json(const Call& call, ExplanationObject& self) {
  return js_string(call.env, self.explanation.to_pretty_json());
}

Js<napi_value> to_string_method(const Call& call, ExplanationObject& self) {
  return js_string(call.env, "Explanation(value=" + f32_plain_text(self.explanation.value()) + ")");
}

Js<napi_value> value(const Call& call, ExplanationObject& self) {
  // Widening to double is exact, so a float 0.1 reaches JavaScript as 0.10000000149011612.
  return js_f64(call.env, static_cast<double>(self.explanation.value()));
}

}  // namespace

ClassSpec explanation_class() {
  return ClassSpec{"Explanation",
                   nullptr,
                   {
                       {"toJSON", method<ExplanationObject, to_json>, PropertyKind::Method},
                       {"toString", method<ExplanationObject, to_string_method>, PropertyKind::Method},
                       {"value", method<ExplanationObject, value>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
