/*
 * Makes highlighted excerpts of a document's field for JavaScript in two steps. A generator is
 * created once from a searcher, a query, a schema and a field name, and then turns documents one
 * at a time into Snippet objects. Those hold a finished result and can be read as a plain
 * fragment, as highlight ranges or as HTML. A changed length limit touches only snippets made
 * afterwards.
 */
#include "addon/src/snippet_class.h"

#include <memory>
#include <string>
#include <utility>

#include "addon/src/document_class.h"
#include "addon/src/query_class.h"
#include "addon/src/schema_class.h"
#include "addon/src/searcher_class.h"

namespace korvane::addon {

namespace {

Js<napi_value> create(const Call& call) {
  Js<SearcherObject*> searcher = call.instance<SearcherObject>(0);
  if (!searcher) return fail(std::move(searcher.error()));
  Js<QueryObject*> query = call.instance<QueryObject>(1);
  if (!query) return fail(std::move(query.error()));
  Js<SchemaObject*> schema = call.instance<SchemaObject>(2);
  if (!schema) return fail(std::move(schema.error()));
  Js<std::string> field_name = call.string(3);
  if (!field_name) return fail(std::move(field_name.error()));
  // The id comes from the schema argument but is used against the searcher's schema, so the two
  // must give this field the same id.
  Result<Field> field = (*schema)->schema.get_field(*field_name);
  if (!field) return generic_failure("field not found");
  // The field's entry is read from the searcher's own schema by this id.
  Result<SnippetGenerator> generator = SnippetGenerator::create((*searcher)->searcher, *(*query)->query, *field);
  if (!generator) return fail(JsError::engine(generator.error()));
  // The name is moved into the object next to the generator because snippet_from_doc looks up a
  // document's values by name, not by id.
  return make_factory_instance(
      call, "create", std::make_unique<SnippetGeneratorObject>(SnippetGeneratorObject{std::move(*field_name),
                                                                                      std::move(*generator)}));
}

Js<napi_value> set_max_num_chars(const Call& call, SnippetGeneratorObject& self) {
  Js<uint32_t> max_num_chars = call.u32(0);
  if (!max_num_chars) return fail(std::move(max_num_chars.error()));
  self.generator.set_max_num_chars(*max_num_chars);
  return js_undefined(call.env);
}

// The plain strings of the field, joined by one blank; pre-tokenized text,
// numbers and nested values are passed over.
Js<napi_value> snippet_from_doc(const Call& call, SnippetGeneratorObject& self) {
  Js<DocumentObject*> document = call.instance<DocumentObject>(0);
  if (!document) return fail(std::move(document.error()));
  std::string text;
  // A flag, not a test for empty text, decides on the blank: the values "" and "a" give " a",
  // while "a", 7 and "b" give "a b".
  bool first = true;
  for (const OwnedValue& value : (*document)->values_of(self.field_name)) {
    const std::string* value_text = value.as_str();
    if (value_text == nullptr) continue;
    if (!first) text.push_back(' ');
    text.append(*value_text);
    first = false;
  }
  // A document without a plain string in the field is no error here: the generator is given empty
  // text.
  return make_instance(call.env, std::make_unique<SnippetObject>(SnippetObject{self.generator.snippet(text)}));
}

Js<napi_value> fragment(const Call& call, SnippetObject& self) { return js_string(call.env, self.snippet.fragment()); }

// Builds an array of {start, end} objects in the engine's order. The numbers are taken from the
// ByteRange values unchanged, with no conversion to JavaScript's UTF-16 string positions, which
// differ from byte positions once the text is not all ASCII.
Js<napi_value> highlighted(const Call& call, SnippetObject& self) {
  const std::vector<ByteRange>& ranges = self.snippet.highlighted();
  Js<napi_value> array = js_array(call.env, ranges.size());
  if (!array) return array;
  for (size_t i = 0; i < ranges.size(); ++i) {
    Js<napi_value> object = js_object(call.env);
    if (!object) return object;
    Js<napi_value> start = js_u32(call.env, static_cast<uint32_t>(ranges[i].start));
    if (!start) return start;
    // set_property yields a Js<void>, so its error has to be moved into a new failure, whereas the
    // Js<napi_value> results can be returned as they are.
    if (Js<void> set = set_property(call.env, *object, "start", *start); !set) return fail(std::move(set.error()));
    Js<napi_value> end = js_u32(call.env, static_cast<uint32_t>(ranges[i].end));
    if (!end) return end;
    if (Js<void> set = set_property(call.env, *object, "end", *end); !set) return fail(std::move(set.error()));
    if (Js<void> set = set_element(call.env, *array, static_cast<uint32_t>(i), *object); !set) {
      return fail(std::move(set.error()));
    }
  }
  return array;
}

Js<napi_value> to_html(const Call& call, SnippetObject& self) { return js_string(call.env, self.snippet.to_html()); }

}  // namespace

ClassSpec snippet_generator_class() {
  return ClassSpec{"SnippetGenerator",
                   nullptr,
                   {
                       {"create", static_method<create>, PropertyKind::Static},
                       {"setMaxNumChars", method<SnippetGeneratorObject, set_max_num_chars>, PropertyKind::Method},
                       {"snippetFromDoc", method<SnippetGeneratorObject, snippet_from_doc>, PropertyKind::Method},
                   }};
}

// There is no constructor and no static factory: snippetFromDoc makes the instances.
ClassSpec snippet_class() {
  return ClassSpec{"Snippet",
                   nullptr,
                   {
                       {"fragment", method<SnippetObject, fragment>, PropertyKind::Method},
                       {"highlighted", method<SnippetObject, highlighted>, PropertyKind::Method},
                       {"toHtml", method<SnippetObject, to_html>, PropertyKind::Method},
                   }};
}

}  // namespace korvane::addon
