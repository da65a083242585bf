/*
 * Times the reading of single documents from a generated store held in memory. Each benchmark
 * builds the store anew and opens a reader on it with a cache size of 100 or 0. Two of them read
 * one document again and again from a warm cache, decoded or as raw bytes, and the third reads
 * random documents with no cache.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/store/store_reader.h"
#include "engine/src/store/store_writer.h"

namespace korvane {
namespace {

// 20,000 articles of about 700 bytes in a default store (lz4, 16 KiB blocks).
FileSlice bench_store() {
  // Fields are numbered in the order they are added: title 0, body 1, count 2. The loop below
  // relies on these numbers.
  SchemaBuilder builder;
  TextOptions text;
  text.stored = true;
  NumericOptions numeric;
  numeric.stored = true;
  (void)builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
  (void)builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
  (void)builder.add_field(*FieldEntry::create("count", FieldType::u64(numeric)));
  Schema schema = std::move(builder).build();

  RamDirectory directory;
  auto writer = StoreWriter::create(*directory.open_write("bench.store"), Compressor::Lz4, 16384, false).value();
  // The fixed seed gives each benchmark the same articles.
  std::mt19937 rng(42);
  const char* words[] = {"search ", "engine ", "segment ", "posting ", "block ", "store ", "query ", "score "};
  for (uint64_t i = 0; i < 20000; ++i) {
    // Words are added until the body has at least 650 bytes. The longest has 8, so a body ends
    // between 650 and 657.
    std::string body;
    while (body.size() < 650) body += words[rng() % 8];
    CompactDocument doc;
    (void)doc.add_field_value(0, OwnedValue::str("Article number " + std::to_string(i)));
    (void)doc.add_field_value(1, OwnedValue::str(body));
    (void)doc.add_field_value(2, OwnedValue::u64(i));
    (void)writer.store_document(schema, doc);
  }
  (void)std::move(writer).close();
  // The directory is destroyed on return, so the slice itself has to keep the bytes alive.
  return *directory.open_read("bench.store");
}

void BM_StoreGetCached(benchmark::State& state) {
  // The first get, before the loop, brings the document's block into the cache, so the loop
  // measures hits only.
  StoreReader reader = StoreReader::open(bench_store(), 100).value();
  (void)reader.get(1234);
  for (auto _ : state) {
    auto doc = reader.get(1234);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_StoreGetCached);

void BM_StoreGetUncached(benchmark::State& state) {
  StoreReader reader = StoreReader::open(bench_store(), 0).value();
  std::mt19937 rng(7);
  for (auto _ : state) {
    // The modulo keeps ids within the 20,000 stored documents. A block holds about 23 of them, so
    // two draws in a row seldom share one.
    auto doc = reader.get(static_cast<uint32_t>(rng() % 20000));
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_StoreGetUncached);

// The record bytes alone, without decoding the document.
void BM_StoreDocBytesCached(benchmark::State& state) {
  // Same document and cache size as BM_StoreGetCached, so the gap between the two results is the
  // cost of decoding.
  StoreReader reader = StoreReader::open(bench_store(), 100).value();
  (void)reader.doc_bytes(1234);
  for (auto _ : state) {
    auto bytes = reader.doc_bytes(1234);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_StoreDocBytesCached);

}  // namespace
}  // namespace korvane
