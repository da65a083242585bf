#include "addon/src/class_frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "common/src/assert.h"

namespace korvane::addon {

namespace {

thread_local bool constructing = false;

// The natives wrapped in one environment, by address, with their class: a
// pointer napi_unwrap reads from a foreign object (another add-on's wrap)
// is not among them, so no object is ever read as another class. Cheaper
// than a type tag, which adds a second private property to every instance.
// Open addressing with linear probing and backward-shift erasure: no
// allocation per instance. JavaScript objects never leave their
// environment's thread, and their finalizers run on it.
class NativeRegistry {
 public:
  void insert(const void* native, const ClassInfo* info) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    place(native, info);
    ++size_;
  }

  const ClassInfo* find(const void* native) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = home(native);; i = next(i)) {
      if (slots_[i].native == native) return slots_[i].info;
      if (slots_[i].native == nullptr) return nullptr;
    }
  }

  void erase(const void* native) {
    if (slots_.empty()) return;
    size_t hole = home(native);
    while (slots_[hole].native != native) {
      if (slots_[hole].native == nullptr) return;
      hole = next(hole);
    }
    // Each later entry of the run moves into the hole unless the hole lies
    // before its home slot.
    const size_t mask = slots_.size() - 1;
    for (size_t j = next(hole); slots_[j].native != nullptr; j = next(j)) {
      const size_t from_home = (j - home(slots_[j].native)) & mask;
      if (from_home >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    // Once every native of the environment is gone, so is the table.
    if (--size_ == 0) {
      std::vector<Slot>().swap(slots_);
      shift_ = 64;
    }
  }

 private:
  struct Slot {
    const void* native = nullptr;
    const ClassInfo* info = nullptr;
  };

  // Natives made one after another lie close in memory, and so do their
  // slots: a native's slot is its 16-byte granule within its 256 KiB region,
  // counted from where the region hashes to (the top bits of a Fibonacci
  // product, so that regions at any stride spread over the table). Adding
  // and forgetting a run of natives then walks the table instead of
  // missing the cache once per native.
  static constexpr int kGranuleBits = 4;
  static constexpr int kRegionBits = 18;
  size_t home(const void* native) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(native);
    const uint64_t region = address >> kRegionBits;
    const size_t granule = (address & ((uintptr_t{1} << kRegionBits) - 1)) >> kGranuleBits;
    return (static_cast<size_t>((region * 0x9e3779b97f4a7c15ull) >> shift_) + granule) & (slots_.size() - 1);
  }
  size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

  void place(const void* native, const ClassInfo* info) {
    size_t i = home(native);
    while (slots_[i].native != nullptr) i = next(i);
    slots_[i] = Slot{native, info};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, 2 * old.size()), Slot{});
    shift_ = 64 - std::countr_zero(slots_.size());
    for (const Slot& slot : old) {
      if (slot.native != nullptr) place(slot.native, slot.info);
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
  int shift_ = 64;
};

// Per environment: the constructor of every defined class, by name, the
// property keys of results, the record of wrapped natives and the buffers
// of arguments. Freed when the environment ends, after the finalizers of
// the natives wrapped in it.
struct ModuleState {
  napi_env env = nullptr;
  NativeRegistry registry;
  CallBuffers buffers;
  std::unordered_map<std::string, napi_ref> constructors;
  // An array of the keys by Key: Node-API 8 references objects only.
  napi_ref keys = nullptr;
  // The Float64Array of scratch_numbers and its elements.
  napi_ref numbers = nullptr;
  double* numbers_data = nullptr;
  size_t numbers_capacity = 0;
  // The class whose unwraps ask `resolver` when they find no native.
  const ClassInfo* resolved_class = nullptr;
  napi_ref resolver = nullptr;
};

constexpr std::array<const char*, kKeyCount> kKeyNames = {"segmentOrd", "doc"};

void finalize_state(napi_env env, void* data, void*) {
  auto* state = static_cast<ModuleState*>(data);
  for (auto& [name, reference] : state->constructors) napi_delete_reference(env, reference);
  if (state->keys != nullptr) napi_delete_reference(env, state->keys);
  if (state->numbers != nullptr) napi_delete_reference(env, state->numbers);
  if (state->resolver != nullptr) napi_delete_reference(env, state->resolver);
  delete state;
}

Js<ModuleState*> module_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) {
    return generic_failure("The module is not initialised in this environment");
  }
  return static_cast<ModuleState*>(data);
}

}  // namespace

Js<Call> Call::read(napi_env env, napi_callback_info info) {
  Call call{env, nullptr, kMaxArguments, {}};
  if (napi_get_cb_info(env, info, &call.argc, call.args, &call.self, nullptr) != napi_ok) {
    return generic_failure("Failed to initialize napi function call.");
  }
  return call;
}

