/*
 * Lets JavaScript assemble an engine schema field by field through add methods that can be
 * chained. An add method reads the name and any options into plain flags, turns them into a
 * FieldType and passes it to add_entry, which returns the receiver. The state the methods share is
 * the optional builder in SchemaBuilderObject: build moves it out and empties it, after which the
 * add methods and a second build fail. Arguments are converted before the builder is tested, and
 * that order matters because reading them can run JavaScript code.
 */
#include "addon/src/schema_builder_class.h"

#include <memory>
#include <optional>
#include <string>

#include "addon/src/schema_class.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane::addon {

namespace {

// Native object of a JavaScript SchemaBuilder: the engine builder until
// build() consumes it.
struct SchemaBuilderObject {
  static constexpr ClassInfo kClass{"SchemaBuilder", "node_korvane::schema_builder::SchemaBuilder",
                                    {0x6b6f7276616e6501, 0x736368626c640003}};
  // Filled by construct and emptied by build. It must be tested before it is dereferenced, since
  // reading an empty optional is undefined behavior.
  std::optional<SchemaBuilder> builder;
};

constexpr const char* kConsumed = "Schema builder is no longer valid";

// One key of an option object; undefined counts as absent, null does not.
template <typename T, typename Convert>
Js<std::optional<T>> option_key(napi_env env, napi_value options, const char* object, const char* key,
                                Convert convert) {
  // This lookup runs a getter if the caller's object defines one, so arbitrary JavaScript,
  // including a call to build() on the same builder, can execute here.
  napi_value value = nullptr;
  napi_status status = napi_get_named_property(env, options, key, &value);
  if (status != napi_ok) return fail(JsError{status, std::string("Failed to read ") + object + "." + key, nullptr});
  napi_valuetype type = napi_undefined;
  status = napi_typeof(env, value, &type);
  if (status != napi_ok) return fail(JsError{status, std::string("Failed to read ") + object + "." + key, nullptr});
  if (type == napi_undefined) return std::optional<T>();
  Js<T> converted = convert(env, value);
  if (!converted) {
    // The converter sees only the value, so the place is added here: its message gets an ending
    // such as " on TextFieldOptions.fast", while its status is kept.
    JsError error = std::move(converted.error());
    error.reason += std::string(" on ") + object + "." + key;
    return fail(std::move(error));
  }
  return std::optional<T>(std::move(*converted));
}

// Reads a missing key and an explicit false alike, so callers cannot tell them apart.
Js<bool> option_flag(napi_env env, napi_value options, const char* object, const char* key) {
  Js<std::optional<bool>> flag = option_key<bool>(env, options, object, key, to_bool);
  if (!flag) return fail(std::move(flag.error()));
  return flag->value_or(false);
}

// An absent options argument reads as an object with no keys.
Js<napi_value> options_object(const Call& call, size_t i) {
  // A null handle inside a successful result stands for "no options". Callers must compare with
  // nullptr before looking up keys on it.
  if (call.absent(i)) return napi_value{nullptr};
  napi_valuetype type = napi_undefined;
  napi_status status = napi_typeof(call.env, call.arg(i), &type);
  if (status != napi_ok) return fail(JsError{status, "Failed to read the options", nullptr});
  return call.arg(i);
}

struct StoredIndexedFast {
  bool stored = false;
  bool indexed = false;
  bool fast = false;
};

Js<StoredIndexedFast> read_flags(const Call& call, size_t i, const char* object) {
  Js<napi_value> options = options_object(call, i);
  if (!options) return fail(std::move(options.error()));
  StoredIndexedFast flags;
  if (*options == nullptr) return flags;
  // Pairs each key with the member it fills. The keys are read in this order, so with several bad
  // ones the first in the list gives the error.
  for (auto [key, target] : {std::pair{"stored", &flags.stored}, std::pair{"indexed", &flags.indexed},
                             std::pair{"fast", &flags.fast}}) {
    Js<bool> flag = option_flag(call.env, *options, object, key);
    if (!flag) return fail(std::move(flag.error()));
    *target = *flag;
  }
  return flags;
}

struct TextFlags {
  bool stored = false;
  bool fast = false;
  // This name and the index option stay empty when absent; text_parts supplies "default" and
  // "position" for them.
  std::optional<std::string> tokenizer_name;
  std::optional<std::string> index_option;
};

Js<TextFlags> read_text_flags(const Call& call, size_t i) {
  // Text and JSON fields share this reader, so a bad key given to addJsonField is reported under
  // this name too.
  constexpr const char* kObject = "TextFieldOptions";
  Js<napi_value> options = options_object(call, i);
  if (!options) return fail(std::move(options.error()));
  TextFlags flags;
  if (*options == nullptr) return flags;
  Js<bool> stored = option_flag(call.env, *options, kObject, "stored");
  if (!stored) return fail(std::move(stored.error()));
  Js<bool> fast = option_flag(call.env, *options, kObject, "fast");
  if (!fast) return fail(std::move(fast.error()));
  Js<std::optional<std::string>> tokenizer =
      option_key<std::string>(call.env, *options, kObject, "tokenizerName", to_string);
  if (!tokenizer) return fail(std::move(tokenizer.error()));
  Js<std::optional<std::string>> index_option =
      option_key<std::string>(call.env, *options, kObject, "indexOption", to_string);
  if (!index_option) return fail(std::move(index_option.error()));
  return TextFlags{*stored, *fast, std::move(*tokenizer), std::move(*index_option)};
}

// Expects a builder that the caller has already tested, and dereferences it unchecked. Creating
// the entry and adding it can each fail with an engine error; on success the receiver is returned,
// which is what makes calls chainable.
Js<napi_value> add_entry(const Call& call, SchemaBuilderObject& self, std::string name, FieldType type) {
  Result<FieldEntry> entry = FieldEntry::create(std::move(name), std::move(type));
  if (!entry) return fail(JsError::engine(entry.error()));
  Result<Field> added = self.builder->add_field(std::move(*entry));
  if (!added) return fail(JsError::engine(added.error()));
  return call.self;
}

// The text and JSON field options: indexing with the tokenizer and record,
// field norms on; fast with the tokenizer unless it is "raw".
struct TextParts {
  TextFieldIndexing indexing;
  FastFieldTextOptions fast;
};

// There is no key to turn indexing off, so text and JSON fields added here always carry indexing
// options. With no options at all the result is the "default" tokenizer, "position" and no fast
// storage.
Js<TextParts> text_parts(const TextFlags& flags) {
  std::optional<IndexOption> record = index_option_from_json_name(flags.index_option.value_or("position"));
  if (!record) return invalid_arg("Invalid index option, valid choices are: 'basic', 'freq', and 'position'");
  TokenizerName tokenizer(flags.tokenizer_name.value_or("default"));
  FastFieldTextOptions fast;
  // The tokenizer is used here before it is moved into the result below. For {fast: true} the fast
  // options get the "default" tokenizer; adding tokenizerName "raw" selects enabled(true) instead.
  if (flags.fast) {
    fast = tokenizer.name() == "raw" ? FastFieldTextOptions::enabled(true)
                                     : FastFieldTextOptions::with_tokenizer(tokenizer);
  }
  return TextParts{TextFieldIndexing{*record, true, std::move(tokenizer)}, std::move(fast)};
}

template <bool Json>
Js<napi_value> add_text_like(const Call& call, SchemaBuilderObject& self) {
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  Js<TextFlags> flags = read_text_flags(call, 1);
  if (!flags) return fail(std::move(flags.error()));
  // Tested only after the name and options are read, because a getter among them may have called
  // build() in the meantime. Nothing between this test and add_entry runs JavaScript, so the
  // builder stays in place.
  if (!self.builder) return invalid_arg(kConsumed);
  Js<TextParts> parts = text_parts(*flags);
  if (!parts) return fail(std::move(parts.error()));
  if constexpr (Json) {
    return add_entry(call, self, std::move(*name),
                     FieldType::json_object(JsonObjectOptions{flags->stored, std::move(parts->indexing),
                                                              std::move(parts->fast), false}));
  } else {
    return add_entry(call, self, std::move(*name),
                     FieldType::str(TextOptions{std::move(parts->indexing), flags->stored, std::move(parts->fast), false}));
  }
}

// The kinds whose options come down to stored, indexed and fast. Text, JSON and facet fields are
// added by functions of their own.
enum class Flagged { I64, U64, F64, Bool, Date, Bytes, IpAddr };

// The option structs are filled by position and differ in order: IpAddrOptions takes fast, stored,
// indexed, whereas the others begin with indexed. The members are all bool, so a swapped pair
// would compile without complaint.
FieldType flagged_type(Flagged kind, const StoredIndexedFast& f) {
  NumericOptions numeric{f.indexed, false, f.fast, f.stored, false};
  switch (kind) {
    case Flagged::I64: return FieldType::i64(numeric);
    case Flagged::U64: return FieldType::u64(numeric);
    case Flagged::F64: return FieldType::f64(numeric);
    case Flagged::Bool: return FieldType::boolean(numeric);
    case Flagged::Date: return FieldType::date(DateOptions{f.indexed, false, f.fast, f.stored, DatePrecision::Seconds});
    case Flagged::Bytes: return FieldType::bytes(BytesOptions{f.indexed, false, f.fast, f.stored});
    case Flagged::IpAddr: return FieldType::ip_addr(IpAddrOptions{f.fast, f.stored, f.indexed, false});
  }
  // Reached only by a value outside the enumerators, since the switch returns for all seven; it
  // keeps the function from ending without a result.
  return FieldType::i64(numeric);
}

template <Flagged Kind>
Js<napi_value> add_flagged(const Call& call, SchemaBuilderObject& self) {
  // Used only in error messages. Boolean and date fields share the numeric name.
  const char* object = Kind == Flagged::Bytes    ? "BytesFieldOptions"
                       : Kind == Flagged::IpAddr ? "IpAddrFieldOptions"
                                                 : "NumericFieldOptions";
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  Js<StoredIndexedFast> flags = read_flags(call, 1, object);
  if (!flags) return fail(std::move(flags.error()));
  // Comes after the options for the same reason as in add_text_like: reading them can empty the
  // builder.
  if (!self.builder) return invalid_arg(kConsumed);
  return add_entry(call, self, std::move(*name), flagged_type(Kind, *flags));
}

// Takes only a name; a second argument is not looked at, and the facet options are fixed.
Js<napi_value> add_facet(const Call& call, SchemaBuilderObject& self) {
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  if (!self.builder) return invalid_arg(kConsumed);
  return add_entry(call, self, std::move(*name), FieldType::facet(FacetOptions{false}));
}

Js<napi_value> build(const Call& call, SchemaBuilderObject& self) {
  if (!self.builder) return invalid_arg(kConsumed);
  // Moving from the contained builder leaves the optional itself engaged, so the reset below is
  // what makes later calls see it as consumed. The builder is gone even if making the Schema
  // instance then fails.
  Schema schema = std::move(*self.builder).build();
  self.builder.reset();
  return make_instance(call.env, std::make_unique<SchemaObject>(SchemaObject{std::move(schema)}));
}

Js<napi_value> is_valid_field_name(const Call& call) {
  Js<std::string> name = call.string(0);
  if (!name) return fail(std::move(name.error()));
  // The qualifier is needed: inside this namespace the bare name finds the wrapper itself, not the
  // engine function that does the check.
  return js_bool(call.env, korvane::is_valid_field_name(*name));
}

// Arguments to the constructor are ignored, and the object starts with an empty builder ready for
// use.
Js<std::unique_ptr<SchemaBuilderObject>> construct(const Call&) {
  return std::make_unique<SchemaBuilderObject>(SchemaBuilderObject{SchemaBuilder()});
}

}  // namespace

