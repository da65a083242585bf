/*
 * Times the ways a document changes form: encoded into a stored record, decoded from one, built in
 * memory from values, and parsed from JSON text. Larger inputs are prepared before each timed
 * loop, so that the loops hold little but the conversion and the freeing of its results. Encoding
 * and decoding use the same schema and sample document, so their byte rates refer to the same
 * record.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/bench/wordnet_corpus.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// Documents here name fields by number, so the order of the calls matters: title is 0, body 1,
// count 2, score 3 and attrs 4. A field put in between would shift the later ones, and values
// would meet fields of another type.
Schema bench_schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.stored = true;
  NumericOptions numeric;
  numeric.stored = true;
  JsonObjectOptions json;
  json.stored = true;
  (void)builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
  (void)builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
  (void)builder.add_field(*FieldEntry::create("count", FieldType::u64(numeric)));
  (void)builder.add_field(*FieldEntry::create("score", FieldType::f64(numeric)));
  (void)builder.add_field(*FieldEntry::create("attrs", FieldType::json_object(json)));
  return std::move(builder).build();
}

// A typical article: two texts, numbers, and a small JSON object.
CompactDocument bench_document() {
  // Field 2 gets two values, so the sample also covers a repeated field.
  CompactDocument doc;
  (void)doc.add_field_value(0, OwnedValue::str("The quick brown fox jumps over the lazy dog"));
  (void)doc.add_field_value(1, OwnedValue::str(std::string(600, 'x')));
  (void)doc.add_field_value(2, OwnedValue::u64(12345));
  (void)doc.add_field_value(2, OwnedValue::u64(67890));
  (void)doc.add_field_value(3, OwnedValue::f64(0.75));
  (void)doc.add_field_value(
      4, OwnedValue::object({{"color", OwnedValue::str("red")},
                             {"sizes", OwnedValue::array({OwnedValue::i64(1), OwnedValue::i64(2), OwnedValue::i64(3)})},
                             {"tags", OwnedValue::array({OwnedValue::str("a"), OwnedValue::str("b")})}}));
  return doc;
}

void BM_StoredDocumentEncode(benchmark::State& state) {
  Schema schema = bench_schema();
  CompactDocument doc = bench_document();
  std::vector<uint8_t> block;
  block.reserve(1 << 16);
  for (auto _ : state) {
    // Clearing keeps the reserved 65,536 bytes, so passes within that size do not pay for growth,
    // and block.size() after the loop is the length of one record.
    block.clear();
    auto written = BinaryDocumentSerializer::write_document(schema, doc, block);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_StoredDocumentEncode);

void BM_StoredDocumentDecode(benchmark::State& state) {
  Schema schema = bench_schema();
  CompactDocument doc = bench_document();
  std::vector<uint8_t> record;
  (void)BinaryDocumentSerializer::write_document(schema, doc, record);
  for (auto _ : state) {
    auto decoded = BinaryDocumentDeserializer::read_document(record, 2);
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * record.size()));
}
BENCHMARK(BM_StoredDocumentDecode);

// Building the compact document the indexer receives.
void BM_CompactDocumentBuild(benchmark::State& state) {
  // Both values are passed below without a move, because every pass needs them again.
  OwnedValue title = OwnedValue::str("The quick brown fox jumps over the lazy dog");
  OwnedValue attrs = OwnedValue::object({{"color", OwnedValue::str("red")},
                                         {"sizes", OwnedValue::array({OwnedValue::i64(1), OwnedValue::i64(2)})}});
  for (auto _ : state) {
    CompactDocument doc;
    (void)doc.add_field_value(0, title);
    (void)doc.add_field_value(2, OwnedValue::u64(1));
    (void)doc.add_field_value(4, attrs);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_CompactDocumentBuild);

// The JSON text of a string: quotes, backslashes and control characters
// escaped.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // JSON allows no raw control character inside a string. A tab (0x09) goes out as one blank,
      // so the length stays the same but the character is lost.
      out += ' ';
    } else {
      // UTF-8 bytes from 0x80 up arrive here unchanged thanks to the unsigned cast above; as
      // signed chars they would be negative and pass for control characters.
      out += c;
    }
  }
  return out + "\"";
}

// What addJson does with the glosses, title, body and offset as count, each
// in the room of the document before, as the adding thread reuses spent ones.
void BM_ParseJsonGlosses(benchmark::State& state) {
  const Schema schema = bench_schema();
  std::vector<std::string> texts;
  int64_t bytes = 0;
  for (const bench_support::Synset& synset : bench_support::corpus()) {
    texts.push_back("{\"title\":" + json_string(synset.title) + ",\"body\":" + json_string(synset.gloss) +
                    ",\"count\":" + std::to_string(synset.offset) + "}");
    bytes += static_cast<int64_t>(texts.back().size());
  }
  if (texts.empty()) {
    state.SkipWithError("wordnet-base is not installed");
    return;
  }
  CompactDocument room;
  for (auto _ : state) {
    for (const std::string& json : texts) {
      // The document in room is given up here and replaced from the result on the next line;
      // without that, the next parse would start from a moved-from document and the reuse would
      // end.
      auto parsed = CompactDocument::parse_json(schema, json, std::move(room));
      room = std::move(*parsed);
    }
    benchmark::DoNotOptimize(room);
  }
  // One pass parses the whole corpus, so both totals are the figures of a pass times the
  // iterations.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseJsonGlosses)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
