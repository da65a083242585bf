#pragma once

// The frame every JavaScript call goes through: read the call, unwrap `this`,
// convert arguments first to last, run the body, then return its value or
// throw its error. A class is one ClassSpec (see facet_class.cpp for the
// shape) added to the list in module.cpp.
//
// Every native object type T names its class with
//   static constexpr ClassInfo kClass{"Facet", "node_korvane::facet::Facet", {tag_lo, tag_hi}};
// and is owned by its JavaScript object through napi_wrap. The module
// keeps the class of every native it wrapped, by address, so that an object
// of one class (or another add-on's) is never read as another; the tag is
// the class's identity there.
#include <node_api.h>

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "addon/src/convert.h"
#include "addon/src/js_error.h"

namespace korvane::addon {

struct ClassInfo {
  const char* js_name;
  // The qualified name shown in instance-creation failures.
  const char* type_name;
  napi_type_tag tag;
};

enum class PropertyKind { Method, Getter, Static };

struct PropertySpec {
  const char* name;
  napi_callback callback;
  PropertyKind kind;
  // A static that index.js replaces (and fixes again): defined configurable.
  bool replaceable = false;
};

struct ClassSpec {
  const char* name;
  // Null: the class cannot be constructed with `new`.
  napi_callback constructor;
  std::vector<PropertySpec> properties;
};

struct EnumSpec {
  const char* name;
  std::vector<std::pair<const char*, int32_t>> members;
};

// The most arguments any callback of the module declares.
inline constexpr size_t kMaxArguments = 9;

// One JavaScript call: `this` and the arguments, missing ones undefined.
// Valid for the duration of the callback.
struct Call {
  napi_env env;
  napi_value self;
  size_t argc;
  napi_value args[kMaxArguments];

  static Js<Call> read(napi_env env, napi_callback_info info);

