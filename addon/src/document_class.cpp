/*
 * Implements the JavaScript Document class and the static helpers that index.js calls beside it. A
 * document keeps its names, the value bytes in nodes_, and entries that tie a name to a node.
 * Adding reads the arguments, writes a node and then lists it under its name; replacing raises the
 * name's generation, and reads take only the entries that live accepts. Reads build owned values
 * first and turn those into JavaScript ones. Stored documents take a second path: stored_value
 * packs one into a string or ArrayBuffer, from_buffer rebuilds it, and stored_read runs a single
 * read on the result.
 */
#include "addon/src/document_class.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "addon/src/facet_class.h"
#include "addon/src/index_writer_class.h"
#include "addon/src/schema_class.h"
#include "addon/src/searcher_class.h"
#include "common/src/ip_addr.h"
#include "common/src/json_writer.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "common/src/utf8.h"

namespace korvane::addon {

namespace {

// Appends to `out` without clearing it, so that document_text can join several values in one
// string. Arrays recurse, and an inner array ends up as one quoted item of the outer one.
void append_value_text(std::string& out, const OwnedValue& value) {
  switch (value.type()) {
    case OwnedValue::Type::Null: out += "Null"; break;
    case OwnedValue::Type::Str: out += *value.as_str(); break;
    case OwnedValue::Type::PreTokStr: out += "PreTokStr(...)"; break;
    case OwnedValue::Type::U64: append_u64(out, *value.as_u64()); break;
    case OwnedValue::Type::I64: append_i64(out, *value.as_i64()); break;
    case OwnedValue::Type::F64: append_f64_plain(out, *value.as_f64()); break;
    case OwnedValue::Type::Bool: out += *value.as_bool() ? "true" : "false"; break;
    case OwnedValue::Type::Date: out += value.as_date()->diagnostic(); break;
    case OwnedValue::Type::Facet: out += value.as_facet()->to_path_string(); break;
    case OwnedValue::Type::Bytes: {
      // The bytes 1 and 255 come out as [1, 255], in decimal and without quotes.
      out += '[';
      bool first = true;
      for (uint8_t byte : *value.as_bytes()) {
        if (!first) out += ", ";
        first = false;
        append_u64(out, byte);
      }
      out += ']';
      break;
    }
    case OwnedValue::Type::Array: {
      out += '[';
      bool first = true;
      for (const OwnedValue& item : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        // Each item is rendered into a string of its own because debug_quote needs the whole text
        // of one item. Numbers inside an array are therefore quoted just like strings.
        std::string text;
        append_value_text(text, item);
        out += debug_quote(text);
      }
      out += ']';
      break;
    }
    case OwnedValue::Type::Object: {
      JsonWriter writer(out, JsonLayout::Compact);
      value.serialize_json(writer);
      break;
    }
    case OwnedValue::Type::IpAddr: append_ipv6_text(out, *value.as_ip_addr()); break;
  }
}

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t seen = 0; seen < count && at < text.size(); ++seen) {
    auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte tells how long the character is: 0xC3 is below 0xE0, so the step is 2 bytes.
    // The text has to be valid UTF-8, since a continuation byte would also be taken for a 2-byte
    // lead.
    at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  // The clamp keeps the cut inside the text if the last step went past its end.
  return text.substr(0, std::min(at, text.size()));
}

// Buffers of the adding methods' arguments, kept by the environment so that
// a name and a text cross in one Node-API call each without allocating.
std::string& name_buffer(napi_env env) { return call_buffers(env).name; }
// Kept apart from the name buffer because a method holds a view of the name while it reads the
// text; sharing one buffer would overwrite that name.
std::string& text_buffer(napi_env env) { return call_buffers(env).text; }

// The view points into the environment's name buffer, so it is good only until another name is
// read or the buffer is released.
Js<std::string_view> field_name(const Call& call) { return read_string(call.env, call.arg(0), name_buffer(call.env)); }

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Lists a node written for `name`, or throws the engine's failure to write it.
Js<napi_value> add_node(const Call& call, DocumentObject& self, std::string_view name, Result<NodeRef> node) {
  // A node that could not be written is not listed, so the document's names and entries stay as
  // they were.
  if (!node) return fail(JsError::engine(node.error()));
  self.add_node(name, *node);
  // Released only after the document has copied the name, because `name` may be a view into this
  // very buffer.
  release_large(name_buffer(call.env));
  return js_undefined(call.env);
}

Js<napi_value> add_owned(const Call& call, DocumentObject& self, std::string_view name, const OwnedValue& value) {
  // No buffer is released here, as the caller owns the name and did not read it into the shared
  // one.
  if (Result<void> added = self.add_value(name, value); !added) return fail(JsError::engine(added.error()));
  return js_undefined(call.env);
}

Js<napi_value> add_text(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<std::string_view> text = read_string(call.env, call.arg(1), text_buffer(call.env));
  if (!text) return fail(std::move(text.error()));
  Js<napi_value> added = add_node(call, self, *name, self.nodes().write_bytes_node(NodeType::Str, as_bytes(*text)));
  // The node is written from a view into this buffer, so the release has to wait until add_node
  // has returned.
  release_large(text_buffer(call.env));
  return added;
}

Js<napi_value> add_unsigned(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<uint32_t> number = call.u32(1);
  if (!number) return fail(std::move(number.error()));
  // The argument is read as 32 bits and widened, so the node holds a 64-bit word.
  return add_node(call, self, *name, self.nodes().write_word_node(NodeType::U64, *number));
}

Js<napi_value> add_integer(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<int64_t> number = call.i64(1);
  if (!number) return fail(std::move(number.error()));
  // The word keeps the bit pattern of the signed number: -1 is stored as 0xFFFFFFFFFFFFFFFF, and
  // the I64 type tells a reader to take it as signed.
  return add_node(call, self, *name, self.nodes().write_word_node(NodeType::I64, static_cast<uint64_t>(*number)));
}

Js<napi_value> add_float(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<double> number = call.f64(1);
  if (!number) return fail(std::move(number.error()));
  return add_node(call, self, *name, self.nodes().write_value(ValueView::f64(*number)));
}

Js<napi_value> add_boolean(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<bool> flag = call.boolean(1);
  if (!flag) return fail(std::move(flag.error()));
  // bool_node is given only the flag and not the document's nodes, so a boolean adds nothing to
  // the node bytes.
  return add_node(call, self, *name, CompactDocument::bool_node(*flag));
}

Js<napi_value> add_date(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<int64_t> millis = call.i64(1);
  if (!millis) return fail(std::move(millis.error()));
  // Not every number of milliseconds need be a valid date, so this can fail, and it does so before
  // anything is written.
  Js<DateTime> date = date_from_millis(*millis);
  if (!date) return fail(std::move(date.error()));
  return add_node(call, self, *name, self.nodes().write_value(ValueView::date(*date)));
}

Js<napi_value> add_facet(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<FacetObject*> facet = call.instance<FacetObject>(1);
  if (!facet) return fail(std::move(facet.error()));
  // The node takes the facet's encoded form and not its path text, as write_gathered does for the
  // same type.
  return add_node(call, self, *name,
                  self.nodes().write_bytes_node(NodeType::Facet, as_bytes((*facet)->facet.encoded_str())));
}

const char* typed_array_type_name(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array: return "Int8Array";
    case napi_uint8_array: return "Uint8Array";
    case napi_uint8_clamped_array: return "Uint8ClampedArray";
    case napi_int16_array: return "Int16Array";
    case napi_uint16_array: return "Uint16Array";
    case napi_int32_array: return "Int32Array";
    case napi_uint32_array: return "Uint32Array";
    case napi_float32_array: return "Float32Array";
    case napi_float64_array: return "Float64Array";
    case napi_bigint64_array: return "BigInt64Array";
    case napi_biguint64_array: return "BigUint64Array";
  }
  // Reached for a kind the switch does not list, so the error text still has something to say.
  return "an unknown typed array";
}

