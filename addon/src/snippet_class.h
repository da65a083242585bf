#pragma once

#include <string>

#include "addon/src/class_frame.h"
#include "engine/src/snippet/snippet.h"
#include "engine/src/snippet/snippet_generator.h"

namespace korvane::addon {

// Native object of a JavaScript SnippetGenerator: the engine generator of one
// field and the field's name, under which document values are looked up.
// Refers to no searcher or query.
struct SnippetGeneratorObject {
  static constexpr ClassInfo kClass{"SnippetGenerator", "node_korvane::snippet::SnippetGenerator",
                                    {0x6b6f7276616e6501, 0x736e697067656e01}};
  std::string field_name;
  SnippetGenerator generator;
};

// Native object of a JavaScript Snippet: a snapshot, never changed.
struct SnippetObject {
  static constexpr ClassInfo kClass{"Snippet", "node_korvane::snippet::Snippet",
                                    {0x6b6f7276616e6501, 0x736e697070657401}};
  Snippet snippet;
};

ClassSpec snippet_generator_class();
ClassSpec snippet_class();

}  // namespace korvane::addon
