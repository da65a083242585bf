/*
 * Exposes engine facets to JavaScript as objects that stay unchanged once made. Four static
 * factories turn encoded bytes, path segments, text or no input into an engine facet and hand it
 * to facet_result, which moves it into a FacetObject and has it wrapped. The instance methods only
 * read that facet and convert the answer to a JavaScript value.
 */
#include "addon/src/facet_class.h"

#include <memory>
#include <string>
#include <vector>

namespace korvane::addon {

namespace {

// Takes the facet by value so that each factory can move its own in; `method` is the factory's
// JavaScript name, spelled as in the class table below.
Js<napi_value> facet_result(const Call& call, const char* method, Facet facet) {
  return make_factory_instance(call, method, std::make_unique<FacetObject>(FacetObject{std::move(facet)}));
}

Js<napi_value> from_encoded(const Call& call) {
  Js<std::vector<uint8_t>> bytes = to_array<uint8_t>(call.env, call.arg(0), to_u8);
  if (!bytes) return fail(std::move(bytes.error()));
  auto facet = Facet::from_encoded(std::span<const uint8_t>(*bytes));
  // Bad bytes count as an invalid argument and get a fixed prefix, whereas from_string reports bad
  // text as a generic failure with the engine's message alone.
  if (!facet) return invalid_arg("Invalid encoded facet: " + facet.error().message());
  return facet_result(call, "fromEncoded", std::move(*facet));
}

Js<napi_value> from_path(const Call& call) {
  Js<std::vector<std::string>> segments = to_array<std::string>(call.env, call.arg(0), to_string);
  if (!segments) return fail(std::move(segments.error()));
  // Once the array has converted, building the facet has no failure branch, unlike the two
  // factories that parse.
  return facet_result(call, "fromPath", Facet::from_path(std::span<const std::string>(*segments)));
}

Js<napi_value> from_string(const Call& call) {
  Js<std::string> text = call.string(0);
  if (!text) return fail(std::move(text.error()));
  auto facet = Facet::from_text(*text);
  if (!facet) return generic_failure(facet.error().message());
  return facet_result(call, "fromString", std::move(*facet));
}

Js<napi_value> root(const Call& call) { return facet_result(call, "root", Facet::root()); }

Js<napi_value> is_prefix_of(const Call& call, FacetObject& self) {
  Js<FacetObject*> other = call.instance<FacetObject>(0);
  if (!other) return fail(std::move(other.error()));
  return js_bool(call.env, self.facet.is_prefix_of((*other)->facet));
}

Js<napi_value> is_root(const Call& call, FacetObject& self) { return js_bool(call.env, self.facet.is_root()); }

Js<napi_value> to_path(const Call& call, FacetObject& self) { return js_string_array(call.env, self.facet.to_path()); }

Js<napi_value> to_path_str(const Call& call, FacetObject& self) {
  return js_string(call.env, self.facet.to_path_string());
}

}  // namespace

// The constructor slot is null, so instances come from the factories. toPathStr and toString share
// one body and therefore return the same text.
ClassSpec facet_class() {
  return ClassSpec{"Facet",
                   nullptr,
                   {
                       {"fromEncoded", static_method<from_encoded>, PropertyKind::Static},
                       {"fromPath", static_method<from_path>, PropertyKind::Static},
                       {"fromString", static_method<from_string>, PropertyKind::Static},
                       {"root", static_method<root>, PropertyKind::Static},
                       {"isPrefixOf", method<FacetObject, is_prefix_of>, PropertyKind::Method},
                       {"isRoot", method<FacetObject, is_root>, PropertyKind::Getter},
                       {"toPath", method<FacetObject, to_path>, PropertyKind::Method},
                       {"toPathStr", method<FacetObject, to_path_str>, PropertyKind::Method},
                       {"toString", method<FacetObject, to_path_str>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