Js<napi_value> add_bytes(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  bool is_typed_array = false;
  if (napi_is_typedarray(call.env, call.arg(1), &is_typed_array) != napi_ok || !is_typed_array) {
    return invalid_arg("Get TypedArray info failed");
  }
  napi_typedarray_type type = napi_uint8_array;
  size_t length = 0;
  void* data = nullptr;
  // The pointer leads straight into the array's own memory, with its byte offset applied, so the
  // bytes are used within this call and the pointer is not kept.
  if (napi_get_typedarray_info(call.env, call.arg(1), &type, &length, &data, nullptr, nullptr) != napi_ok) {
    return invalid_arg("Get TypedArray info failed");
  }
  // A Node Buffer passes, being a Uint8Array. Other element types are refused, even the byte-sized
  // Int8Array and Uint8ClampedArray.
  if (type != napi_uint8_array) {
    return invalid_arg(std::string("Expected a Uint8Array, found ") + typed_array_type_name(type));
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The pointer of an empty array is left unused, as it need not point at anything.
  std::span<const uint8_t> viewed = length == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(bytes, length);
  return add_node(call, self, *name, self.nodes().write_bytes_node(NodeType::Bytes, viewed));
}

Js<napi_value> add_ip_addr(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  Js<std::string_view> text = read_string(call.env, call.arg(1), text_buffer(call.env));
  if (!text) return fail(std::move(text.error()));
  std::optional<Ipv6Addr> addr = parse_ip_addr(*text);
  // Nothing below needs the text once it is parsed, and releasing here covers the failing return
  // as well.
  release_large(text_buffer(call.env));
  if (!addr) return invalid_arg("Invalid IP address: " + std::string(kInvalidIpAddrSyntax));
  return add_node(call, self, *name, self.nodes().write_ip_addr_node(*addr));
}

Js<napi_value> add_json(const Call& call, DocumentObject& self) {
  // The name is kept apart: converting the object reads strings too.
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  Js<JsonObject> object = js_object_to_json(call.env, call.arg(1));
  if (!object) return fail(std::move(object.error()));
  return add_owned(call, self, *name, OwnedValue::from_json_object(std::move(*object)));
}

Js<const Schema*> optional_schema(const Call& call, size_t i) {
  // No schema is a success that holds a null pointer, so callers can tell it from an argument of
  // the wrong class, which is a failure.
  if (call.absent(i)) return static_cast<const Schema*>(nullptr);
  Js<SchemaObject*> schema = call.instance<SchemaObject>(i);
  if (!schema) return fail(std::move(schema.error()));
  return &(*schema)->schema;
}

// Fills `document` from `dict`, each name replacing its list.
Js<void> fill_document(const Call& call, DocumentObject& document, const Schema* schema) {
  return fill_from_dict(call.env, call.arg(0), schema,
                        [&](std::string_view name, const std::vector<OwnedValue>& values) -> Js<void> {
                          // Each name is applied as soon as it arrives. In extend, names replaced
                          // before a failing one therefore stay replaced, while from_dict drops
                          // its half-filled document.
                          if (Result<void> put = document.replace_values(name, values); !put) {
                            return fail(JsError::engine(put.error()));
                          }
                          return {};
                        });
}

Js<napi_value> extend(const Call& call, DocumentObject& self) {
  // The schema is checked before the dictionary is touched, so a bad second argument leaves the
  // document unchanged.
  Js<const Schema*> schema = optional_schema(call, 1);
  if (!schema) return fail(std::move(schema.error()));
  if (Js<void> filled = fill_document(call, self, *schema); !filled) return fail(std::move(filled.error()));
  return js_undefined(call.env);
}

Js<napi_value> from_dict(const Call& call) {
  Js<const Schema*> schema = optional_schema(call, 1);
  if (!schema) return fail(std::move(schema.error()));
  auto document = std::make_unique<DocumentObject>();
  if (Js<void> filled = fill_document(call, *document, *schema); !filled) return fail(std::move(filled.error()));
  return make_factory_instance(call, "fromDict", std::move(document));
}

Js<napi_value> get_first(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  std::vector<OwnedValue> values = self.values_of(*name);
  // Null stands both for a name the document has never seen and for one whose list was replaced by
  // an empty one.
  if (values.empty()) return js_null(call.env);
  return value_to_js(call.env, values.front());
}

Js<napi_value> get_all(const Call& call, DocumentObject& self) {
  Js<std::string_view> name = field_name(call);
  if (!name) return fail(std::move(name.error()));
  std::vector<OwnedValue> values = self.values_of(*name);
  Js<napi_value> array = js_array(call.env, values.size());
  if (!array) return array;
  for (size_t i = 0; i < values.size(); ++i) {
    // Values pass through their JSON form here, while get_first and to_dict call value_to_js
    // directly, so the same value may look different between these methods.
    Js<napi_value> item = json_to_js(call.env, value_to_json(values[i]));
    if (!item) return item;
    if (Js<void> set = set_element(call.env, *array, static_cast<uint32_t>(i), *item); !set) return fail(set.error());
  }
  return array;
}

Js<napi_value> to_dict(const Call& call, DocumentObject& self) {
  Js<napi_value> object = js_object(call.env);
  if (!object) return object;
  for (const auto& [name, values] : self.grouped()) {
    // set_property takes a C string, which would cut "a\0b" down to "a" and could merge two
    // fields. Such a name fails instead, here with position 1.
    if (size_t nul = name.find('\0'); nul != std::string::npos) {
      return generic_failure("nul byte found in provided data at position: " + std::to_string(nul));
    }
    // A name without current values still gets its key, with an empty array.
    Js<napi_value> array = js_array(call.env, values.size());
    if (!array) return array;
    for (size_t i = 0; i < values.size(); ++i) {
      Js<napi_value> item = value_to_js(call.env, values[i]);
      if (!item) return item;
      if (Js<void> set = set_element(call.env, *array, static_cast<uint32_t>(i), *item); !set) return fail(set.error());
    }
    if (Js<void> set = set_property(call.env, *object, name.c_str(), *array); !set) return fail(set.error());
  }
  return object;
}

Js<napi_value> to_string(const Call& call, DocumentObject& self) {
  return js_string(call.env, document_text(self.grouped()));
}

Js<napi_value> is_empty(const Call& call, DocumentObject& self) { return js_bool(call.env, self.empty()); }

Js<napi_value> num_fields(const Call& call, DocumentObject& self) {
  return js_u32(call.env, static_cast<uint32_t>(self.num_fields()));
}

Js<std::unique_ptr<DocumentObject>> construct(const Call&) { return std::make_unique<DocumentObject>(); }

// Adds the gathered values of `args` to `self`.
Js<void> add_gathered_values(napi_env env, std::span<const napi_value> args, DocumentObject& self) {
  // Each value takes three arguments in the order kind, name, value. Checking the total first
  // keeps at + 2 within the span for every group.
  if (args.size() % kGatheredArity != 0) return invalid_arg("Gathered values come in threes");
  std::string& names = name_buffer(env);
  for (size_t at = 0; at < args.size(); at += kGatheredArity) {
    Js<std::string_view> name = read_string(env, args[at + 1], names);
    if (!name) return fail(std::move(name.error()));
    // Texts are read into the other shared buffer, so `name` is still intact when add_node copies
    // it below.
    Js<NodeRef> node = write_gathered(env, args[at], args[at + 2], self.nodes());
    if (!node) return fail(std::move(node.error()));
    self.add_node(*name, *node);
  }
  // Released once after the loop, so that a long list of names reuses the same room.
  release_large(names);
  return {};
}

Js<napi_value> append_gathered(const VariadicCall& call) {
  // Registered as a static helper, yet it works on the `this` it is called with. The unwrap is
  // told which class to expect, and the cast below relies on that.
  Js<void*> native = unwrap_tagged(call.env, call.self, DocumentObject::kClass, UnwrapRole::Self);
  if (!native) return fail(std::move(native.error()));
  // Values listed before a failing one stay in the document, as nothing here takes them back.
  if (Js<void> added = add_gathered_values(call.env, call.args, *static_cast<DocumentObject*>(*native)); !added) {
    return fail(std::move(added.error()));
  }
  return js_undefined(call.env);
}

Js<napi_value> new_gathered(const VariadicCall& call) {
  auto document = std::make_unique<DocumentObject>();
  if (Js<void> added = add_gathered_values(call.env, call.args, *document); !added) return fail(std::move(added.error()));
  // The holder takes over ownership. A held native of this kind is what move_native accepts as its
  // source.
  return held_native(call.env, std::move(document));
}

// The native facet of a text index.js checked the parser takes.
Js<napi_value> facet_of_text(const Call& call) {
  Js<std::string> text = call.string(0);
  if (!text) return fail(std::move(text.error()));
  auto facet = Facet::from_text(*text);
  // The result is tested even for a text that was checked earlier, because the line below may only
  // move out of a facet that parsed.
  if (!facet) return generic_failure(facet.error().message());
  return held_native(call.env, std::make_unique<FacetObject>(FacetObject{std::move(*facet)}));
}

// Moves the native object of `source` (a held native, see held_native) into
// `target`, an object a factory's constructor made that is no instance of
// index.js's class: the factory's instance is then that object, as when the
// add-on made it. Fails as wrapping a factory's instance does.
template <typename T>
Js<napi_value> move_native(const Call& call) {
  Js<std::string> method = call.string(2);
  if (!method) return fail(std::move(method.error()));
  Js<void*> native = unwrap_tagged(call.env, call.arg(1), T::kClass, UnwrapRole::Argument);
  if (!native) return fail(std::move(native.error()));
  void* removed = nullptr;
  // The wrap comes off the source before the target gets one, so that two JavaScript objects never
  // own the same native object. Comparing the pointers confirms that what was removed is what was
  // just checked.
  if (napi_remove_wrap(call.env, call.arg(1), &removed) != napi_ok || removed != *native) {
    return generic_failure("Failed to initialize class `" + *method + "`");
  }
  // Removing a wrap also cancels its finalizer, so from here on this pointer is what frees the
  // object if a later step fails.
  std::unique_ptr<T> owned(static_cast<T*>(removed));
  forget_native(call.env, removed);
  int64_t ignored = 0;
  // The negative amount takes the object's size back out of what the garbage collector was told
  // about. It is measured before the move below, while `owned` still holds the object.
  napi_adjust_external_memory(call.env, -external_memory(*owned), &ignored);
  return attach(call.env, call.arg(0), std::move(owned), "Failed to initialize class `", method->c_str());
}

// The reading methods storedRead runs, by the number index.js passes.
enum class StoredRead : int32_t { GetFirst = 0, GetAll = 1, ToDict = 2, ToString = 3, IsEmpty = 4, NumFields = 5 };

// The native document of a value DocumentObject::stored_value made.
Js<std::unique_ptr<DocumentObject>> stored_document(napi_env env, napi_value stored) {
  void* data = nullptr;
  size_t length = 0;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, stored, &type) != napi_ok) return invalid_arg("Expected a stored document");
  // from_buffer copies what it reads: a string's bytes are read out into
  // room of this call's, on the stack when few.
  std::array<char, 4096> near_bytes;
  std::string far_bytes;
  if (type == napi_string) {
    // Latin-1 means one byte per character, so the string's length is the byte count. A longer
    // string than the limit cannot come from stored_value, which switches to an ArrayBuffer there.
    if (napi_get_value_string_latin1(env, stored, nullptr, 0, &length) != napi_ok ||
        length > DocumentObject::kMaxStoredString) {
      return invalid_arg("Expected a stored document");
    }
    char* into = near_bytes.data();
    // The terminator needs a byte too, so 4095 bytes still fit on the stack and 4096 go to the
    // heap.
    if (length + 1 > near_bytes.size()) {
      far_bytes.resize(length + 1);
      into = far_bytes.data();
    }
    if (napi_get_value_string_latin1(env, stored, into, length + 1, &length) != napi_ok) {
      return invalid_arg("Expected a stored document");
    }
    data = into;
  } else {
    // An ArrayBuffer needs no copy of its own here; its bytes are read in place by from_buffer
    // below.
    bool is_buffer = false;
    if (napi_is_arraybuffer(env, stored, &is_buffer) != napi_ok || !is_buffer ||
        napi_get_arraybuffer_info(env, stored, &data, &length) != napi_ok) {
      return invalid_arg("Expected a stored document");
    }
  }
  std::unique_ptr<DocumentObject> document =
      DocumentObject::from_buffer(std::span<const uint8_t>(static_cast<const uint8_t*>(data), length));
  if (!document) return invalid_arg("Expected a stored document");
  return document;
}