bool take_constructing_flag() {
  bool was = constructing;
  constructing = false;
  return was;
}

ConstructingGuard::ConstructingGuard() { constructing = true; }
ConstructingGuard::~ConstructingGuard() { constructing = false; }

namespace {

bool same_class(const ClassInfo& a, const ClassInfo& b) { return a.tag.lower == b.tag.lower && a.tag.upper == b.tag.upper; }

ModuleState* state_or_null(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<ModuleState*>(data);
}

// `native` when the record holds it as one of `info`'s class, else null.
void* recorded_native(napi_env env, void* native, const ClassInfo& info) {
  ModuleState* state = state_or_null(env);
  if (state == nullptr) return nullptr;
  const ClassInfo* found = state->registry.find(native);
  if (found == nullptr || !same_class(*found, info)) return nullptr;
  return native;
}

// The wrapped object of `value`, or null when it is none of `info`'s class.
// napi_unwrap refuses primitives and unwrapped objects without throwing.
void* tagged_native(napi_env env, napi_value value, const ClassInfo& info) {
  void* native = nullptr;
  if (napi_unwrap(env, value, &native) != napi_ok || native == nullptr) return nullptr;
  return recorded_native(env, native, info);
}

bool wrap_tagged(napi_env env, napi_value object, void* native, napi_finalize finalize, const ClassInfo& info) {
  ModuleState* state = state_or_null(env);
  if (state == nullptr || napi_wrap(env, object, native, finalize, nullptr, nullptr) != napi_ok) {
    finalize(env, native, nullptr);
    return false;
  }
  state->registry.insert(native, &info);
  return true;
}

}  // namespace

void forget_native(napi_env env, const void* native) {
  if (ModuleState* state = state_or_null(env)) state->registry.erase(native);
}

CallBuffers& call_buffers(napi_env env) {
  ModuleState* state = state_or_null(env);
  KV_ASSERT(state != nullptr, "assertion failed: the module is initialised before its callbacks run");
  return state->buffers;
}

namespace {

// The native of the instance the class's resolver gives for `value`, null
// for none; only a JavaScript exception the resolver threw fails.
Js<void*> resolved_native(napi_env env, napi_value value, const ClassInfo& info) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || data == nullptr) return nullptr;
  const ModuleState& state = *static_cast<const ModuleState*>(data);
  if (state.resolved_class != &info) return nullptr;
  napi_value resolver = nullptr;
  napi_value receiver = nullptr;
  napi_value instance = nullptr;
  if (napi_get_reference_value(env, state.resolver, &resolver) != napi_ok || resolver == nullptr ||
      napi_get_undefined(env, &receiver) != napi_ok) {
    return nullptr;
  }
  const napi_status status = napi_call_function(env, receiver, resolver, 1, &value, &instance);
  if (status == napi_pending_exception) return fail(JsError::pending());
  if (status != napi_ok) return nullptr;
  return tagged_native(env, instance, info);
}

}  // namespace

Js<void*> unwrap_tagged(napi_env env, napi_value value, const ClassInfo& info, const std::string& failure) {
  void* native = tagged_native(env, value, info);
  if (native != nullptr) return native;
  Js<void*> resolved = resolved_native(env, value, info);
  if (!resolved || *resolved != nullptr) return resolved;
  return invalid_arg(failure);
}

Js<void*> unwrap_tagged(napi_env env, napi_value value, const ClassInfo& info, UnwrapRole role) {
  void* native = tagged_native(env, value, info);
  if (native != nullptr) return native;
  Js<void*> resolved = resolved_native(env, value, info);
  if (!resolved || *resolved != nullptr) return resolved;
  const char* prefix = role == UnwrapRole::Self ? "Failed to unwrap exclusive reference of `" : "Failed to recover `";
  return invalid_arg(std::string(prefix) + info.js_name + "` type from napi value");
}

Js<napi_value> native_handle(napi_env env, napi_value object, const ClassInfo& info) {
  void* native = tagged_native(env, object, info);
  if (native == nullptr) return js_undefined(env);
  napi_value handle = nullptr;
  if (napi_create_external(env, native, nullptr, nullptr, &handle) != napi_ok) {
    return generic_failure("Failed to create a handle");
  }
  return handle;
}

void* handle_native(napi_env env, napi_value handle, const ClassInfo& info) {
  void* native = nullptr;
  if (napi_get_value_external(env, handle, &native) != napi_ok || native == nullptr) return nullptr;
  // The record holds only live natives, so a handle outliving its object
  // (or an External of someone else's) is refused.
  return recorded_native(env, native, info);
}

