/*
 * Turns a query into weighted words of one field and cuts the stretch of text that scores highest
 * on them. Creation collects the distinct terms of the field, weights each by how few documents
 * hold it and fetches the field's analyzer. A snippet call runs that analyzer over the text,
 * groups the tokens into successive candidates and adds up the weights found in each. The token
 * stream and the lowercase buffers are reused between calls, so a call changes the generator
 * although its words stay fixed.
 */
#include "engine/src/snippet/snippet_generator.h"

#include <algorithm>
#include <set>
#include <vector>

#include "engine/src/schema/schema.h"
#include "engine/src/schema/term.h"
#include "engine/src/tokenizer/lowercase_filter.h"

namespace korvane {

namespace {

struct FragmentCandidate {
  uint64_t start_offset = 0;
  uint64_t stop_offset = 0;
  float score = 0.0f;
  std::vector<ByteRange> highlighted;
};

// The later candidate wins on a higher score; on an equal score (or one that
// cannot be compared) when it starts earlier, or starts together and stops
// no later.
bool replaces(const FragmentCandidate& later, const FragmentCandidate& best) {
  if (later.score > best.score) return true;
  if (later.score < best.score) return false;
  if (later.start_offset != best.start_offset) return later.start_offset < best.start_offset;
  return later.stop_offset <= best.stop_offset;
}

Result<TextAnalyzer> field_analyzer(const Searcher& searcher, const FieldEntry& entry) {
  const FieldTypeKind kind = entry.field_type().kind();
  if (kind != FieldTypeKind::Str && kind != FieldTypeKind::JsonObject) {
    return make_error(KorvaneError::schema_error("\"" + entry.name() + "\" is not a text field."));
  }
  const TextFieldIndexing* indexing = entry.field_type().text_indexing();
  if (indexing == nullptr) {
    return make_error(KorvaneError::invalid_argument("No indexing options set for field " + entry.debug_text()));
  }
  std::optional<TextAnalyzer> analyzer = searcher.index().tokenizers().get(indexing->tokenizer.name());
  if (!analyzer) return make_error(KorvaneError::invalid_argument("No Tokenizer found for field " + entry.debug_text()));
  return std::move(*analyzer);
}

}  // namespace

Result<SnippetGenerator> SnippetGenerator::create(const Searcher& searcher, const Query& query, Field field) {
  const Schema& schema = searcher.schema();
  if (field.id >= schema.num_fields()) {
    return make_error(KorvaneError::invalid_argument("Field " + std::to_string(field.id) +
                                                     " is not in the searcher's schema"));
  }
  // A set, so a term repeated in the query costs one document-frequency lookup.
  std::set<Term> terms;
  query.query_terms([&](const Term& term, bool) {
    if (term.field() == field) terms.insert(term);
  });
  std::map<std::string, float, std::less<>> terms_text;
  for (const Term& term : terms) {
    const std::optional<std::string_view> text = term.value().as_str();
    if (!text) continue;
    const uint64_t doc_freq = KV_TRY(searcher.doc_freq(term));
    if (doc_freq == 0) continue;
    // A word in 9 documents weighs 1 / 10 = 0.1 and one in a single document 0.5, so rare words
    // decide. If two distinct terms share a text, the later one in set order sets the weight.
    terms_text.insert_or_assign(std::string(*text), 1.0f / (static_cast<float>(doc_freq) + 1.0f));
  }
  TextAnalyzer analyzer = KV_TRY(field_analyzer(searcher, schema.get_field_entry(field)));
  return SnippetGenerator(std::move(terms_text), std::move(analyzer), field);
}

Snippet SnippetGenerator::snippet_from_doc(const CompactDocument& document) {
  std::string text;
  bool first = true;
  for (auto [field_id, value] : document.field_values()) {
    if (field_id != field_.id || value.node_type != NodeType::Str) continue;
    const std::optional<std::string_view> value_text = document.read_text(value);
    if (!value_text) continue;
    // Decided by a flag and not by an empty text, so an empty first value still gets its blank.
    if (!first) text.push_back(' ');
    text.append(*value_text);
    first = false;
  }
  return snippet(text);
}

Snippet SnippetGenerator::snippet(std::string_view text) {
  std::vector<FragmentCandidate> finished;
  // The first candidate starts at offset 0, so text before the first token belongs to it; later
  // candidates start at their first token.
  FragmentCandidate current;
  TokenStream& stream = analyzer_.reused_token_stream(text);
  while (stream.advance()) {
    const Token& token = stream.token();
    // With a limit of 20 and a start of 0, tokens ending at 8 and 19 stay together, and one ending
    // at 26 opens a candidate at its own start. The test comes before the token is added, so a
    // token longer than the limit is still kept whole.
    if (token.offset_to - current.start_offset > max_num_chars_) {
      if (current.score > 0.0f) finished.push_back(std::move(current));
      current = FragmentCandidate{token.offset_from, token.offset_from, 0.0f, {}};
    }
    // The largest end seen: n-gram ends go down within a candidate.
    current.stop_offset = std::max(current.stop_offset, token.offset_to);
    if (terms_text_.empty()) continue;
    lowered_.assign(token.text);
    lowercase_token_text(lowered_, scratch_);
    const auto found = terms_text_.find(std::string_view(lowered_));
    if (found == terms_text_.end()) continue;
    current.score += found->second;
    current.highlighted.push_back(ByteRange{token.offset_from, token.offset_to});
  }
  // The last candidate is still open when the stream ends.
  if (current.score > 0.0f) finished.push_back(std::move(current));
  if (finished.empty()) return Snippet();

  // Points into a vector that no longer grows, so the pointer stays valid.
  const FragmentCandidate* best = &finished.front();
  for (const FragmentCandidate& candidate : finished) {
    if (&candidate != best && replaces(candidate, *best)) best = &candidate;
  }
  // Offsets come from the tokenizer, not from the text: a range is clipped
  // to the fragment, and the fragment to the text, before anything is cut.
  const uint64_t start = std::min<uint64_t>(best->start_offset, text.size());
  // The start is already at most the text size, which gives std::clamp the ordered bounds it
  // requires.
  const uint64_t stop = std::clamp<uint64_t>(best->stop_offset, start, text.size());
  std::vector<ByteRange> highlighted;
  highlighted.reserve(best->highlighted.size());
  for (const ByteRange& range : best->highlighted) {
    // Rebased to the fragment: with a start of 40, a match at 46..52 becomes 6..12. The end is
    // clamped against the clamped start, so a range never runs backwards.
    const uint64_t range_start = std::clamp(range.start, start, stop);
    const uint64_t range_end = std::clamp(range.end, range_start, stop);
    highlighted.push_back(ByteRange{range_start - start, range_end - start});
  }
  return Snippet(std::string(text.substr(start, stop - start)), std::move(highlighted));
}

}  // namespace korvane