// storedRead(stored, method, ...arguments of the method).
Js<napi_value> stored_read(const Call& call) {
  Js<std::unique_ptr<DocumentObject>> document = stored_document(call.env, call.arg(0));
  if (!document) return fail(std::move(document.error()));
  Js<int32_t> method = call.i32(1);
  if (!method) return fail(std::move(method.error()));
  constexpr size_t kShift = 2;
  // The method sees a call that looks as if it had been made directly. With storedRead(stored, 0,
  // "title"), argc drops from 3 to 1 and "title" moves from args[2] to args[0].
  Call inner = call;
  inner.argc = call.argc > kShift ? call.argc - kShift : 0;
  for (size_t i = 0; i < kMaxArguments; ++i) inner.args[i] = i + kShift < kMaxArguments ? call.args[i + kShift] : nullptr;
  // The last two places have nothing to move into them. They get undefined, as Node-API gives for
  // arguments that were not passed, so optional arguments read as absent.
  if (Js<napi_value> undefined = js_undefined(call.env); undefined) {
    for (size_t i = kMaxArguments - kShift; i < kMaxArguments; ++i) inner.args[i] = *undefined;
  }
  // The rebuilt document lives only until this call returns, so the methods must hand back
  // JavaScript values that do not refer to it.
  DocumentObject& self = **document;
  switch (static_cast<StoredRead>(*method)) {
    case StoredRead::GetFirst: return get_first(inner, self);
    case StoredRead::GetAll: return get_all(inner, self);
    case StoredRead::ToDict: return to_dict(inner, self);
    case StoredRead::ToString: return to_string(inner, self);
    case StoredRead::IsEmpty: return is_empty(inner, self);
    case StoredRead::NumFields: return num_fields(inner, self);
  }
  // A number outside 0 to 5 matches no case. The enum's fixed int32_t type keeps the cast well
  // defined for it.
  return invalid_arg("Unknown reading method");
}