Js<void> set_resolver(napi_env env, const ClassInfo& info, napi_value resolver) {
  Js<ModuleState*> state = module_state(env);
  if (!state) return fail(std::move(state.error()));
  napi_ref reference = nullptr;
  if (napi_create_reference(env, resolver, 1, &reference) != napi_ok) return generic_failure("Failed to keep the resolver");
  if ((*state)->resolver != nullptr) napi_delete_reference(env, (*state)->resolver);
  (*state)->resolver = reference;
  (*state)->resolved_class = &info;
  return {};
}

Js<void> attach_tagged(napi_env env, napi_value object, void* native, napi_finalize finalize, const ClassInfo& info,
                       const std::string& failure) {
  if (!wrap_tagged(env, object, native, finalize, info)) return generic_failure(failure);
  return {};
}

Js<void> attach_tagged(napi_env env, napi_value object, void* native, napi_finalize finalize, const ClassInfo& info,
                       const char* failure_prefix, const char* failure_name) {
  if (!wrap_tagged(env, object, native, finalize, info)) {
    return generic_failure(std::string(failure_prefix) + failure_name + "`");
  }
  return {};
}

Js<PropertyKeys> property_keys(napi_env env) {
  Js<ModuleState*> state = module_state(env);
  if (!state) return fail(std::move(state.error()));
  napi_value keys = nullptr;
  if (napi_get_reference_value(env, (*state)->keys, &keys) != napi_ok || keys == nullptr) {
    return generic_failure("Failed to get the property keys");
  }
  PropertyKeys out(keys);
  out.env_ = env;
  return out;
}

napi_value PropertyKeys::operator[](Key key) const {
  napi_value& value = values_[static_cast<size_t>(key)];
  if (value == nullptr && napi_get_element(env_, keys_, static_cast<uint32_t>(key), &value) != napi_ok) value = nullptr;
  return value;
}

Js<ScratchNumbers> scratch_numbers(napi_env env, size_t count) {
  Js<ModuleState*> state = module_state(env);
  if (!state) return fail(std::move(state.error()));
  ModuleState& module = **state;
  napi_value array = nullptr;
  if (module.numbers != nullptr && count <= module.numbers_capacity) {
    if (napi_get_reference_value(env, module.numbers, &array) != napi_ok || array == nullptr) {
      return generic_failure("Failed to get the scratch numbers");
    }
    return ScratchNumbers{array, module.numbers_data};
  }
  constexpr size_t kMinNumbers = 384;
  const size_t capacity = std::max({count, kMinNumbers, 2 * module.numbers_capacity});
  void* data = nullptr;
  napi_value buffer = nullptr;
  napi_ref reference = nullptr;
  if (napi_create_arraybuffer(env, capacity * sizeof(double), &data, &buffer) != napi_ok ||
      napi_create_typedarray(env, napi_float64_array, capacity, buffer, 0, &array) != napi_ok ||
      napi_create_reference(env, array, 1, &reference) != napi_ok) {
    return generic_failure("Failed to create the scratch numbers");
  }
  if (module.numbers != nullptr) napi_delete_reference(env, module.numbers);
  module.numbers = reference;
  module.numbers_data = static_cast<double*>(data);
  module.numbers_capacity = capacity;
  return ScratchNumbers{array, module.numbers_data};
}

namespace {

// Runs napi_new_instance with the constructing flag up; a pending exception
// from the constructor is kept as it is. Any other failure is
// `failure_prefix`, `failure_name` and "`".
Js<napi_value> construct_quietly(napi_env env, napi_value constructor, const char* failure_prefix,
                                 const char* failure_name) {
  napi_value object = nullptr;
  napi_status status;
  {
    ConstructingGuard guard;
    status = napi_new_instance(env, constructor, 0, nullptr, &object);
  }
  if (status == napi_pending_exception) return fail(JsError::pending());
  if (status != napi_ok) return generic_failure(std::string(failure_prefix) + failure_name + "`");
  return object;
}

}  // namespace

Js<napi_value> new_registered_instance(napi_env env, const ClassInfo& info) {
  Js<ModuleState*> state = module_state(env);
  if (!state) return fail(std::move(state.error()));
  auto found = (*state)->constructors.find(info.js_name);
  if (found == (*state)->constructors.end()) {
    return invalid_arg(std::string("Failed to get constructor of class `") + info.js_name + "` in `ToNapiValue`");
  }
  napi_value constructor = nullptr;
  if (napi_get_reference_value(env, found->second, &constructor) != napi_ok || constructor == nullptr) {
    return generic_failure(std::string("Failed to get constructor reference of class `") + info.type_name + "`");
  }
  return construct_quietly(env, constructor, "Failed to construct class `", info.type_name);
}

Js<napi_value> new_factory_instance(napi_env env, napi_value constructor, const char* method) {
  return construct_quietly(env, constructor, "Failed to create instance of class `", method);
}

napi_value finish(napi_env env, Js<napi_value> result) {
  if (result) return *result;
  throw_js_error(env, result.error());
  return nullptr;
}

