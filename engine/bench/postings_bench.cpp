/*
 * Times the reading of one term's postings at three levels: whole blocks, seeks to given
 * documents, and positions. The three benchmarks share a helper that writes a pseudo-random list
 * through the real serializer into memory and returns the bytes along with the ids and the
 * position total. That work is done before the timed loop. Cursors only move forward, so each
 * iteration starts with a new one.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/src/directory/composite_file.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/positions/position_reader.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// One term of `num_docs` documents in a "position" field, written by the
// serializer; its postings and positions bytes as a reader gets them.
struct SerializedTerm {
  // Absolute ids in ascending order; BM_SeekLongList takes the last one as the limit for its
  // targets.
  std::vector<DocId> docs;
  OwnedBytes postings;
  OwnedBytes positions;
  // Sum of the term frequencies, which BM_PositionsDecode reports as its items per iteration.
  uint64_t num_positions = 0;
};

// Gaps lie in 1..max_gap and frequencies in 1..max_term_freq, so both limits must be at least 1.
// The fixed seed gives the same list for the same arguments.
SerializedTerm serialize_term(uint32_t num_docs, uint32_t max_gap, uint32_t max_term_freq) {
  SchemaBuilder builder;
  TextOptions options;
  options.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  (void)builder.add_field(FieldEntry::unchecked("text", FieldType::str(options)));
  RamDirectory directory;
  SerializedTerm term;
  {
    // Serializer and field live in this inner scope, so that they are closed and gone before the
    // files are opened for reading.
    InvertedIndexSerializer serializer(std::move(builder).build(), *directory.open_write("t"),
                                       *directory.open_write("i"), *directory.open_write("p"));
    FieldSerializer field = *serializer.new_field(Field(0), 0, std::nullopt);
    const uint8_t key[] = {'t'};
    (void)field.new_term(key, num_docs, true);
    std::mt19937 rng(42);
    DocId doc = 0;
    std::vector<uint32_t> deltas;
    for (uint32_t i = 0; i < num_docs; ++i) {
      // The gap is at least 1, so ids strictly ascend and the first is at least 1. With max_gap 8
      // the average gap is 4.5.
      doc += 1 + rng() % max_gap;
      const uint32_t term_freq = 1 + rng() % max_term_freq;
      deltas.clear();
      // Exactly term_freq deltas are passed per document, each from 1 to 12, so the count always
      // agrees with the frequency written.
      for (uint32_t k = 0; k < term_freq; ++k) deltas.push_back(1 + rng() % 12);
      field.write_doc(doc, term_freq, deltas);
      term.docs.push_back(doc);
      term.num_positions += term_freq;
    }
    (void)field.close();
    (void)std::move(serializer).close();
  }
  CompositeFile postings = *CompositeFile::open(*directory.open_read("i"));
  CompositeFile positions = *CompositeFile::open(*directory.open_read("p"));
  OwnedBytes postings_bytes = *postings.open_read(0)->read_bytes();
  // The term's postings start after the first 8 bytes of the field's data. It is the only term in
  // the field, so the slice can run to the end.
  term.postings = postings_bytes.slice(8, postings_bytes.len());
  term.positions = *positions.open_read(0)->read_bytes();
  return term;
}

// Doc ids and frequencies of 64 blocks, decoded block after block.
void BM_BlockDecodeDocsAndFreqs(benchmark::State& state) {
  // 8192 documents fill 64 blocks of 128 exactly, so there is no shorter last block.
  const uint32_t num_docs = 64 * 128;
  SerializedTerm term = serialize_term(num_docs, static_cast<uint32_t>(state.range(0)), 8);
  // The first option tells how the bytes were written, the second how much of them to decode.
  // Opening stays outside the loop, and each iteration walks a copy because advancing would leave
  // the original at its end.
  const BlockSegmentPostings start = *BlockSegmentPostings::open(
      num_docs, term.postings, IndexOption::WithFreqsAndPositions, IndexOption::WithFreqs);
  for (auto _ : state) {
    BlockSegmentPostings blocks = start;
    uint64_t sum = 0;
    while (blocks.block_len() > 0) {
      // One id and one frequency per block are enough to make use of both decoded arrays without
      // adding a loop over the documents to the time.
      sum += blocks.doc(blocks.block_len() - 1) + blocks.freq(0);
      blocks.advance();
    }
    benchmark::DoNotOptimize(sum);
  }
  // An id and a frequency count as one item each, so an iteration has 8192 * 2 = 16384 items.
  state.SetItemsProcessed(state.iterations() * num_docs * 2);
}
// The argument is the largest gap between neighbouring ids.
BENCHMARK(BM_BlockDecodeDocsAndFreqs)->Arg(4)->Arg(64)->Arg(1024);

// Seeks over a list of a million documents; each target lies ~3000 ids on.
void BM_SeekLongList(benchmark::State& state) {
  const uint32_t num_docs = 1'000'000;
  SerializedTerm term = serialize_term(num_docs, 8, 1);
  const uint32_t step = static_cast<uint32_t>(state.range(0));
  std::vector<DocId> targets;
  // Targets ascend, as seeks need, and stay below the last id, so each seek ends on a document.
  // The list ends near id 4,500,000, so a step of 3000 gives about 1500 targets and a step of
  // 100,000 about 45.
  for (DocId target = 0; target < term.docs.back(); target += step) targets.push_back(target);
  for (auto _ : state) {
    // Opened inside the loop, since a cursor that has reached the last target cannot go back. Only
    // ids are asked for, so no position reader is passed.
    SegmentPostings postings(*BlockSegmentPostings::open(num_docs, term.postings, IndexOption::WithFreqsAndPositions,
                                                         IndexOption::Basic),
                             std::nullopt);
    uint64_t sum = 0;
    for (DocId target : targets) sum += postings.seek(target);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * targets.size());
}
BENCHMARK(BM_SeekLongList)->Arg(100)->Arg(3000)->Arg(100000);

// Every document's positions, in order.
void BM_PositionsDecode(benchmark::State& state) {
  const uint32_t num_docs = 20'000;
  SerializedTerm term = serialize_term(num_docs, 4, static_cast<uint32_t>(state.range(0)));
  std::vector<uint32_t> positions;
  for (auto _ : state) {
    // Positions need both the option that decodes them and a reader over the positions bytes.
    // Opening the two is part of the measured time.
    SegmentPostings postings(*BlockSegmentPostings::open(num_docs, term.postings, IndexOption::WithFreqsAndPositions,
                                                         IndexOption::WithFreqsAndPositions),
                             *PositionReader::open(term.positions));
    uint64_t sum = 0;
    for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
      (void)postings.positions(positions);
      // Each document was written with a frequency of at least 1, so there is a last position to
      // add.
      sum += positions.back();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * term.num_positions);
}
// The argument is the largest frequency: 2 averages 1.5 positions per document, about 30,000 in
// all, and 8 averages 4.5, about 90,000.
BENCHMARK(BM_PositionsDecode)->Arg(2)->Arg(8);

}  // namespace
}  // namespace korvane
