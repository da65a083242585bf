/*
 * Sets up small searchable indexes for the query tests and runs queries over them. The builder
 * parses the schema, creates the index, commits the batches, applies deletes in a final commit,
 * and opens the searcher last, so it sees the finished segments. Queries then go through a weight
 * that visits segment after segment and gathers scores into an ordered map.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/src/core/searcher.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_json.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/tests/support/search_support.h"

namespace korvane::test_support {

// An in-memory index made from a schema in its JSON form and documents in
// JSON, one committed segment per batch, with a searcher over it.
struct JsonIndex {
  Schema schema;
  // Both stay empty until make_json_index fills them; scoring and matches dereference searcher
  // without a check, so they need a finished index.
  std::optional<Index> index;
  std::optional<Searcher> searcher;

  // The name must exist in the schema, since the lookup result is dereferenced unchecked.
  Field field(std::string_view name) const { return *schema.get_field(name); }
  EnableScoring scoring(bool enabled) const { return scoring_of(*searcher, enabled); }

  // (segment ord, doc) -> score of every match of the query, deleted
  // documents left out.
  std::map<std::pair<uint32_t, DocId>, float> matches(const Query& query, bool scoring_on = true) const {
    std::map<std::pair<uint32_t, DocId>, float> out;
    auto weight = query.weight(scoring(scoring_on));
    EXPECT_TRUE(weight.has_value()) << (weight ? "" : weight.error().message());
    // EXPECT only records the failure and carries on, so this return keeps the failed weight from
    // being dereferenced below.
    if (!weight) return out;
    const auto segments = searcher->segment_readers();
    for (uint32_t ord = 0; ord < segments.size(); ++ord) {
      // Doc ids start again in each segment, so ord has to be part of the key or documents would
      // overwrite each other.
      auto done = (*weight)->for_each(*segments[ord], [&](DocId doc, float score) {
        if (!segments[ord]->is_deleted(doc)) out[{ord, doc}] = score;
      });
      EXPECT_TRUE(done.has_value()) << (done ? "" : done.error().message());
    }
    return out;
  }
  // The matching documents of a one-segment index.
  std::vector<DocId> docs(const Query& query) const {
    std::vector<DocId> out;
    // The map is ordered, so the ids come out ascending. The segment ord is dropped here, which is
    // why more than one segment would make the result ambiguous. Scoring is off because only the
    // ids are kept.
    for (const auto& [address, score] : matches(query, false)) out.push_back(address.second);
    return out;
  }
};

inline std::unique_ptr<JsonIndex> make_json_index(std::string_view schema_json,
                                                  const std::vector<std::vector<std::string>>& batches,
                                                  const std::vector<Term>& deletes = {}) {
  auto out = std::make_unique<JsonIndex>();
  out->schema = parse_schema_json(schema_json).value();
  out->index.emplace(Index::create_in_ram(out->schema).value());
  {
    // The writer lives only inside this block and is gone before the searcher is opened.
    IndexWriter writer = out->index->writer(1, 15'000'000).value();
    for (const std::vector<std::string>& batch : batches) {
      for (const std::string& json : batch) {
        auto document = CompactDocument::parse_json(out->schema, json);
        EXPECT_TRUE(document.has_value()) << json;
        EXPECT_TRUE(writer.add_document(std::move(*document)).has_value());
      }
      EXPECT_TRUE(writer.commit().has_value());
    }
    // Deletes follow the last batch, so a term can hit documents from any batch; they take effect
    // with the extra commit below, skipped when there are none.
    for (const Term& term : deletes) writer.delete_term(term);
    if (!deletes.empty()) EXPECT_TRUE(writer.commit().has_value());
    EXPECT_TRUE(std::move(writer).wait_merging_threads().has_value());
  }
  out->searcher = manual_searcher(*out->index);
  return out;
}

}  // namespace korvane::test_support