napi_value finish_exception(napi_env env, std::exception_ptr exception) {
  std::string text = "Unknown native exception";
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& caught) {
    text = caught.what();
  } catch (...) {
  }
  throw_js_error(env, JsError::generic(std::move(text)));
  return nullptr;
}

napi_value throwing_constructor(napi_env env, napi_callback_info) {
  // Returning nothing from a construct call yields `this`.
  if (take_constructing_flag()) return nullptr;
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

namespace {

constexpr auto kInstanceAttributes =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

Js<void> define_class(napi_env env, napi_value exports, const ClassSpec& definition, ModuleState& state) {
  const std::string failure = std::string("Failed to register class `") + definition.name + "`";
  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> instance;
  for (const PropertySpec& property : definition.properties) {
    napi_property_descriptor descriptor{property.name, nullptr, nullptr, nullptr, nullptr, nullptr, napi_default,
                                        nullptr};
    switch (property.kind) {
      case PropertyKind::Static:
        descriptor.method = property.callback;
        descriptor.attributes = property.replaceable ? static_cast<napi_property_attributes>(napi_static | napi_configurable)
                                                     : napi_static;
        statics.push_back(descriptor);
        break;
      case PropertyKind::Method:
        descriptor.method = property.callback;
        descriptor.attributes = kInstanceAttributes;
        instance.push_back(descriptor);
        break;
      case PropertyKind::Getter:
        descriptor.getter = property.callback;
        descriptor.attributes = kInstanceAttributes;
        instance.push_back(descriptor);
        break;
    }
  }
  napi_value constructor = nullptr;
  napi_callback construct = definition.constructor != nullptr ? definition.constructor : throwing_constructor;
  if (napi_define_class(env, definition.name, NAPI_AUTO_LENGTH, construct, nullptr, statics.size(), statics.data(),
                        &constructor) != napi_ok) {
    return generic_failure(failure);
  }
  // Prototype properties are defined apart so that a call with a foreign
  // `this` reaches our callback instead of failing V8's receiver check.
  napi_value prototype = nullptr;
  if (napi_get_named_property(env, constructor, "prototype", &prototype) != napi_ok ||
      napi_define_properties(env, prototype, instance.size(), instance.data()) != napi_ok) {
    return generic_failure(failure);
  }
  napi_ref reference = nullptr;
  if (napi_create_reference(env, constructor, 1, &reference) != napi_ok) return generic_failure(failure);
  state.constructors.emplace(definition.name, reference);
  if (napi_set_named_property(env, exports, definition.name, constructor) != napi_ok) {
    return generic_failure(std::string("Failed to register export `") + definition.name + "`");
  }
  return {};
}

Js<void> define_enum(napi_env env, napi_value exports, const EnumSpec& definition) {
  const std::string failure = std::string("Failed to defined enum `") + definition.name + "`";
  napi_value object = nullptr;
  if (napi_create_object(env, &object) != napi_ok) return generic_failure("Failed to create napi object");
  for (const auto& [name, number] : definition.members) {
    napi_value value = nullptr;
    if (napi_create_int32(env, number, &value) != napi_ok || napi_set_named_property(env, object, name, value) != napi_ok) {
      return generic_failure(failure);
    }
  }
  if (napi_set_named_property(env, exports, definition.name, object) != napi_ok) return generic_failure(failure);
  return {};
}

}  // namespace

Js<void> register_exports(napi_env env, napi_value exports, const std::vector<ClassSpec>& classes,
                          const std::vector<EnumSpec>& enums) {
  auto* state = new ModuleState{};
  state->env = env;
  if (napi_set_instance_data(env, state, finalize_state, nullptr) != napi_ok) {
    delete state;
    return generic_failure("Failed to create napi object");
  }
  napi_value keys = nullptr;
  if (napi_create_array_with_length(env, kKeyCount, &keys) != napi_ok) return generic_failure("Failed to create napi object");
  for (size_t i = 0; i < kKeyCount; ++i) {
    napi_value key = nullptr;
    if (napi_create_string_utf8(env, kKeyNames[i], NAPI_AUTO_LENGTH, &key) != napi_ok ||
        napi_set_element(env, keys, static_cast<uint32_t>(i), key) != napi_ok) {
      return generic_failure("Failed to create napi object");
    }
  }
  if (napi_create_reference(env, keys, 1, &state->keys) != napi_ok) return generic_failure("Failed to create napi object");
  for (const ClassSpec& definition : classes) {
    if (Js<void> defined = define_class(env, exports, definition, *state); !defined) return defined;
  }
  for (const EnumSpec& definition : enums) {
    if (Js<void> defined = define_enum(env, exports, definition); !defined) return defined;
  }
  return {};
}

}  // namespace korvane::addon