Js<napi_value> thaw_stored(const Call& call) {
  Js<std::unique_ptr<DocumentObject>> document = stored_document(call.env, call.arg(0));
  if (!document) return fail(std::move(document.error()));
  // Unlike in stored_read, the document outlives the call, owned by the returned holder.
  return held_native(call.env, std::move(*document));
}

}  // namespace

// Reads any number of arguments, using `near` when they fit and `far` when they do not. The
// returned span points into one of the two, so both must outlive the VariadicCall.
Js<VariadicCall> read_variadic(napi_env env, napi_callback_info info, std::span<napi_value> near,
                               std::vector<napi_value>& far) {
  std::span<napi_value> storage = near;
  for (;;) {
    // Goes in as the room available and comes back as the number of arguments passed, which may be
    // larger.
    size_t argc = storage.size();
    napi_value self = nullptr;
    if (napi_get_cb_info(env, info, &argc, storage.data(), &self, nullptr) != napi_ok) {
      return generic_failure("Failed to initialize napi function call.");
    }
    // With room for 8 and 30 arguments passed, argc comes back as 30, `far` grows to 30 and the
    // second round succeeds. The loop runs twice at most, since the count does not change within a
    // call.
    if (argc <= storage.size()) return VariadicCall{env, self, std::span<const napi_value>(storage.data(), argc)};
    far.resize(argc);
    storage = far;
  }
}

