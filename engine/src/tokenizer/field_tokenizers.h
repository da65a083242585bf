#pragma once

#include <optional>
#include <vector>

#include "common/src/result.h"
#include "engine/src/schema/schema.h"
#include "engine/src/tokenizer/text_analyzer.h"
#include "engine/src/tokenizer/tokenizer_manager.h"

namespace korvane {

// The indexer's lookups of analyzers when it starts a segment. The copies
// belong to the segment, so registrations made later do not reach it.

// One analyzer per schema field, in field order: a Str or JsonObject field
// with indexing gets its indexing's analyzer, every other field "default".
// The first name that is not registered fails with SchemaError
// "Error getting tokenizer for field: <name>"; later fields are not looked up.
Result<std::vector<TextAnalyzer>> field_tokenizers(const Schema& schema, const TokenizerManager& tokenizers);

// Per field, the analyzer of a Str or JsonObject field whose fast option
// names one, or nothing. A name that is not registered fails with
// InvalidArgument "Tokenizer \"<name>\" not found".
Result<std::vector<std::optional<TextAnalyzer>>> fast_field_tokenizers(const Schema& schema,
                                                                       const TokenizerManager& fast_field_tokenizers);

}  // namespace korvane
