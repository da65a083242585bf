/*
 * Resolves a schema's tokenizer names to analyzers, once for indexing and once for fast fields.
 * Both functions push exactly one entry per field, so a result can be indexed by field number, and
 * both give up at the first name the manager does not know.
 */
#include "engine/src/tokenizer/field_tokenizers.h"

#include <string>

namespace korvane {

Result<std::vector<TextAnalyzer>> field_tokenizers(const Schema& schema, const TokenizerManager& tokenizers) {
  std::vector<TextAnalyzer> analyzers;
  analyzers.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    const TextFieldIndexing* indexing = entry.field_type().text_indexing();
    // A field without text indexing takes the default-constructed name, which is looked up like
    // any other and so must be registered too.
    const TokenizerName name = indexing != nullptr ? indexing->tokenizer : TokenizerName();
    auto analyzer = tokenizers.get(name.name());
    if (!analyzer) return make_error(KorvaneError::schema_error("Error getting tokenizer for field: " + entry.name()));
    analyzers.push_back(std::move(*analyzer));
  }
  return analyzers;
}

Result<std::vector<std::optional<TextAnalyzer>>> fast_field_tokenizers(const Schema& schema,
                                                                       const TokenizerManager& fast_field_tokenizers) {
  std::vector<std::optional<TextAnalyzer>> analyzers;
  analyzers.reserve(schema.num_fields());
  for (const FieldEntry& entry : schema.fields()) {
    const FastFieldTextOptions* fast = entry.field_type().fast_text_options();
    const TokenizerName* name = fast != nullptr ? fast->tokenizer() : nullptr;
    if (name == nullptr) {
      // An empty entry holds the field's place; skipping it would shift the analyzers of all later
      // fields.
      analyzers.emplace_back();
      continue;
    }
    auto analyzer = fast_field_tokenizers.get(name->name());
    if (!analyzer) {
      return make_error(KorvaneError::invalid_argument("Tokenizer " + debug_quote(name->name()) + " not found"));
    }
    analyzers.push_back(std::move(*analyzer));
  }
  return analyzers;
}

}  // namespace korvane