Js<NodeRef> write_gathered(napi_env env, napi_value kind, napi_value value, CompactDocument& nodes) {
  Js<int32_t> code = to_i32(env, kind);
  if (!code) return fail(std::move(code.error()));
  // Uses the environment's text buffer and keeps no facet memo. A caller with its own buffer or a
  // run of facets uses the longer overload.
  return write_gathered(env, *code, value, nodes, text_buffer(env));
}

Js<NodeRef> write_gathered(napi_env env, int32_t kind, napi_value value, CompactDocument& nodes, std::string& text_room,
                           FacetMemo* facets) {
  // Turns the engine's result into the add-on's, so that each case below can return its write in
  // one step.
  auto written = [](Result<NodeRef> node) -> Js<NodeRef> {
    if (!node) return fail(JsError::engine(node.error()));
    return *node;
  };
  switch (static_cast<GatheredKind>(kind)) {
    case GatheredKind::Text: {
      Js<std::string_view> text = read_string(env, value, text_room);
      if (!text) return fail(std::move(text.error()));
      Js<NodeRef> node = written(nodes.write_bytes_node(NodeType::Str, as_bytes(*text)));
      // The node has been written by now, so the view into this buffer is no longer needed.
      release_large(text_room);
      return node;
    }
    case GatheredKind::Unsigned: {
      Js<uint32_t> number = to_u32(env, value);
      if (!number) return fail(std::move(number.error()));
      return written(nodes.write_word_node(NodeType::U64, *number));
    }
    case GatheredKind::Integer: {
      Js<int64_t> number = to_i64(env, value);
      if (!number) return fail(std::move(number.error()));
      return written(nodes.write_word_node(NodeType::I64, static_cast<uint64_t>(*number)));
    }
    case GatheredKind::Float: {
      Js<double> number = to_f64(env, value);
      if (!number) return fail(std::move(number.error()));
      return written(nodes.write_value(ValueView::f64(*number)));
    }
    case GatheredKind::Boolean: {
      Js<bool> flag = to_bool(env, value);
      if (!flag) return fail(std::move(flag.error()));
      return CompactDocument::bool_node(*flag);
    }
    case GatheredKind::Date: {
      Js<int64_t> millis = to_i64(env, value);
      if (!millis) return fail(std::move(millis.error()));
      Js<DateTime> date = date_from_millis(*millis);
      if (!date) return fail(std::move(date.error()));
      return written(nodes.write_value(ValueView::date(*date)));
    }
    case GatheredKind::Facet: {
      // The facet's text form, which index.js checked the parser takes.
      Js<std::string_view> text = read_string(env, value, text_room);
      if (!text) return fail(std::move(text.error()));
      // A valid text is never empty, as a memo never yet filled is.
      if (facets != nullptr && !text->empty() && *text == facets->text) {
        // The node is written from the memo, so the text's buffer can go first.
        release_large(text_room);
        return written(nodes.write_bytes_node(NodeType::Facet, as_bytes(facets->encoded)));
      }
      auto facet = Facet::from_text(*text);
      constexpr size_t kLongestKept = 1024;
      // A text of 1024 bytes is kept and one of 1025 is not, which bounds the memo's size. A
      // refused text leaves the memo as it was, still matching its own encoded form.
      if (facet && facets != nullptr && text->size() <= kLongestKept) {
        facets->text.assign(*text);
        facets->encoded = facet->encoded_str();
      }
      release_large(text_room);
      // Tested after the release, so that a refused facet does not leave a large buffer behind.
      if (!facet) return generic_failure(facet.error().message());
      return written(nodes.write_bytes_node(NodeType::Facet, as_bytes(facet->encoded_str())));
    }
  }
  return invalid_arg("Unknown kind of gathered value");
}

