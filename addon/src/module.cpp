// The module entry: Node.js calls napi_register_module_v1 once per
// environment that loads the add-on, with the exports object to fill.
#include <node_api.h>

#include "addon/src/version.h"

namespace korvane::addon {

namespace {

napi_value get_version(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_string_utf8(env, kVersion, NAPI_AUTO_LENGTH, &result);
  return result;
}

}  // namespace

napi_value register_module(napi_env env, napi_value exports) {
  napi_property_descriptor properties[] = {
      {"getVersion", nullptr, get_version, nullptr, nullptr, nullptr, napi_enumerable, nullptr},
  };
  if (napi_define_properties(env, exports, sizeof properties / sizeof properties[0], properties) != napi_ok) {
    return nullptr;
  }
  return exports;
}

}  // namespace korvane::addon

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return korvane::addon::register_module(env, exports);
}
