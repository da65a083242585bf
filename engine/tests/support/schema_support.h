#pragma once

// Field options the tests and benchmarks build their schemas from.

#include "engine/src/schema/schema_builder.h"
#include "engine/src/schema/text_options.h"

namespace korvane::test_support {

// Stored text with frequencies, positions and field norms: the way titles,
// bodies and glosses are indexed.
inline TextOptions stored_text_with_positions() {
  TextOptions text;
  text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  text.stored = true;
  return text;
}

// A schema of one field, "body": stored text with positions.
inline Schema stored_body_schema() {
  SchemaBuilder builder;
  (void)builder.add_field(FieldEntry::unchecked("body", FieldType::str(stored_text_with_positions())));
  return std::move(builder).build();
}

}  // namespace korvane::test_support