namespace {

// The layout of a stored document's bytes, in this process's byte order:
// a header, one record per value, the names each with its length, then the
// node bytes.
struct StoredHeader {
  // Counts of value records and of names, then the length of the node data in bytes. from_buffer
  // needs them to find where each part ends, as the layout has no separators.
  uint32_t values;
  uint32_t names;
  uint32_t node_bytes;
};
// Packed, a record takes 4 + 1 + 4 = 9 bytes with no padding. Records then need not be aligned,
// which is why they are copied with memcpy and not read through a cast.
struct __attribute__((packed)) StoredValue {
  // A position in the stored list of names and not a schema field id, so the bytes can be read
  // back without a schema.
  uint32_t name;
  uint8_t node_type;
  uint32_t address;
};

}  // namespace

// Measures first and writes second: one pass finds the distinct fields and the exact length, then
// the parts are copied in layout order into room of that size. The names come from the schema,
// since the compact document holds only field ids.
Js<napi_value> DocumentObject::stored_value(napi_env env, const CompactDocument& stored, const Schema& schema) {
  // Each field once, in the order its first value comes; on the stack for
  // the usual few values.
  std::array<uint32_t, 64> near;
  std::vector<uint32_t> far;
  std::span<uint32_t> room = near;
  // There cannot be more distinct fields than values, so this much room is enough.
  if (stored.num_values() > near.size()) {
    far.resize(stored.num_values());
    room = far;
  }
  size_t num_fields = 0;
  size_t names_bytes = 0;
  for (const FieldValueAddr& addr : stored.field_value_addrs()) {
    // Values of the fields 5, 2, 5 leave the list 5, 2, and each name is counted and stored once.
    if (std::find(room.begin(), room.begin() + num_fields, addr.field) != room.begin() + num_fields) continue;
    room[num_fields++] = addr.field;
    names_bytes += sizeof(uint32_t) + schema.get_field_name(Field(addr.field)).size();
  }
  const std::span<const uint32_t> fields = room.first(num_fields);
  const std::span<const uint8_t> nodes = stored.node_data();
  // Two values of a field named "id" with 10 bytes of nodes take 12 + 2 * 9 + (4 + 2) + 10 = 46
  // bytes. The writes below must add up to exactly this.
  const size_t length = sizeof(StoredHeader) + stored.num_values() * sizeof(StoredValue) + names_bytes + nodes.size();
  // A string's bytes are gathered first, on the stack when few.
  const bool as_string = length <= kMaxStoredString;
  std::array<uint8_t, 4096> near_bytes;
  std::vector<uint8_t> far_bytes;
  void* data = near_bytes.data();
  napi_value value = nullptr;
  if (!as_string) {
    // Node-API points `data` at the new buffer's own memory, so the copies below fill it in place
    // and nothing is left to do at the end.
    if (napi_create_arraybuffer(env, length, &data, &value) != napi_ok) {
      return generic_failure("Failed to create a stored document");
    }
  } else if (length > near_bytes.size()) {
    far_bytes.resize(length);
    data = far_bytes.data();
  }
  auto* at = static_cast<uint8_t*>(data);
  const StoredHeader header{static_cast<uint32_t>(stored.num_values()), static_cast<uint32_t>(fields.size()),
                            static_cast<uint32_t>(nodes.size())};
  std::memcpy(at, &header, sizeof(header));
  at += sizeof(header);
  for (const FieldValueAddr& addr : stored.field_value_addrs()) {
    // The search succeeds because the first pass listed every field. For the fields 5, 2, 5 the
    // records carry the positions 0, 1, 0.
    const auto name = static_cast<uint32_t>(std::find(fields.begin(), fields.end(), addr.field) - fields.begin());
    const StoredValue value{name, addr.node_type, addr.address};
    std::memcpy(at, &value, sizeof(value));
    at += sizeof(value);
  }
  for (uint32_t field : fields) {
    const std::string& name = schema.get_field_name(Field(field));
    const auto size = static_cast<uint32_t>(name.size());
    std::memcpy(at, &size, sizeof(size));
    std::memcpy(at + sizeof(size), name.data(), name.size());
    at += sizeof(size) + name.size();
  }
  // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!nodes.empty()) std::memcpy(at, nodes.data(), nodes.size());
  // The string is made last because it copies the finished bytes. Latin-1 maps each byte from 0 to
  // 255 to one character, so binary data survives the round trip, which it would not as UTF-8.
  if (as_string && napi_create_string_latin1(env, static_cast<const char*>(data), length, &value) != napi_ok) {
    return generic_failure("Failed to create a stored document");
  }
  return value;
}

