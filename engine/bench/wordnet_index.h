#pragma once

// An in-memory index of the WordNet glosses for the search benchmarks,
// written once through the index writer into one segment.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/bench/wordnet_corpus.h"
#include "engine/bench/segment_sink.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/text_options.h"

namespace korvane::bench_support {

// Stored text with positions and field norms, as the glosses are indexed.
inline TextOptions stored_text_with_positions() {
  TextOptions text;
  text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  text.stored = true;
  return text;
}

struct WordnetIndex {
  std::optional<Index> index;
  std::optional<IndexReader> reader;
  // Set when the corpus is missing or indexing failed.
  std::string error;
};

// `fill` adds the fields of synset number `i` to its document.
inline WordnetIndex build_wordnet_index(const Schema& schema,
                                        const std::function<void(CompactDocument&, const Synset&, size_t)>& fill) {
  WordnetIndex out;
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    out.error = "WordNet glosses not found under /usr/share/wordnet (install wordnet-base)";
    return out;
  }
  Index index = *Index::create_in_ram(schema);
  auto reader = index_in_ram(index, 1'000'000'000, [&](IndexWriter& writer) {
    for (size_t i = 0; i < synsets.size(); ++i) {
      CompactDocument document;
      fill(document, synsets[i], i);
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
