#pragma once

// Indexes of the WordNet glosses for the benchmarks: the glosses' schema and
// documents, and an in-memory index written once through the index writer
// into one segment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bench/wordnet_corpus.h"
#include "engine/bench/segment_sink.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/support/schema_support.h"

namespace korvane::bench_support {

using test_support::stored_text_with_positions;

// The schema of the JavaScript benchmark: stored texts "title" and "body"
// with positions, the facet "lexicalFile" and the u64 "offset".
struct GlossSchema {
  Schema schema;
  Field title, body, lexical_file, offset;
};

inline GlossSchema gloss_schema(const NumericOptions& offset_options) {
  SchemaBuilder builder;
  const TextOptions text = stored_text_with_positions();
  const Field title = *builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
  const Field body = *builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
  const Field lexical_file = *builder.add_field(*FieldEntry::create("lexicalFile", FieldType::facet(FacetOptions{})));
  const Field offset = *builder.add_field(*FieldEntry::create("offset", FieldType::u64(offset_options)));
  return GlossSchema{std::move(builder).build(), title, body, lexical_file, offset};
}

inline CompactDocument gloss_document(const GlossSchema& gloss, const Synset& synset) {
  CompactDocument document;
  (void)document.add_field_value(gloss.title.id, OwnedValue::str(synset.title));
  (void)document.add_field_value(gloss.body.id, OwnedValue::str(synset.gloss));
  (void)document.add_field_value(gloss.lexical_file.id, OwnedValue::facet(*Facet::from_text(synset.lexical_file)));
  (void)document.add_field_value(gloss.offset.id, OwnedValue::u64(synset.offset));
  return document;
}

struct WordnetIndex {
  std::optional<Index> index;
  std::optional<IndexReader> reader;
  // Set when the corpus is missing or indexing failed.
  std::string error;
};

// `fill` adds the fields of document number `i` to it, given synset number
// `i` modulo the corpus size: `num_docs` documents, by default one per
// synset, written on one thread within `memory_budget`.
inline WordnetIndex build_wordnet_index(const Schema& schema,
                                        const std::function<void(CompactDocument&, const Synset&, size_t)>& fill,
                                        std::optional<size_t> num_docs = std::nullopt,
                                        uint64_t memory_budget = 1'000'000'000) {
  WordnetIndex out;
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    out.error = kCorpusMissing;
    return out;
  }
  Index index = *Index::create_in_ram(schema);
  auto reader = index_in_ram(index, memory_budget, [&](IndexWriter& writer) {
    const size_t count = num_docs.value_or(synsets.size());
    for (size_t i = 0; i < count; ++i) {
      CompactDocument document;
      fill(document, synsets[i % synsets.size()], i);
      (void)writer.add_document(std::move(document));
    }
  });
  if (!reader) {
    out.error = reader.error().message();
    return out;
  }
  out.index.emplace(std::move(index));
  out.reader.emplace(std::move(*reader));
  return out;
}

}  // namespace korvane::bench_support