// Reads the layout front to back, cutting each part off `bytes` as it goes. The first count,
// length or index that does not fit gives null, and the partly built document is dropped.
std::unique_ptr<DocumentObject> DocumentObject::from_buffer(std::span<const uint8_t> bytes) {
  StoredHeader header{};
  if (bytes.size() < sizeof(header)) return nullptr;
  std::memcpy(&header, bytes.data(), sizeof(header));
  bytes = bytes.subspan(sizeof(header));
  // Dividing the bytes that are left avoids a product that could overflow. With 20 bytes left, 20
  // / 9 = 2 records fit, so a header that claims 3 is refused.
  if (bytes.size() / sizeof(StoredValue) < header.values) return nullptr;
  std::span<const uint8_t> values = bytes.first(size_t{header.values} * sizeof(StoredValue));
  bytes = bytes.subspan(values.size());
  auto document = std::make_unique<DocumentObject>();
  // One allocation per list: a stored document is read often, and the
  // allocator's work is much of its cost.
  document->names_.reserve(header.names);
  for (uint32_t i = 0; i < header.names; ++i) {
    uint32_t size = 0;
    if (bytes.size() < sizeof(size)) return nullptr;
    std::memcpy(&size, bytes.data(), sizeof(size));
    // The check above makes this subtraction sound, and comparing this way needs no sum that could
    // wrap.
    if (bytes.size() - sizeof(size) < size) return nullptr;
    document->names_.push_back(Name{std::string(reinterpret_cast<const char*>(bytes.data()) + sizeof(size), size), 0});
    bytes = bytes.subspan(sizeof(size) + size);
  }
  // What remains must be exactly the node data, so both a cut and a surplus are refused.
  if (bytes.size() != header.node_bytes) return nullptr;
  document->entries_.reserve(header.values);
  for (uint32_t i = 0; i < header.values; ++i) {
    StoredValue value{};
    std::memcpy(&value, values.data() + size_t{i} * sizeof(StoredValue), sizeof(value));
    // The name is later used as an index into names_ and the type is cast to NodeType, so both are
    // checked before the entry is listed.
    if (value.name >= header.names || value.node_type > kMaxNodeType) return nullptr;
    // Entries and names both start at generation 0, so the restored values count as current.
    document->entries_.push_back(Entry{value.name, 0, NodeRef{static_cast<NodeType>(value.node_type), value.address}});
  }
  // Names are listed at their first value, as name_id lists them; small
  // documents find names by scanning, larger ones by the map.
  constexpr size_t kScannedNames = 16;
  // The map is either empty or complete: 16 names leave it empty, and 17 put all 17 in.
  if (document->names_.size() > kScannedNames) {
    for (uint32_t id = 0; id < document->names_.size(); ++id) document->name_index_.emplace(document->names_[id].text, id);
  }
  // By now `bytes` covers only the node data, which the addresses in the entries refer to.
  document->nodes_.reset_to_nodes_of(bytes);
  return document;
}

std::optional<uint32_t> DocumentObject::find_name(std::string_view name) const {
  if (!name_index_.empty()) {
    auto found = name_index_.find(std::string(name));
    // A map that is not empty holds every name, so a miss is final and no scan follows.
    if (found == name_index_.end()) return std::nullopt;
    return found->second;
  }
  for (uint32_t id = 0; id < names_.size(); ++id) {
    if (names_[id].text == name) return id;
  }
  return std::nullopt;
}

// Returns the id of `name`, listing it first if it is new. An id is the name's position in names_,
// which entries store, so names must not be removed or reordered.
uint32_t DocumentObject::name_id(std::string_view name) {
  if (std::optional<uint32_t> found = find_name(name)) return *found;
  constexpr size_t kScannedNames = 16;
  const auto id = static_cast<uint32_t>(names_.size());
  names_.push_back(Name{std::string(name), 0});
  if (names_.size() > kScannedNames) {
    // The new name is already in names_, so at the 17th name this loop puts it in the map along
    // with the 16 before it. Later names add only themselves.
    if (name_index_.empty()) {
      for (uint32_t known = 0; known < names_.size(); ++known) name_index_.emplace(names_[known].text, known);
    } else {
      name_index_.emplace(std::string(name), id);
    }
  }
  return id;
}

void DocumentObject::add_node(std::string_view name, NodeRef node) {
  const uint32_t id = name_id(name);
  // The entry records the generation its name has now; when replace_values raises that number, the
  // entry falls behind.
  entries_.push_back(Entry{id, names_[id].generation, node});
}

Result<void> DocumentObject::add_value(std::string_view name, const OwnedValue& value) {
  // Written before the name is listed, so a failed write leaves no new name behind.
  NodeRef node = KV_TRY(nodes_.write_value(value.as_view()));
  add_node(name, node);
  return {};
}

Result<void> DocumentObject::replace_values(std::string_view name, const std::vector<OwnedValue>& values) {
  std::vector<NodeRef> written;
  written.reserve(values.size());
  // All values are written before the generation changes, so a failure partway leaves the old list
  // in force.
  for (const OwnedValue& value : values) written.push_back(KV_TRY(nodes_.write_value(value.as_view())));
  const uint32_t id = name_id(name);
  // Raising the number retires the old list without erasing it. With two entries at generation 0
  // and one new value, the new entry gets 1 and the old two stay in entries_ but no longer match.
  // An empty list leaves the name with no current values.
  const uint32_t generation = ++names_[id].generation;
  for (NodeRef node : written) entries_.push_back(Entry{id, generation, node});
  return {};
}

OwnedValue DocumentObject::owned(const Entry& entry) const {
  return nodes_.container_to_owned(CompactValue{&nodes_, entry.node.node_type, entry.node.address});
}

std::vector<OwnedValue> DocumentObject::values_of(std::string_view name) const {
  std::vector<OwnedValue> values;
  std::optional<uint32_t> id = find_name(name);
  if (!id) return values;
  for (const Entry& entry : entries_) {
    // Entries are in the order they were added, so the values come out in that order too.
    if (entry.name == *id && live(entry)) values.push_back(owned(entry));
  }
  return values;
}

std::vector<uint32_t> DocumentObject::ids_in_name_order() const {
  std::vector<uint32_t> ids(names_.size());
  for (uint32_t id = 0; id < ids.size(); ++id) ids[id] = id;
  // Names are compared byte by byte, so "B" sorts before "a". No two are equal, because name_id
  // lists a name once.
  std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return names_[a].text < names_[b].text; });
  return ids;
}

