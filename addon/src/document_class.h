#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "addon/src/class_frame.h"
#include "addon/src/value_convert.h"
#include "engine/src/schema/compact_document.h"

namespace korvane::addon {

// Native object of a JavaScript Document: field values by name, written as
// the engine's compact nodes as they arrive, so that indexing only copies
// them. Knows no schema: names read in byte order, each name's values in
// the order added. Owned by its JavaScript object; one thread at a time.
class DocumentObject {
 public:
  static constexpr ClassInfo kClass{"Document", "node_korvane::document::Document",
                                    {0x6b6f7276616e6501, 0x646f63756d6e0004}};

  DocumentObject() = default;
  DocumentObject(const DocumentObject&) = delete;
  DocumentObject& operator=(const DocumentObject&) = delete;

  // A stored document's values as one value that V8 owns, its field ids
  // named by `schema`: a document read back then costs no wrap and no
  // finalizer. The bytes are a string of one character per byte, an
  // ArrayBuffer when longer than kMaxStoredString. index.js keeps the value
  // until a method needs a native document, which from_buffer makes.
  static Js<napi_value> stored_value(napi_env env, const CompactDocument& stored, const Schema& schema);
  // Up to this many bytes a stored document is a string: made and collected
  // on the JavaScript heap, where an ArrayBuffer's backing store took an
  // allocation, a sweep off the thread and a free, which cost more than the
  // rest of searcher.doc and grew with the number of documents read.
  static constexpr size_t kMaxStoredString = size_t{1} << 20;
  // None when `bytes` are no bytes stored_value made.
  static std::unique_ptr<DocumentObject> from_buffer(std::span<const uint8_t> bytes);

  // Where new nodes are written; a node counts once add_node lists it.
  CompactDocument& nodes() { return nodes_; }
  // Lists `node` under `name`, which is added when new.
  void add_node(std::string_view name, NodeRef node);
  // Appends one value to `name`.
  Result<void> add_value(std::string_view name, const OwnedValue& value);
  // Makes `values` the whole list of `name` (an empty list keeps the name).
  Result<void> replace_values(std::string_view name, const std::vector<OwnedValue>& values);

  bool empty() const { return names_.empty(); }
  size_t num_fields() const { return names_.size(); }
  // The values of `name` in the order added; none when the name is absent.
  std::vector<OwnedValue> values_of(std::string_view name) const;
  // Every name with its values, names in byte order.
  FieldValues grouped() const;
  // The values under the fields `schema` holds, fields in the document's
  // name order; other names are skipped.
  // Built in `document`'s room (a spare of the writer's, or a new one).
  Result<CompactDocument> for_schema(const Schema& schema, CompactDocument document = CompactDocument()) const;

 private:
  struct Name {
    std::string text;
    // Bumped when the list is replaced: entries of older generations are gone.
    uint32_t generation = 0;
  };
  struct Entry {
    uint32_t name;
    uint32_t generation;
    NodeRef node;
  };

  // The id of `name`, added when new.
  uint32_t name_id(std::string_view name);
  std::optional<uint32_t> find_name(std::string_view name) const;
  bool live(const Entry& entry) const { return names_[entry.name].generation == entry.generation; }
  OwnedValue owned(const Entry& entry) const;
  // Name ids in ascending byte order of the names.
  std::vector<uint32_t> ids_in_name_order() const;

  std::vector<Name> names_;
  // Past a few names, a map finds them; documents usually hold a handful.
  std::unordered_map<std::string, uint32_t> name_index_;
  std::vector<Entry> entries_;
  // Unreserved: the buffers grow with the values, so that a usual document
  // makes only small allocations, which the allocator frees cheaply in the
  // bulk of a collection.
  CompactDocument nodes_{0, 0};
};

ClassSpec document_class();

// A Document gathers the values of its common adding methods in JavaScript
// (index.js) and hands them over in one call, so that most documents never
// make a native object. Each value is three arguments: its kind, its field
// name (a string) and the value, already of its method's JavaScript type.
enum class GatheredKind : int32_t { Text = 0, Unsigned = 1, Integer = 2, Float = 3, Boolean = 4, Date = 5, Facet = 6 };
inline constexpr size_t kGatheredArity = 3;

// A call that takes any number of arguments, held in `near` when they fit,
// else in `far`.
struct VariadicCall {
  napi_env env;
  napi_value self;
  std::span<const napi_value> args;
};
inline constexpr size_t kUsualVariadicArguments = kGatheredArity * 32;
Js<VariadicCall> read_variadic(napi_env env, napi_callback_info info, std::span<napi_value> near,
                               std::vector<napi_value>& far);

// The callback adapter of a body taking a VariadicCall (as static_method).
template <Js<napi_value> (*Body)(const VariadicCall&)>
napi_value variadic(napi_env env, napi_callback_info info) {
  try {
    // The usual arguments on the stack, more in a buffer of the call's own.
    std::array<napi_value, kUsualVariadicArguments> near;
    std::vector<napi_value> far;
    Js<VariadicCall> call = read_variadic(env, info, near, far);
    if (!call) return finish(env, fail(std::move(call.error())));
    return finish(env, Body(*call));
  } catch (...) {
    return finish_exception(env, std::current_exception());
  }
}

// Writes the node of one gathered value into `nodes`, converted as its
// adding method converts it.
Js<NodeRef> write_gathered(napi_env env, napi_value kind, napi_value value, CompactDocument& nodes);
// The last facet text read and its encoded form, kept by a writer:
// documents added one after another mostly share their facets.
struct FacetMemo {
  std::string text;
  std::string encoded;
};
// The same for a kind already read; texts are read through `text_room`,
// facets through `facets` when given.
Js<NodeRef> write_gathered(napi_env env, int32_t kind, napi_value value, CompactDocument& nodes, std::string& text_room,
                           FacetMemo* facets = nullptr);

// A native object that index.js holds inside its Document or Facet: a plain
// object wrapping `native`, on which index.js calls the add-on class's
// methods. Cheaper to make than an instance of the class.
template <typename T>
Js<napi_value> held_native(napi_env env, std::unique_ptr<T> native) {
  Js<napi_value> object = js_object(env);
  if (!object) return object;
  return attach(env, *object, std::move(native), "Failed to wrap native object of class `", T::kClass.type_name);
}

// Helpers of index.js, taken off the exports there: "appendGathered" adds
// gathered values to the native document that is its `this`, and
// "newGathered" makes a native document of them; "bindWriter" gives the
// functions of the IndexWriter that is its `this` (index_writer_class.h);
// "facetOfText" makes the native facet of a text;
// "docAt" is doc of the Searcher that is `this` given the address's parts;
// "moveDocument" and "moveFacet" move a native object into another object;
// "storedRead" runs a reading method on a stored document's buffer, and
// "thawStored" makes the buffer's native document.
ClassSpec document_helpers_class();

// "Document(title=[The Old Ma],year=[1952])".
std::string document_text(const FieldValues& fields);

}  // namespace korvane::addon