// The JavaScript names do not spell out the kinds: addIntegerField makes I64, addUnsignedField U64
// and addFloatField F64, each through its own instance of add_flagged.
ClassSpec schema_builder_class() {
  using B = SchemaBuilderObject;
  return ClassSpec{"SchemaBuilder",
                   constructor<B, construct>,
                   {
                       {"isValidFieldName", static_method<is_valid_field_name>, PropertyKind::Static},
                       {"addBooleanField", method<B, add_flagged<Flagged::Bool>>, PropertyKind::Method},
                       {"addBytesField", method<B, add_flagged<Flagged::Bytes>>, PropertyKind::Method},
                       {"addDateField", method<B, add_flagged<Flagged::Date>>, PropertyKind::Method},
                       {"addFacetField", method<B, add_facet>, PropertyKind::Method},
                       {"addFloatField", method<B, add_flagged<Flagged::F64>>, PropertyKind::Method},
                       {"addIntegerField", method<B, add_flagged<Flagged::I64>>, PropertyKind::Method},
                       {"addIpAddrField", method<B, add_flagged<Flagged::IpAddr>>, PropertyKind::Method},
                       {"addJsonField", method<B, add_text_like<true>>, PropertyKind::Method},
                       {"addTextField", method<B, add_text_like<false>>, PropertyKind::Method},
                       {"addUnsignedField", method<B, add_flagged<Flagged::U64>>, PropertyKind::Method},
                       {"build", method<B, build>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
