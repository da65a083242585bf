#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "common/src/result.h"
#include "engine/src/core/searcher.h"
#include "engine/src/query/query.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/field.h"
#include "engine/src/snippet/snippet.h"
#include "engine/src/tokenizer/text_analyzer.h"

namespace korvane {

// Cuts the best passage of a field's text for one query. Made once per
// (searcher, query, field): it keeps the query's words of the field, each
// weighted 1 / (doc_freq + 1), and its own copy of the field's analyzer, and
// refers to neither the searcher nor the query afterwards. A snippet call
// reuses the analyzer's stream, so one generator serves one thread at a time.
class SnippetGenerator {
 public:
  static constexpr size_t kDefaultMaxNumChars = 150;

  // Fails with the first document-frequency error, then with SchemaError
  // "\"<name>\" is not a text field." for a field neither Str nor JsonObject,
  // InvalidArgument "No indexing options set for field ..." for one that is
  // not indexed, and InvalidArgument "No Tokenizer found for field ..." when
  // the searcher's index has no analyzer of the field's tokenizer name.
  // InvalidArgument too for a field id the searcher's schema lacks.
  static Result<SnippetGenerator> create(const Searcher& searcher, const Query& query, Field field);

  // Bounds a fragment's end offset minus its start offset, in bytes. Any
  // value is accepted; 0 makes each token a candidate of its own.
  void set_max_num_chars(size_t max_num_chars) { max_num_chars_ = max_num_chars; }
  size_t max_num_chars() const { return max_num_chars_; }
  Field field() const { return field_; }
  // The weighted words, by exact text.
  const std::map<std::string, float, std::less<>>& terms_text() const { return terms_text_; }

  // The snippet of the field's text values in `document`, joined by single
  // blanks; values of other kinds are passed over.
  Snippet snippet_from_doc(const CompactDocument& document);
  Snippet snippet(std::string_view text);

 private:
  SnippetGenerator(std::map<std::string, float, std::less<>> terms_text, TextAnalyzer analyzer, Field field)
      : terms_text_(std::move(terms_text)), analyzer_(std::move(analyzer)), field_(field) {}

  std::map<std::string, float, std::less<>> terms_text_;
  TextAnalyzer analyzer_;
  Field field_;
  size_t max_num_chars_ = kDefaultMaxNumChars;
  // Reused per token: the lowercased token text and its rewrite buffer.
  std::string lowered_;
  std::string scratch_;
};

}  // namespace korvane
