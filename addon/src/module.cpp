// The module entry: Node.js calls napi_register_module_v1 once per
// environment that loads the add-on, with the exports object to fill.
#include <node_api.h>

#include "addon/src/class_frame.h"
#include "addon/src/doc_address.h"
#include "addon/src/document_class.h"
#include "addon/src/explanation_class.h"
#include "addon/src/facet_class.h"
#include "addon/src/index_class.h"
#include "addon/src/index_writer_class.h"
#include "addon/src/parser_error.h"
#include "addon/src/query_class.h"
#include "addon/src/schema_builder_class.h"
#include "addon/src/schema_class.h"
#include "addon/src/searcher_class.h"
#include "addon/src/snippet_class.h"
#include "addon/src/text_analyzer_class.h"
#include "addon/src/tokenizer_class.h"
#include "addon/src/version.h"

namespace korvane::addon {

namespace {

// Ignores its arguments. If the string cannot be created, result stays null, which Node-API hands
// to JavaScript as undefined.
napi_value get_version(napi_env env, napi_callback_info) {
  napi_value result = nullptr;
  napi_create_string_utf8(env, kVersion, NAPI_AUTO_LENGTH, &result);
  return result;
}

}  // namespace

// Fills exports in two steps, first the classes and enums together, then the getVersion function.
// The first failure is thrown into the environment and ends the registration with null, so the
// exports object is returned only when both steps succeeded.
napi_value register_module(napi_env env, napi_value exports) {
  // Classes in the order of the module's export table.
  std::vector<ClassSpec> classes = {
      index_class(),
      index_writer_class(),
      schema_class(),
      schema_builder_class(),
      document_class(),
      document_helpers_class(),
      facet_class(),
      query_class(),
      query_helpers_class(),
      searcher_class(),
      explanation_class(),
      snippet_generator_class(),
      snippet_class(),
      tokenizer_static_class(),
      tokenizer_class(),
      filter_static_class(),
      filter_class(),
      text_analyzer_builder_class(),
      text_analyzer_class(),
  };
  // The query-parser error classes come after every other class.
  for (ClassSpec& class_spec : parser_error_classes()) classes.push_back(std::move(class_spec));
  const std::vector<EnumSpec> enums = {
      field_type_enum(),
      order_enum(),
      occur_enum(),
  };
  // Js<void> is a tl::expected, so it tests false exactly when it holds a JsError, and only then
  // may error() be read.
  if (Js<void> registered = register_exports(env, exports, classes, enums); !registered) {
    throw_js_error(env, registered.error());
    return nullptr;
  }
  napi_value function = nullptr;
  // The || stops at the first failing call, so the property is never set from a function that was
  // not created.
  if (napi_create_function(env, "getVersion", NAPI_AUTO_LENGTH, get_version, nullptr, &function) != napi_ok ||
      napi_set_named_property(env, exports, "getVersion", function) != napi_ok) {
    throw_js_error(env, JsError::generic("Failed to register function `get_version`"));
    return nullptr;
  }
  return exports;
}

}  // namespace korvane::addon

// C linkage keeps the symbol name unmangled and default visibility keeps it exported even in a
// build that hides symbols; Node.js looks the entry up by this exact name.
extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return korvane::addon::register_module(env, exports);
}
