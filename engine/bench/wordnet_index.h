#pragma once

// An in-memory index of the WordNet glosses for the search benchmarks,
// written once through the index writer into one segment.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bench/wordnet_corpus.h"
#include "engine/bench/segment_sink.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/reader/index_reader.h"

namespace korvane::bench_support {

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
  auto sink = std::make_shared<SegmentSink>();
  IndexingServicesFactory services = [sink](const Index&, std::shared_ptr<Stamper>, uint64_t) {
    return Result<IndexingServices>(IndexingServices{sink, sink});
  };
  {
    IndexWriterLease lease = *index.lease_writer(1, 1'000'000'000);
    IndexWriter writer = *IndexWriter::from_lease(index, std::move(lease), services);
    for (size_t i = 0; i < synsets.size(); ++i) {
      CompactDocument document;
      fill(document, synsets[i], i);
      (void)writer.add_document(std::move(document));
    }
    auto prepared = writer.prepare_commit();
    if (!prepared) {
      out.error = prepared.error().message();
      return out;
    }
  }
  IndexMeta meta;
  meta.index_settings = index.settings();
  meta.segments = sink->segments();
  meta.schema = schema;
  meta.opstamp = 1;
  if (auto written = write_meta_file(meta, index.directory()); !written) {
    out.error = written.error().message();
    return out;
  }
  auto reader = IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into();
  if (!reader) {
    out.error = reader.error().message();
    return out;
  }
  out.index.emplace(std::move(index));
  out.reader.emplace(std::move(*reader));
  return out;
}

}  // namespace korvane::bench_support