  napi_value arg(size_t i) const { return args[i]; }
  // An argument not given is undefined, known without asking Node-API.
  bool absent(size_t i) const { return i >= argc || is_absent(env, args[i]); }
  Js<std::string> string(size_t i) const { return to_string(env, args[i]); }
  Js<bool> boolean(size_t i) const { return to_bool(env, args[i]); }
  Js<uint32_t> u32(size_t i) const { return to_u32(env, args[i]); }
  Js<int32_t> i32(size_t i) const { return to_i32(env, args[i]); }
  Js<int64_t> i64(size_t i) const { return to_i64(env, args[i]); }
  Js<double> f64(size_t i) const { return to_f64(env, args[i]); }
  // An optional argument: undefined and null read as absent.
  template <typename T, typename Convert>
  Js<std::optional<T>> optional(size_t i, Convert convert) const {
    if (absent(i)) return std::optional<T>();
    Js<T> value = convert(env, args[i]);
    if (!value) return fail(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
  // An argument that must be an instance of T's class.
  template <typename T>
  Js<T*> instance(size_t i) const;
};

// The constructing flag: set while the module makes an instance itself, so
// that the constructor callback returns without reading arguments.
bool take_constructing_flag();
class ConstructingGuard {
 public:
  ConstructingGuard();
  ~ConstructingGuard();
  ConstructingGuard(const ConstructingGuard&) = delete;
  ConstructingGuard& operator=(const ConstructingGuard&) = delete;
};

// Reads a wrapped native object of `info`'s class from `value`; fails with
// "InvalidArg" and `failure` when `value` is no such object.
Js<void*> unwrap_tagged(napi_env env, napi_value value, const ClassInfo& info, const std::string& failure);
// The same, the failure text made only on failure: "Failed to unwrap
// exclusive reference of `Name` type from napi value" for `this`, "Failed to
// recover `Name` type from napi value" for an argument.
enum class UnwrapRole { Self, Argument };
Js<void*> unwrap_tagged(napi_env env, napi_value value, const ClassInfo& info, UnwrapRole role);
// A handle of the native that `object` wraps when it is of `info`'s class
// (an External, undefined otherwise), so that index.js can hand the native
// to a call without a second unwrap, which costs a private-property lookup.
Js<napi_value> native_handle(napi_env env, napi_value object, const ClassInfo& info);
// The native of a handle native_handle made, if it is still one of
// `info`'s class; null for anything else.
void* handle_native(napi_env env, napi_value handle, const ClassInfo& info);

// Makes `resolver`, a function of one value, the second chance of every
// unwrap of `info`'s class that finds no native: it returns an instance of
// the class standing for the value, or anything else for none. index.js
// stands its own objects in for natives this way.
Js<void> set_resolver(napi_env env, const ClassInfo& info, napi_value resolver);

// Property names read on hot paths, made once per environment: a key made
// anew per call would be looked up in V8's string table again.
enum class Key : uint8_t { SegmentOrd, Doc };
inline constexpr size_t kKeyCount = 2;
// The keys of one call, each fetched on first use.
class PropertyKeys {
 public:
  explicit PropertyKeys(napi_value keys) : keys_(keys) {}
  // Null when Node-API fails to read it (it then fails the set too).
  napi_value operator[](Key key) const;

 private:
  napi_value keys_;
  mutable napi_value values_[kKeyCount] = {};
  napi_env env_ = nullptr;
  friend Js<PropertyKeys> property_keys(napi_env env);
};
Js<PropertyKeys> property_keys(napi_env env);
// A Float64Array of at least `count` numbers that the module reuses per
// environment, to hand numbers to index.js in one piece (a JavaScript loop
// makes many small objects faster than one Node-API call per property
// does); `data` is its elements, valid until the next scratch_numbers call.
struct ScratchNumbers {
  napi_value array;
  double* data;
};
Js<ScratchNumbers> scratch_numbers(napi_env env, size_t count);


// Wraps `native` into `object`; on failure `native` is released by `finalize`.
Js<void> attach_tagged(napi_env env, napi_value object, void* native, napi_finalize finalize, const ClassInfo& info,
                       const std::string& failure);

// A new instance of a registered class, made through the module's own
// constructor registry.
Js<napi_value> new_registered_instance(napi_env env, const ClassInfo& info);
// A new instance made with `constructor` (the `this` of a static factory).
Js<napi_value> new_factory_instance(napi_env env, napi_value constructor, const char* method);

// Native memory an object holds outside the JavaScript heap, reported to V8
// while its JavaScript object lives so that collection keeps pace with it
// (a dropped writer's threads and arenas go only when it is collected). A
// small native is not reported: its JavaScript object, which V8 counts, is
// as large. A class holding more overloads this next to its type; the
// amount must not change over the object's life.
template <typename T>
int64_t external_memory(const T&) {
  return 0;
}

// Tells V8 of `change` bytes held or released; nothing for none.
inline void report_external_memory(napi_env env, int64_t change) {
  int64_t ignored = 0;
  if (change != 0) napi_adjust_external_memory(env, change, &ignored);
}

// Drops a native from the environment's record of wrapped natives.
void forget_native(napi_env env, const void* native);

// Buffers that the callbacks of one environment reuse from call to call, so
// that an argument crosses without allocating. Freed with the environment;
// a callback that may run JavaScript must be done with them first.
struct CallBuffers {
  std::string name;
  std::string text;
};
// This environment's buffers. Requires: a callback of the module, which
// runs only once the module is initialised in `env`.
CallBuffers& call_buffers(napi_env env);

template <typename T>
void finalize_native(napi_env env, void* data, void*) {
  T* native = static_cast<T*>(data);
  forget_native(env, native);
  report_external_memory(env, -external_memory(*native));
  delete native;
}

template <typename T>
Js<T*> unwrap_this(const Call& call) {
  Js<void*> native = unwrap_tagged(call.env, call.self, T::kClass, UnwrapRole::Self);
  if (!native) return fail(std::move(native.error()));
  return static_cast<T*>(*native);
}

template <typename T>
Js<T*> Call::instance(size_t i) const {
  Js<void*> native = unwrap_tagged(env, args[i], T::kClass, UnwrapRole::Argument);
  if (!native) return fail(std::move(native.error()));
  return static_cast<T*>(*native);
}

// The failure of attaching is `failure_prefix`, `failure_name` and "`".
Js<void> attach_tagged(napi_env env, napi_value object, void* native, napi_finalize finalize, const ClassInfo& info,
                       const char* failure_prefix, const char* failure_name);

template <typename T>
Js<napi_value> attach(napi_env env, napi_value object, std::unique_ptr<T> native, const char* failure_prefix,
                      const char* failure_name) {
  // Reported before wrapping: a failed wrap finalizes, which takes it back.
  report_external_memory(env, external_memory(*native));
  Js<void> attached =
      attach_tagged(env, object, native.release(), finalize_native<T>, T::kClass, failure_prefix, failure_name);
  if (!attached) return fail(std::move(attached.error()));
  return object;
}

template <typename T>
Js<napi_value> attach(napi_env env, napi_value object, std::unique_ptr<T> native, const std::string& failure) {
  // Reported before wrapping: a failed wrap finalizes, which takes it back.
  report_external_memory(env, external_memory(*native));
  Js<void> attached = attach_tagged(env, object, native.release(), finalize_native<T>, T::kClass, failure);
  if (!attached) return fail(std::move(attached.error()));
  return object;
}

// A result instance of T's class owning `native`.
template <typename T>
Js<napi_value> make_instance(napi_env env, std::unique_ptr<T> native) {
  Js<napi_value> object = new_registered_instance(env, T::kClass);
  if (!object) return object;
  return attach(env, *object, std::move(native), "Failed to wrap native object of class `", T::kClass.type_name);
}

// The instance of a static factory `method`, made with the call's `this`.
template <typename T>
Js<napi_value> make_factory_instance(const Call& call, const char* method, std::unique_ptr<T> native) {
  Js<napi_value> object = new_factory_instance(call.env, call.self, method);
  if (!object) return object;
  return attach(call.env, *object, std::move(native), "Failed to initialize class `", method);
}

// Ends a callback: the value, or undefined after throwing the error.
napi_value finish(napi_env env, Js<napi_value> result);
napi_value finish_exception(napi_env env, std::exception_ptr exception);

// Callback adapters. Bodies return Js<napi_value>; no C++ exception leaves
// them into Node.
template <Js<napi_value> (*Body)(const Call&)>
napi_value static_method(napi_env env, napi_callback_info info) {
  try {
    Js<Call> call = Call::read(env, info);
    if (!call) return finish(env, fail(std::move(call.error())));
    return finish(env, Body(*call));
  } catch (...) {
    return finish_exception(env, std::current_exception());
  }
}

template <typename T, Js<napi_value> (*Body)(const Call&, T&)>
napi_value method(napi_env env, napi_callback_info info) {
  try {
    Js<Call> call = Call::read(env, info);
    if (!call) return finish(env, fail(std::move(call.error())));
    Js<T*> self = unwrap_this<T>(*call);
    if (!self) return finish(env, fail(std::move(self.error())));
    return finish(env, Body(*call, **self));
  } catch (...) {
    return finish_exception(env, std::current_exception());
  }
}

// A constructor: Body builds the native object from the arguments.
template <typename T, Js<std::unique_ptr<T>> (*Body)(const Call&)>
napi_value constructor(napi_env env, napi_callback_info info) {
  try {
    // Returning nothing from a construct call yields `this`.
    if (take_constructing_flag()) return nullptr;
    Js<Call> call = Call::read(env, info);
    if (!call) return finish(env, fail(std::move(call.error())));
    Js<std::unique_ptr<T>> native = Body(*call);
    if (!native) return finish(env, fail(std::move(native.error())));
    return finish(env, attach(env, call->self, std::move(*native), "Failed to initialize class `", "constructor"));
  } catch (...) {
    return finish_exception(env, std::current_exception());
  }
}

// The constructor of a class without one.
napi_value throwing_constructor(napi_env env, napi_callback_info info);

// Defines the classes and enums on `exports`, in the order given.
Js<void> register_exports(napi_env env, napi_value exports, const std::vector<ClassSpec>& classes,
                          const std::vector<EnumSpec>& enums);

}  // namespace korvane::addon