FieldValues DocumentObject::grouped() const {
  FieldValues fields;
  // Every name gets a group, even one without current values. That is also why the lookup below
  // can be dereferenced without a test.
  for (const Name& name : names_) fields.emplace(name.text, std::vector<OwnedValue>());
  for (const Entry& entry : entries_) {
    if (live(entry)) fields.find(names_[entry.name].text)->second.push_back(owned(entry));
  }
  return fields;
}

// Writes the document's current values into `document` under the schema's field ids, with names in
// byte order and each name's values in the order added. The target comes in by value and is
// returned, so a caller can pass one in to be refilled.
Result<CompactDocument> DocumentObject::for_schema(const Schema& schema, CompactDocument document) const {
  // The node bytes are taken over as a whole, so the addresses in the entries hold in the target
  // too. Nodes of replaced values come along, but no field value points at them.
  document.reset_to_nodes_of(nodes_.node_data());
  // An upper bound, as replaced entries and names unknown to the schema are not pushed.
  document.reserve_values(entries_.size());
  const std::vector<uint32_t> order = ids_in_name_order();
  // Each name's entries in one pass over the entries when the document is
  // small, as most are; else the entries are bucketed by name first.
  constexpr size_t kScannedEntries = 32;
  std::vector<std::vector<uint32_t>> by_name;
  // With 32 entries or fewer, by_name stays empty and each name scans them all. From 33 on, one
  // pass sorts the positions into buckets, which avoids names times entries steps.
  if (entries_.size() > kScannedEntries) {
    by_name.resize(names_.size());
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      if (live(entries_[i])) by_name[entries_[i].name].push_back(i);
    }
  }
  for (uint32_t id : order) {
    std::optional<Field> field = schema.field_by_name(names_[id].text);
    // A name the schema does not have is left out without an error.
    if (!field) continue;
    // Tells which of the two ways was prepared. Buckets cannot be empty by accident, because a
    // document with entries has at least one name.
    if (by_name.empty()) {
      for (const Entry& entry : entries_) {
        if (entry.name == id && live(entry)) KV_CHECK(document.push_field_value(field->id, entry.node));
      }
    } else {
      // Only live positions went into the buckets, so there is no second test here.
      for (uint32_t i : by_name[id]) KV_CHECK(document.push_field_value(field->id, entries_[i].node));
    }
  }
  return document;
}

std::string document_text(const FieldValues& fields) {
  std::string out = "Document(";
  bool first_field = true;
  for (const auto& [name, values] : fields) {
    if (!first_field) out += ',';
    first_field = false;
    std::string joined;
    bool first_value = true;
    for (const OwnedValue& value : values) {
      if (!first_value) joined += ',';
      first_value = false;
      append_value_text(joined, value);
    }
    out += name;
    out += "=[";
    // The limit applies to the joined text and not to each value: "abcdef" and "ghijkl" show as
    // abcdef,ghi because the comma counts as one of the 10 characters.
    out += first_chars(joined, 10);
    out += ']';
  }
  out += ')';
  return out;
}

ClassSpec document_class() {
  using D = DocumentObject;
  // Ties each JavaScript name to its native function. Functions that take a DocumentObject go
  // through method, which supplies `self`, while fromDict has no instance yet and is static. The
  // last two entries are getters, read without a call.
  return ClassSpec{"Document",
                   constructor<D, construct>,
                   {
                       {"fromDict", static_method<from_dict>, PropertyKind::Static},
                       {"addBoolean", method<D, add_boolean>, PropertyKind::Method},
                       {"addBytes", method<D, add_bytes>, PropertyKind::Method},
                       {"addDate", method<D, add_date>, PropertyKind::Method},
                       {"addFacet", method<D, add_facet>, PropertyKind::Method},
                       {"addFloat", method<D, add_float>, PropertyKind::Method},
                       {"addInteger", method<D, add_integer>, PropertyKind::Method},
                       {"addIpAddr", method<D, add_ip_addr>, PropertyKind::Method},
                       {"addJson", method<D, add_json>, PropertyKind::Method},
                       {"addText", method<D, add_text>, PropertyKind::Method},
                       {"addUnsigned", method<D, add_unsigned>, PropertyKind::Method},
                       {"extend", method<D, extend>, PropertyKind::Method},
                       {"getAll", method<D, get_all>, PropertyKind::Method},
                       {"getFirst", method<D, get_first>, PropertyKind::Method},
                       {"toDict", method<D, to_dict>, PropertyKind::Method},
                       {"toString", method<D, to_string>, PropertyKind::Method},
                       {"isEmpty", method<D, is_empty>, PropertyKind::Getter},
                       {"numFields", method<D, num_fields>, PropertyKind::Getter},
                   }};
}

ClassSpec document_helpers_class() {
  // There is no constructor, as the entries are static functions grouped under one name.
  // moveDocument and moveFacet are the same template for two native types.
  return ClassSpec{"DocumentHelpers",
                   nullptr,
                   {
                       {"appendGathered", variadic<append_gathered>, PropertyKind::Static},
                       {"newGathered", variadic<new_gathered>, PropertyKind::Static},
                       {"bindWriter", bind_writer, PropertyKind::Static},
                       {"facetOfText", static_method<facet_of_text>, PropertyKind::Static},
                       {"docAt", searcher_doc_at, PropertyKind::Static},
                       {"moveDocument", static_method<move_native<DocumentObject>>, PropertyKind::Static},
                       {"moveFacet", static_method<move_native<FacetObject>>, PropertyKind::Static},
                       {"storedRead", static_method<stored_read>, PropertyKind::Static},
                       {"thawStored", static_method<thaw_stored>, PropertyKind::Static},
                   }};
}

}  // namespace korvane::addon
